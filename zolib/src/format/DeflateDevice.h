// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A write-only device that compresses into a compressed block as the data arrive.
#pragma once

#include "BlockDeflater.h"

#include <memory>

/**
 * Writes into `sink` the same bytes as qCompress(data) would give for all the
 * data written to it, without holding them: first the 4-byte big-endian
 * expected length, then one zlib stream at the default level (nothing more
 * when no data come). Another level can be asked for before open(). The expected length must be
 * known in advance, as the block starts with it.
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
class DeflateDevice : public BlockDeflater
{
public:
    DeflateDevice(QIODevice *sink, quint32 expectedLength, QObject *parent = nullptr);
    ~DeflateDevice() override;

    /// Before open(): compress on a worker thread (see above).
    void setWorkerThread(bool on);
    /// Before open(): zlib's level, 1..9 (Z_DEFAULT_COMPRESSION, which is 6, unless set).
    void setLevel(int level);

    /// Only QIODevice::WriteOnly; the sink must already be open for writing.
    bool open(OpenMode mode) override;
    /// Finishes the block if finish() was not called; its result is then lost.
    void close() override;

    bool finish() override;
    /// The worker stops at once (see BlockDeflater).
    void cancel() override;

    /// May be asked while a worker runs.
    quint64 compressedSize() const override;
    quint64 checkSum() const override;

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    /// Reports what the compressing side met.
    bool report();

    struct Private;
    std::unique_ptr<Private> d;
};
