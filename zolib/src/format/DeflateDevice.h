// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A write-only device that compresses into a compressed block as the data arrive.
#pragma once

#include <QIODevice>

#include <memory>

/**
 * Writes into `sink` the same bytes as qCompress(data) would give for all the
 * data written to it, without holding them: first the 4-byte big-endian
 * expected length, then one zlib stream at the default level (nothing more
 * when no data come). The expected length must be known in advance, as the
 * block starts with it.
 *
 *     DeflateDevice deflater(&file, quint32(payloadSize));
 *     deflater.open(QIODevice::WriteOnly);
 *     QDataStream out(&deflater);           // write the payload
 *     if (!deflater.finish()) ...           // sink error or wrong length
 *
 * It counts the bytes that it hands to the sink and their checksum (the sum
 * that FileCheckSumHelper counts), so the block need not be read back.
 *
 * With setWorkerThread(true), deflate runs on a thread of its own while the
 * writer goes on producing data (reading files, say): the two use two cores.
 * The output is the same; the data wait in a few fixed blocks, so memory stays
 * bounded. The sink then belongs to the worker until finish() or cancel()
 * returns, and a failure of the sink shows in a later write or in finish().
 */
class DeflateDevice : public QIODevice
{
public:
    DeflateDevice(QIODevice *sink, quint32 expectedLength, QObject *parent = nullptr);
    ~DeflateDevice() override;

    /// Before open(): compress on a worker thread (see above).
    void setWorkerThread(bool on);

    /// Only QIODevice::WriteOnly; the sink must already be open for writing.
    bool open(OpenMode mode) override;
    /// Finishes the block if finish() was not called; its result is then lost.
    void close() override;
    bool isSequential() const override { return true; }

    /// Ends the stream and flushes a file sink. False when anything failed: a
    /// write to the sink, or more or fewer bytes than announced were written.
    /// Later writes fail.
    bool finish();

    /// Gives up the block: the worker stops at once and the sink is free
    /// again; a failure the worker met is logged. Later writes and finish()
    /// fail without further messages.
    void cancel();

    /// Bytes handed to the sink so far, length field included. May be asked
    /// while a worker runs.
    quint64 compressedSize() const;
    /// Sum of those bytes, each taken as 0..255, modulo 2^64.
    quint64 checkSum() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 length) override;

private:
    bool fail(const QString &why);
    bool reportProblem();

    struct Private;
    std::unique_ptr<Private> d;
};
