// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A write-only device that deflates a compressed block on several threads, in fixed pieces.
#pragma once

#include "BlockDeflater.h"

#include <memory>

/**
 * Writes into `sink` a compressed block as DeflateDevice does (the 4-byte big-endian
 * expected length, then one zlib stream), but deflates on `jobs` threads at once:
 *
 *     ParallelDeflater deflater(&file, quint32(payloadSize), QThread::idealThreadCount());
 *     deflater.open(QIODevice::WriteOnly);
 *     QDataStream out(&deflater);           // write the payload
 *     if (!deflater.finish()) ...           // sink error or wrong length
 *
 * The data are cut into pieces of `pieceSize` bytes. Each piece is deflated on its own as
 * raw deflate, primed with the 32 KiB of data before it as dictionary (so that matches
 * still reach back across the cut, as in one stream), and ends on a byte boundary with an
 * empty stored block (a sync flush), so that the pieces join; the last piece ends the
 * stream. The pieces go out in order after one zlib header, and the Adler-32 of the whole,
 * combined from those of the pieces, closes the stream. Every inflater reads it as one
 * ordinary stream: 32 KiB window, no preset dictionary.
 *
 * The bytes depend on the data and the level alone: not on `jobs`, nor on how the writes
 * are cut, nor on the machine's cores. Data that fit in one piece give exactly zlib's
 * compress2() at that level; no data give the stream of nothing (not the bare length field
 * that DeflateDevice writes).
 *
 * Memory stays bounded: at most two pieces a thread are in flight, and a writer that runs
 * ahead of the threads waits. The threads only deflate; the caller's thread fills the
 * pieces and writes the finished ones, in order, to the sink, which no other thread
 * touches. Where no thread can be started, the caller's thread deflates the pieces
 * itself, to the same bytes.
 */
class ParallelDeflater : public BlockDeflater
{
public:
    /// Fixed: a size that followed the threads would make the bytes follow them too.
    static constexpr qint64 pieceSize = 128 * 1024;
    static constexpr int maxJobs = 256;
    /// The level of zlib's Z_DEFAULT_COMPRESSION, which DeflateDevice uses.
    static constexpr int defaultLevel = 6;

    /// `jobs` from 1 to maxJobs, `level` from 1 to 9; open() refuses others.
    ParallelDeflater(QIODevice *sink, quint32 expectedLength, int jobs, int level = defaultLevel,
                     QObject *parent = nullptr);
    ~ParallelDeflater() override;

    /// Only QIODevice::WriteOnly; the sink must already be open for writing.
    bool open(OpenMode mode) override;
    /// Finishes the block if finish() was not called; its result is then lost.
    void close() override;

    bool finish() override;
    /// The threads drop the pieces they were not yet given (see BlockDeflater).
    void cancel() override;

    quint64 compressedSize() const override;
    quint64 checkSum() const override;

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    /// Reports what the writing of the pieces met.
    bool report();

    struct Private;
    std::unique_ptr<Private> d;
};
