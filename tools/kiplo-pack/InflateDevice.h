// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads the payload out of a compressed block in memory, inflating through a fixed buffer.
#pragma once

#include <QIODevice>

#include <memory>
#include <vector>

/**
 * A sequential, read-only device over one compressed block (the 4-byte big-endian length,
 * then a zlib stream). Memory stays bounded whatever the block announces: the data are
 * inflated on demand through one fixed buffer, and inflating stops with a failure as soon
 * as the stream yields more than its length field announced, so a hostile block cannot
 * make us produce more than 4 GiB. A damaged stream ends reading with failed() set.
 */
class InflateDevice : public QIODevice
{
public:
    InflateDevice(const char *block, qint64 length);
    ~InflateDevice() override;

    bool isSequential() const override { return true; }

    /// The payload length from the block's first four bytes.
    qint64 announcedLength() const { return m_announced; }
    /// Bytes handed to readers so far.
    qint64 delivered() const { return m_delivered; }
    bool failed() const { return m_failed; }
    /// True once the zlib stream has ended (its Adler-32 matched) and every byte is delivered.
    bool finished() const;
    /// Bytes of the block after the end of its zlib stream.
    qint64 unusedInput() const { return m_unusedInput; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool refill();
    void fail(const QString &why);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    const char *m_input;
    qint64 m_inputLeft;
    qint64 m_announced = 0;
    qint64 m_inflated = 0;
    qint64 m_delivered = 0;
    qint64 m_unusedInput = 0;
    std::vector<char> m_buffer;
    qint64 m_bufferPos = 0;
    qint64 m_bufferEnd = 0;
    bool m_streamEnded = false;
    bool m_failed = false;
};
