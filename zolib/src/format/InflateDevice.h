// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads the payload out of a compressed block in memory, inflating on demand.
#pragma once

#include "Inflater.h"

#include <QIODevice>

#include <memory>

/**
 * A sequential, read-only device over one compressed block (the 4-byte big-endian length,
 * then a zlib stream), decoded by Inflater. Memory stays bounded whatever the block
 * announces: small reads are served from one buffer of at most 256 KiB, large ones are inflated
 * straight into the reader's room. A damaged stream ends reading with failed() set and
 * the cause in errorString().
 *
 * The length field is only a promise to the installer, which unpacks whatever the stream
 * holds. A checker asks for Bounded, so that a hostile block cannot make it produce more
 * than it announced (at most 4 GiB), and for Inflater::Strict, so that it refuses
 * what zlib refuses.
 *
 *     InflateDevice payload(block, length, InflateDevice::Bounded, Inflater::Strict);
 *     payload.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
 */
class InflateDevice : public QIODevice
{
public:
    enum Limit
    {
        Unbounded,
        /// Fails as soon as the stream yields more than the length field announced.
        Bounded
    };

    enum Problem
    {
        NoProblem,
        TooShort,
        NoMemory,
        Corrupt,
        TooLong
    };

    InflateDevice(const char *block, qint64 length, Limit limit = Unbounded,
                  Inflater::Decoder decoder = Inflater::Fastest);
    ~InflateDevice() override;

    bool isSequential() const override { return true; }
    bool open(OpenMode mode) override;

    /// The payload length from the block's first four bytes.
    qint64 announcedLength() const { return m_announced; }
    /// Bytes handed to readers so far.
    qint64 delivered() const { return m_delivered; }
    bool failed() const { return m_problem != NoProblem; }
    Problem problem() const { return m_problem; }
    /// True once the zlib stream has ended (its Adler-32 matched) and every byte is delivered.
    bool finished() const;
    /// Bytes of the block after the end of its zlib stream.
    qint64 unusedInput() const { return m_unusedInput; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 inflateInto(char *out, qint64 room);
    bool refill();
    void fail(Problem problem, const QString &why);

    std::unique_ptr<Inflater> m_inflater;
    Limit m_limit;
    qint64 m_announced = 0;
    qint64 m_inflated = 0;
    qint64 m_delivered = 0;
    qint64 m_unusedInput = 0;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_bufferSize = 0;
    qint64 m_bufferPos = 0;
    qint64 m_bufferEnd = 0;
    bool m_streamEnded = false;
    Problem m_problem = NoProblem;
    QString m_why;
};
