// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Counting, appending and verifying the byte-sum checksum of files and streams.
#include "FileCheckSumHelper.h"

#include "LogMessage.h"
#include "StreamFormat.h"
#include "ZoError.h"

#include <QDataStream>
#include <QFile>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int FileCheckSumHelper::err = ZoOk;

namespace {

constexpr int kChunk = 4096;
constexpr qint64 kTrailerSize = 8;

QString fileNameOf(const QDataStream &stream)
{
    const QFile *file = qobject_cast<const QFile *>(stream.device());
    return file ? file->fileName() : QString();
}

} // namespace

quint64 FileCheckSumHelper::sum_bytes(const char *data, qint64 length)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    quint64 total = 0;
#if defined(__SSE2__)
    // psadbw adds eight bytes into a 64-bit lane in one instruction: the sum keeps up with
    // the bytes as memory delivers them, where widening each byte did not. Four lanes
    // apart let the additions overlap.
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes[4] = {zero, zero, zero, zero};
    for (; length >= 64; p += 64, length -= 64) {
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            lanes[k] = _mm_add_epi64(lanes[k], _mm_sad_epu8(bytes, zero));
        }
    }
    const __m128i all =
        _mm_add_epi64(_mm_add_epi64(lanes[0], lanes[1]), _mm_add_epi64(lanes[2], lanes[3]));
    quint64 halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(halves), all);
    total = halves[0] + halves[1];
#else
    // Independent 32-bit lanes let the compiler widen the bytes and add them
    // sixteen at a time; a lane takes at most 16 KiB of bytes per block, far
    // below what would overflow it.
    constexpr int kLanes = 64;
    constexpr qint64 kBlock = qint64(1) << 20;
    while (length >= kLanes) {
        const qint64 n = qMin(length, kBlock) & ~qint64(kLanes - 1);
        quint32 lanes[kLanes] = {};
        for (qint64 i = 0; i < n; i += kLanes)
            for (int j = 0; j < kLanes; ++j)
                lanes[j] += p[i + j];
        for (int j = 0; j < kLanes; ++j)
            total += lanes[j];
        p += n;
        length -= n;
    }
#endif
    for (qint64 i = 0; i < length; ++i)
        total += p[i];
    return total;
}

bool FileCheckSumHelper::countCheckSum(QDataStream &src, qint64 length, quint64 &sum)
{
    sum = 0;
    char buffer[kChunk];
    qint64 remaining = length;
    while (remaining > 0) {
        const int n = static_cast<int>(qMin<qint64>(remaining, kChunk));
        if (src.readRawData(buffer, n) != n) {
            logWarning() << "[FileCheckSumHelper::countCheckSum] Failed to read data from the file"
                         << fileNameOf(src);
            err = ZoShortRead;
            return false;
        }
        sum += sum_bytes(buffer, n);
        remaining -= n;
    }
    return true;
}

bool FileCheckSumHelper::addCheckSum(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadWrite)) {
        logWarning() << "[FileCheckSumHelper::addCheckSum] Failed to open the file" << filePath;
        err = ZoOpenFailed;
        return false;
    }
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    const qint64 size = file.size();
    quint64 sum = 0;
    if (!countCheckSum(stream, size, sum))
        return false;
    // A trailer that did not reach the disk would leave a file that fails
    // every later check, so the write is verified to the end.
    bool written = file.seek(size);
    if (written) {
        stream << static_cast<qint64>(sum);
        written = stream.status() == QDataStream::Ok && file.flush();
    }
    if (!written) {
        logWarning() << "[FileCheckSumHelper::addCheckSum] Failed to write the checksum to the file"
                     << filePath;
        err = ZoShortWrite;
        return false;
    }
    return true;
}

bool FileCheckSumHelper::checkCheckSum(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning() << "[FileCheckSumHelper::checkCheckSum] Failed to open the file" << filePath;
        err = ZoOpenFailed;
        return false;
    }
    const qint64 size = file.size();
    if (size - kTrailerSize <= 0) {
        logWarning() << "[FileCheckSumHelper::checkCheckSum] The file is too small";
        err = ZoChecksum;
        return false;
    }
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    quint64 sum = 0;
    if (!countCheckSum(stream, size - kTrailerSize, sum))
        return false;
    qint64 stored = 0;
    bool read = file.seek(size - kTrailerSize);
    if (read) {
        stream >> stored;
        read = stream.status() == QDataStream::Ok;
    }
    if (!read) {
        logWarning() << "[FileCheckSumHelper::checkCheckSum] Failed to read data from the file"
                     << filePath;
        err = ZoShortRead;
        return false;
    }
    if (static_cast<quint64>(stored) != sum) {
        logWarning() << "[FileCheckSumHelper::checkCheckSum] Checksum is not match:" << sum
                     << static_cast<quint64>(stored);
        err = ZoChecksum;
        return false;
    }
    return true;
}
