// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Streaming decompression of a compressed block, bounded by the length it announces.
#include "InflateDevice.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr qint64 kBufferSize = 256 * 1024;
// zlib counts input in 32-bit units; a block may be larger than that.
constexpr qint64 kMaxFeed = 1 << 30;

} // namespace

struct InflateDevice::Stream
{
    z_stream z;
    bool initialised = false;
};

// The block is not copied, so it must outlive the device. A bad block does not throw: the
// constructor records the failure, and reads then end at once.
InflateDevice::InflateDevice(const char *block, qint64 length)
    : m_stream(new Stream), m_input(block), m_inputLeft(length), m_buffer(kBufferSize)
{
    // Null allocator fields make zlib use its own, and zero avail_in makes the first refill() feed
    // input.
    std::memset(&m_stream->z, 0, sizeof(m_stream->z));
    if (!block || length < 4) {
        fail(QStringLiteral("the compressed block is shorter than its 4-byte length field"));
        return;
    }
    const auto *b = reinterpret_cast<const unsigned char *>(block);
    // Big-endian: the bytes 00 01 00 00 give 65536. Each byte is widened before its shift so that
    // a first byte of 0x80 or more cannot turn the length negative.
    m_announced = (qint64(b[0]) << 24) | (qint64(b[1]) << 16) | (qint64(b[2]) << 8) | qint64(b[3]);
    m_input += 4;
    m_inputLeft -= 4;
    if (inflateInit(&m_stream->z) != Z_OK) {
        fail(QStringLiteral("zlib could not be initialised"));
        return;
    }
    m_stream->initialised = true;
}

InflateDevice::~InflateDevice()
{
    // inflateEnd() may only follow a successful inflateInit(), which a short block never reaches.
    if (m_stream->initialised)
        inflateEnd(&m_stream->z);
}

bool InflateDevice::finished() const
{
    // The stream can end while its last bytes still wait in the buffer, so both conditions are
    // needed.
    return !m_failed && m_streamEnded && m_bufferPos == m_bufferEnd;
}

void InflateDevice::fail(const QString &why)
{
    m_failed = true;
    setErrorString(why);
}

bool InflateDevice::refill()
{
    z_stream &z = m_stream->z;
    m_bufferPos = 0;
    m_bufferEnd = 0;
    // inflate() may consume input, such as the stream's header, without yielding a byte, so one
    // call is not always enough.
    while (m_bufferEnd == 0) {
        // New input is given only once zlib has used up the last slice, since next_in is
        // overwritten. A block of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        if (z.avail_in == 0 && m_inputLeft > 0) {
            const qint64 feed = qMin(m_inputLeft, kMaxFeed);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_input));
            z.avail_in = static_cast<uInt>(feed);
            m_input += feed;
            m_inputLeft -= feed;
        }
        z.next_out = reinterpret_cast<Bytef *>(m_buffer.data());
        z.avail_out = static_cast<uInt>(m_buffer.size());
        const int ret = inflate(&z, Z_NO_FLUSH);
        m_bufferEnd = qint64(m_buffer.size()) - z.avail_out;
        m_inflated += m_bufferEnd;
        if (m_inflated > m_announced) {
            fail(QStringLiteral("the compressed data hold more than the %1 bytes that the block "
                                "announces")
                     .arg(m_announced));
            return false;
        }
        // Ending short of the announced length is no failure here; a caller can compare
        // delivered() with announcedLength().
        if (ret == Z_STREAM_END) {
            m_streamEnded = true;
            // What was never fed plus what zlib left of the current slice.
            m_unusedInput = m_inputLeft + z.avail_in;
            return m_bufferEnd > 0;
        }
        // Z_BUF_ERROR only means that no progress was possible; it proves a cut stream once all
        // input has been fed.
        if (ret == Z_BUF_ERROR && z.avail_in == 0 && m_inputLeft == 0) {
            fail(QStringLiteral("the compressed data are cut short"));
            return false;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            fail(QStringLiteral("the compressed data are damaged (%1)")
                     .arg(QString::fromLatin1(z.msg ? z.msg : "zlib error")));
            return false;
        }
    }
    return true;
}

qint64 InflateDevice::readData(char *data, qint64 maxSize)
{
    qint64 copied = 0;
    while (copied < maxSize) {
        if (m_bufferPos == m_bufferEnd) {
            // Bytes already copied are still returned after this break; the next call then reports
            // the end with -1.
            if (m_failed || m_streamEnded || !refill())
                break;
        }
        const qint64 n = qMin(maxSize - copied, m_bufferEnd - m_bufferPos);
        std::memcpy(data + copied, m_buffer.data() + m_bufferPos, static_cast<size_t>(n));
        m_bufferPos += n;
        copied += n;
    }
    m_delivered += copied;
    // A sequential device reports its end, or a failure, with -1.
    return copied > 0 ? copied : -1;
}
