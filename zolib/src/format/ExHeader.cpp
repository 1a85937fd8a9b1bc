// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The package header's marker, reader and writer.
#include "ExHeader.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace {

// Only the marker bytes XORed with a key live in the image, and the key is read through a
// volatile at run time, so the compiler can neither keep the four bytes side by side in
// its data nor fold them into one 32-bit immediate in its code.
const unsigned char kMaskedMarker[4] = {0x52 ^ 0xA5, 0x5A ^ 0xA5, 0x4F ^ 0xA5, 0x4B ^ 0xA5};
volatile unsigned char g_markerKey = 0xA5;

void composeMarker(char out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(kMaskedMarker[i] ^ g_markerKey);
}

/// The toolkit's string reader sizes the string by its length field before any of it is
/// read, a megabyte of characters at a time, and goes on reading after a field has failed:
/// a header of a few hostile bytes would have every reader allocate 2 MiB for each of its
/// six strings. Where the device knows how much it still holds, a length that reaches past
/// its end is taken for what it is, a string cut short, with the outcome the toolkit's
/// reader gives one: the rest of the device consumed, ReadPastEnd unless the stream had
/// failed already, a null string. Any other string is the toolkit's to read.
void readString(QDataStream &in, QString &text)
{
    QIODevice *const device = in.device();
    // The first stream version wrote Latin-1 bytes instead, with a length of another kind.
    if (device && !device->isSequential() && in.version() > QDataStream::Qt_1_0) {
        const QByteArray field = device->peek(4);
        if (field.size() == 4) {
            const quint32 bytes = in.byteOrder() == QDataStream::BigEndian
                                      ? qFromBigEndian<quint32>(field.constData())
                                      : qFromLittleEndian<quint32>(field.constData());
            const qint64 left = device->bytesAvailable() - 4;
            // 0xffffffff is the null string; an odd count is the toolkit's to refuse.
            if (bytes != 0xffffffffu && (bytes & 1) == 0 && qint64(bytes) > left) {
                device->skip(device->bytesAvailable());
                in.setStatus(QDataStream::ReadPastEnd);
                text = QString();
                return;
            }
        }
    }
    in >> text;
}

} // namespace

ExHeader::ExHeader()
{
    char bytes[4];
    composeMarker(bytes);
    for (int i = 0; i < 4; ++i)
        marker[i] = static_cast<qint8>(bytes[i]);
}

QByteArray ExHeader::markerBytes()
{
    char bytes[4];
    composeMarker(bytes);
    return QByteArray(bytes, 4);
}

qint64 ExHeader::findMarker(const char *data, qint64 size)
{
    if (!data || size < 4)
        return -1;
    char wanted[4];
    composeMarker(wanted);
    const char *const end = data + size;
    const char *at = data;
    // memchr skips to each candidate first byte, so the search runs at memory speed.
    while (end - at >= 4) {
        const void *hit = std::memchr(at, wanted[0], static_cast<size_t>(end - at - 3));
        if (!hit)
            return -1;
        at = static_cast<const char *>(hit);
        if (std::memcmp(at + 1, wanted + 1, 3) == 0)
            return at - data;
        ++at;
    }
    return -1;
}

QDataStream &operator>>(QDataStream &in, ExHeader &header)
{
    for (qint8 &byte : header.marker)
        in >> byte;
    for (QString *text :
         {&header.targetDirPath, &header.versionName, &header.versionNumber,
          &header.configFileRelativePath, &header.autoExecFile, &header.autoExecArgs})
        readString(in, *text);
    in >> header.dataLength >> header.dataCheckSum;
    return in;
}

QDataStream &operator<<(QDataStream &out, const ExHeader &header)
{
    for (qint8 byte : header.marker)
        out << byte;
    out << header.targetDirPath << header.versionName << header.versionNumber
        << header.configFileRelativePath << header.autoExecFile << header.autoExecArgs
        << header.dataLength << header.dataCheckSum;
    return out;
}
