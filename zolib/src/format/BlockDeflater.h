// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What a writer needs from a device that compresses into a compressed block.
#pragma once

#include <QIODevice>

/**
 * A write-only device that turns the data written to it into a compressed block (the
 * 4-byte big-endian expected length, then one zlib stream) in a sink, counting and summing
 * what it hands over, so that the block need not be read back. DeflateDevice deflates the
 * data as one stream, ParallelDeflater on several threads; a writer takes either. Both
 * fail, and say why, the same way.
 */
class BlockDeflater : public QIODevice
{
public:
    /// Ends the stream and flushes a file sink. False when anything failed: a
    /// write to the sink, or more or fewer bytes than announced were written.
    /// Later writes fail.
    virtual bool finish() = 0;

    /// Gives up the block: the sink is free again at once; a failure met on
    /// the way is logged. Later writes and finish() fail without further
    /// messages.
    virtual void cancel() = 0;

    /// Bytes handed to the sink so far, length field included.
    virtual quint64 compressedSize() const = 0;
    /// Sum of those bytes, each taken as 0..255, modulo 2^64 (the header's dataCheckSum).
    virtual quint64 checkSum() const = 0;

    bool isSequential() const override { return true; }

protected:
    /// What went wrong on the compressing side, kept there until the thread that owns the
    /// device reports it.
    enum class Problem
    {
        None,
        SinkRefused,
        Compressor,
    };

    /// `logName` opens every message of the device ("[DeflateDevice]").
    explicit BlockDeflater(const char *logName, QObject *parent = nullptr);

    qint64 readData(char *, qint64) override { return -1; }

    bool failed() const { return m_failed; }
    /// Later writes and finish() fail; `why` becomes the error string. Always false.
    bool fail(const QString &why);
    /// Fails, and logs the problem the first time one is reported. Always false.
    bool reportProblem(Problem problem, const QString &sinkName, const QString &sinkError);
    /// True, logged and failed, when `length` bytes more than the `consumed` ones pass the
    /// `expected` length: they are refused rather than compressed for nothing.
    bool beyondAnnounced(quint64 consumed, qint64 length, quint32 expected);
    /// The last checks of finish(), once the stream is out: the data matched the announced
    /// length, and a file sink wrote what it still held. False, logged and failed, otherwise.
    bool checkEnd(QIODevice *sink, quint64 consumed, quint32 expected);

private:
    const char *m_logName;
    bool m_failed = false;
    bool m_reported = false;
};
