// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Streaming decompression of a compressed block, optionally bounded by the length it announces.
#include "InflateDevice.h"

#include <QtEndian>

#include <cstring>
#include <new>

namespace {

constexpr qint64 kLengthField = 4;
constexpr qint64 kBufferSize = 256 * 1024;
// Where the buffer starts: a block whose data end within a few refills never costs the
// whole quarter megabyte, and each refill that fills it doubles it up to kBufferSize.
constexpr qint64 kFirstBufferSize = 16 * 1024;

} // namespace

InflateDevice::InflateDevice(const char *block, qint64 length, Limit limit,
                             Inflater::Decoder decoder)
    : m_limit(limit)
{
    if (!block || length < kLengthField) {
        fail(TooShort,
             QStringLiteral("the compressed block is shorter than its 4-byte length field"));
        return;
    }
    m_announced = qFromBigEndian<quint32>(block);
    m_inflater.reset(new (std::nothrow)
                         Inflater(block + kLengthField, length - kLengthField, decoder));
    if (!m_inflater || !m_inflater->started())
        fail(NoMemory, QStringLiteral("zlib could not be initialised"));
}

InflateDevice::~InflateDevice() = default;

bool InflateDevice::open(OpenMode mode)
{
    const bool opened = QIODevice::open(mode);
    // Opening clears the error string; a block refused on sight keeps saying why.
    if (failed())
        setErrorString(m_why);
    return opened;
}

bool InflateDevice::finished() const
{
    return !failed() && m_streamEnded && m_bufferPos == m_bufferEnd;
}

void InflateDevice::fail(Problem problem, const QString &why)
{
    m_problem = problem;
    m_why = why;
    setErrorString(why);
}

qint64 InflateDevice::inflateInto(char *out, qint64 room)
{
    qint64 produced = 0;
    const Inflater::Result result = m_inflater->step(out, room, produced);
    m_inflated += produced;
    if (m_limit == Bounded && m_inflated > m_announced) {
        fail(TooLong, QStringLiteral("the compressed data hold more than the %1 bytes that the "
                                     "block announces")
                          .arg(m_announced));
        return 0;
    }
    switch (result) {
    case Inflater::End:
        m_streamEnded = true;
        m_unusedInput = m_inflater->unusedInput();
        break;
    case Inflater::NoMemory:
        fail(NoMemory, QStringLiteral("not enough memory to inflate the compressed data"));
        return 0;
    case Inflater::Corrupt:
        fail(Corrupt, m_inflater->cutShort()
                          ? QStringLiteral("the compressed data are cut short")
                          : QStringLiteral("the compressed data are damaged (%1)")
                                .arg(QString::fromLatin1(m_inflater->reason())));
        return 0;
    case Inflater::More:
        break;
    }
    return produced;
}

bool InflateDevice::refill()
{
    // Allocated on the first small read only: a reader with room of its own never needs it.
    // Left unfilled, as inflating writes every byte that is read back. Everything in it
    // has been read when a refill comes, so a larger one replaces it without a copy.
    const bool outgrown = m_bufferEnd == m_bufferSize && m_bufferSize < kBufferSize;
    if (!m_buffer || outgrown) {
        const qint64 size = m_buffer ? 2 * m_bufferSize : kFirstBufferSize;
        m_buffer.reset(new (std::nothrow) char[size]);
        m_bufferSize = m_buffer ? size : 0;
        if (!m_buffer) {
            fail(NoMemory, QStringLiteral("not enough memory to inflate the compressed data"));
            return false;
        }
    }
    m_bufferPos = 0;
    m_bufferEnd = 0;
    while (m_bufferEnd == 0 && !failed() && !m_streamEnded)
        m_bufferEnd = inflateInto(m_buffer.get(), m_bufferSize);
    return m_bufferEnd > 0;
}

qint64 InflateDevice::readData(char *data, qint64 maxSize)
{
    qint64 copied = 0;
    while (copied < maxSize && !failed()) {
        if (m_bufferPos < m_bufferEnd) {
            const qint64 n = qMin(maxSize - copied, m_bufferEnd - m_bufferPos);
            std::memcpy(data + copied, m_buffer.get() + m_bufferPos, static_cast<size_t>(n));
            m_bufferPos += n;
            copied += n;
            continue;
        }
        if (m_streamEnded)
            break;
        // A large read takes the data where they come out, without a copy.
        if (maxSize - copied >= kBufferSize)
            copied += inflateInto(data + copied, maxSize - copied);
        else if (!refill())
            break;
    }
    m_delivered += copied;
    // A sequential device reports its end, or a failure, with -1.
    return copied > 0 ? copied : -1;
}
