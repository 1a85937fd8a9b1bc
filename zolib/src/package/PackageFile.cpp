// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Locating a package in a mapped file and reading its header.
#include "PackageFile.h"

#include "CompressHelper.h"
#include "FileCheckSumHelper.h"
#include "StreamFormat.h"

#include <QBuffer>
#include <QDataStream>

namespace {

/// A stream over bytes of the mapping, which it neither copies nor owns.
class MappedStream
{
public:
    MappedStream(const char *bytes, qint64 size)
        : m_bytes(QByteArray::fromRawData(bytes, static_cast<qsizetype>(size))), m_buffer(&m_bytes)
    {
        m_buffer.open(QIODevice::ReadOnly);
        m_stream.setDevice(&m_buffer);
        StreamFormat::apply(m_stream);
    }

    QDataStream &stream() { return m_stream; }
    qint64 pos() const { return m_buffer.pos(); }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QDataStream m_stream;
};

} // namespace

PackageFile::~PackageFile()
{
    if (m_mapped)
        m_file.unmap(reinterpret_cast<uchar *>(const_cast<char *>(m_bytes)));
}

bool PackageFile::open(const QString &path)
{
    m_file.setFileName(path);
    return m_file.open(QIODevice::ReadOnly);
}

bool PackageFile::map()
{
    m_size = m_file.size();
    if (m_size > 0) {
        m_bytes = reinterpret_cast<const char *>(m_file.map(0, m_size));
        if (!m_bytes)
            return false;
        m_mapped = true;
    }
    locate();
    return true;
}

void PackageFile::read(const char *bytes, qint64 size)
{
    m_bytes = size > 0 ? bytes : nullptr;
    m_size = size > 0 ? size : 0;
    locate();
}

void PackageFile::locate()
{
    m_markerOffset = ExHeader::findMarker(m_bytes, m_size);
    if (hasMarker())
        readHeader();
}

void PackageFile::readHeader()
{
    MappedStream in(fromMarker(), sizeFromMarker());
    in.stream() >> m_header;
    m_headerSize = in.pos();
    switch (in.stream().status()) {
    case QDataStream::Ok:
        m_headerState = HeaderWhole;
        break;
    case QDataStream::ReadPastEnd:
        m_headerState = HeaderCut;
        break;
    default:
        m_headerState = HeaderDamaged;
        break;
    }
}

bool PackageFile::blockFits() const
{
    return hasMarker() && blockLength() >= 0 && blockLength() <= bytesAfterHeader();
}

qint64 PackageFile::announcedLength() const
{
    return blockFits() ? CompressHelper::announced_length(block(), blockLength()) : -1;
}

bool PackageFile::countCheckSum(quint64 &sum) const
{
    if (blockFits()) {
        sum = FileCheckSumHelper::sum_bytes(block(), blockLength());
        return true;
    }
    // Read through the library's stream count, which tells a block cut short its own way.
    MappedStream in(hasMarker() ? block() : nullptr, hasMarker() ? bytesAfterHeader() : 0);
    return FileCheckSumHelper::countCheckSum(in.stream(), blockLength(), sum);
}
