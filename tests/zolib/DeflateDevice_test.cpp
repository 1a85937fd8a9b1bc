// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The streaming compressor: byte-identical to qCompress, its counts and its failures.
#include "CompressHelper.h"
#include "DeflateDevice.h"
#include "FileCheckSumHelper.h"
#include "StreamFormat.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>

#include <gtest/gtest.h>

using TestSupport::compressibleText;
using TestSupport::LogCapture;
using TestSupport::writeInOddChunks;

namespace {

// Feeds the device into memory buffers and into /dev/full, mostly both with and without a worker
// thread, and compares the result with qCompress. The order of use is the same throughout:
// construct with the sink and the announced length, choose the worker, open, write, then finish.
// Success is settled by finish, which must return false after short, excess, refused or cancelled
// data. Log captures check that a failure is reported once, or not at all after a cancel.
TEST(DeflateDeviceTest, OutputIsQCompressWithItsSizeAndChecksum)
{
    struct Case
    {
        const char *name;
        QByteArray data;
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"one byte", QByteArray("k")},
        {"100 KB random", TestSupport::randomBytes(100 * 1000, 17)},
        {"5 MB compressible", compressibleText(5 * 1000 * 1000)},
        {"1 MB random, past the output buffer", TestSupport::randomBytes(1000 * 1000, 4)},
    };
    for (const bool worker : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(worker ? "worker thread" : "caller's thread");
            QBuffer sink;
            ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
            // qCompress puts the uncompressed length in four big-endian bytes before the zlib
            // stream, 00 00 00 01 for the one-byte case. Comparing whole buffers covers that
            // prefix as well.
            const QByteArray reference = qCompress(c.data);
            {
                DeflateDevice deflater(&sink, quint32(c.data.size()));
                deflater.setWorkerThread(worker);
                ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
                ASSERT_TRUE(writeInOddChunks(deflater, c.data));
                LogCapture capture;
                ASSERT_TRUE(deflater.finish());
                EXPECT_TRUE(capture.warnings().isEmpty());
                // Size and checksum describe the compressed output including its length prefix,
                // not the input.
                EXPECT_EQ(deflater.compressedSize(), quint64(reference.size()));
                EXPECT_EQ(deflater.checkSum(),
                          FileCheckSumHelper::sum_bytes(reference.constData(), reference.size()));
            }
            EXPECT_EQ(sink.data(), reference);

            // The round trip is made only for data that is not empty; the empty case is settled by
            // the byte comparison above.
            if (!c.data.isEmpty()) {
                QBuffer back;
                back.open(QIODevice::WriteOnly);
                ASSERT_TRUE(CompressHelper::uncompress_to_device(back, sink.data().constData(),
                                                                 sink.data().size()));
                EXPECT_EQ(back.data(), c.data);
            }
        }
}

TEST(DeflateDeviceTest, AskedForAWorkerWhereNoThreadCanStartItCompressesItself)
{
    const QByteArray data = compressibleText(3 * 1000 * 1000);
    // The lambda reports by number: 3 when a step of the device fails, 4 when the bytes differ
    // from qCompress, 0 when all is well. A missing thread must therefore not show in the output.
    const int result = TestSupport::runWithoutThreads([&] {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        DeflateDevice deflater(&sink, quint32(data.size()));
        deflater.setWorkerThread(true);
        if (!deflater.open(QIODevice::WriteOnly) || !writeInOddChunks(deflater, data) ||
            !deflater.finish())
            return 3;
        return sink.data() == qCompress(data) ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
}

TEST(DeflateDeviceTest, DataThatDoNotMatchTheAnnouncedLengthFail)
{
    for (const bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker thread" : "caller's thread");
        const QByteArray data = TestSupport::randomBytes(1000, 17);
        {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            // One more than the 1000 bytes written. Too little data can only be recognised at the
            // end, so the write succeeds and finish fails.
            DeflateDevice deflater(&sink, 1001);
            deflater.setWorkerThread(worker);
            ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
            EXPECT_EQ(deflater.write(data), data.size());
            LogCapture capture;
            EXPECT_FALSE(deflater.finish());
            EXPECT_EQ(
                capture.warnings(),
                QStringList{QStringLiteral(
                    "[DeflateDevice] The data do not match the announced length: 1000 1001 ")});
            // The failure is lasting: a second finish does not turn it into a success.
            EXPECT_FALSE(deflater.finish());
        }
        {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            DeflateDevice deflater(&sink, 999);
            deflater.setWorkerThread(worker);
            ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
            LogCapture capture;
            EXPECT_EQ(deflater.write(data.left(500)), 500);
            // 500 bytes are in and 500 more make 1000, over the announced 999. The write is
            // refused as a whole, not cut to the 499 that would still fit.
            EXPECT_EQ(deflater.write(data.mid(500)), -1);
            // One byte would fit by count, 501 of 999, but the device has already failed and takes
            // nothing more.
            EXPECT_EQ(deflater.write(data.left(1)), -1);
            EXPECT_FALSE(deflater.finish());
            // Two refused writes and a failed finish leave a single warning, with the attempted
            // total before the announced length.
            EXPECT_EQ(capture.warnings(),
                      QStringList{QStringLiteral(
                          "[DeflateDevice] More data than the announced length: 1000 999 ")});
        }
        {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            DeflateDevice deflater(&sink, 0);
            deflater.setWorkerThread(worker);
            ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
            LogCapture capture;
            // An announced length of 0 is a real limit and does not mean unknown: the first byte
            // is already too much.
            EXPECT_EQ(deflater.write("x", 1), -1);
            EXPECT_FALSE(deflater.finish());
        }
    }
}

TEST(DeflateDeviceTest, SinkThatRefusesTheBlockFails)
{
    // Writes to this device fail as if the disk were full. Opening it unbuffered makes QFile
    // report that at the write itself and not at a later flush.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "/dev/full is missing";
    const QString message =
        QStringLiteral("[DeflateDevice] Failed to write data to the file \"/dev/full\" ");
    // Random data fill the output buffer during the writes; a small block only
    // reaches the sink when it is finished.
    for (qsizetype size : {qsizetype(1000 * 1000), qsizetype(100)}) {
        SCOPED_TRACE(size);
        const QByteArray data = TestSupport::randomBytes(size, 17);
        DeflateDevice deflater(&full, quint32(size));
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        LogCapture capture;
        const bool written = deflater.write(data) == size;
        // The 100 bytes are accepted because their output is still in the buffer, so only finish
        // meets the error. A million random bytes hardly shrink, overflow the buffer and fail in
        // the write.
        EXPECT_EQ(written, size == 100);
        EXPECT_FALSE(deflater.finish());
        EXPECT_EQ(capture.warnings(), QStringList{message});
    }
    // A worker meets the failure on its own time: a later write or the end
    // tells, and the failure is logged once.
    for (qsizetype size : {qsizetype(8 * 1000 * 1000), qsizetype(100)}) {
        SCOPED_TRACE(size);
        const QByteArray data = TestSupport::randomBytes(size, 17);
        DeflateDevice deflater(&full, quint32(size));
        deflater.setWorkerThread(true);
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        LogCapture capture;
        // The stream keeps its first write error in its status, so the loop needs no check of its
        // own: whichever piece meets the worker's failure, the status shows it afterwards.
        QDataStream out(&deflater);
        // Pieces of 4096 give the worker's failure many later writes to surface in. For 8,000,000
        // bytes that is 1953 full pieces and a last one of 512; for 100 bytes it is a single short
        // piece.
        for (qsizetype at = 0; at < size; at += 4096)
            out.writeRawData(data.constData() + at, int(qMin<qsizetype>(4096, size - at)));
        EXPECT_EQ(out.status() == QDataStream::Ok, size == 100);
        EXPECT_FALSE(deflater.finish());
        EXPECT_EQ(capture.warnings(), QStringList{message});
        EXPECT_FALSE(deflater.finish());
        EXPECT_EQ(capture.warnings().size(), 1);
    }
}

TEST(DeflateDeviceTest, CancelStopsTheWorkerAndFreesTheSink)
{
    for (const bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker thread" : "caller's thread");
        QBuffer sink;
        ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
        const QByteArray data = TestSupport::randomBytes(3 * 1000 * 1000, 17);
        // Twice the data that is written, so the block is incomplete when cancelled, and the
        // second write below would still fit the length. Its -1 can then only come from the
        // cancel.
        DeflateDevice deflater(&sink, quint32(data.size() * 2));
        deflater.setWorkerThread(worker);
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        LogCapture capture;
        EXPECT_EQ(deflater.write(data), data.size());
        deflater.cancel();
        // The sink is the caller's again at once.
        const qint64 before = sink.size();
        // The size must grow by exactly these four bytes; output still arriving from a worker
        // would break the count.
        EXPECT_EQ(sink.write("tail", 4), 4);
        EXPECT_EQ(sink.size(), before + 4);
        EXPECT_EQ(deflater.write(data), -1);
        // A cancelled block cannot be finished, but this is no error to report: the log stays
        // empty and the sink keeps its size.
        EXPECT_FALSE(deflater.finish());
        EXPECT_TRUE(capture.warnings().isEmpty());
        EXPECT_EQ(sink.size(), before + 4);
    }
}

TEST(DeflateDeviceTest, OpensForWritingIntoAWritableSinkOnly)
{
    QBuffer closed;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    DeflateDevice intoClosed(&closed, 1);
    EXPECT_FALSE(intoClosed.open(QIODevice::WriteOnly));
    DeflateDevice nowhere(nullptr, 1);
    EXPECT_FALSE(nowhere.open(QIODevice::WriteOnly));
    DeflateDevice reading(&sink, 1);
    // The sink itself is writable here, so the refusal comes from the mode: the device does not
    // open for reading, even combined with writing.
    EXPECT_FALSE(reading.open(QIODevice::ReadWrite));
    EXPECT_FALSE(reading.finish());
    EXPECT_EQ(sink.size(), 0);

    // Closing finishes the block.
    {
        // The refused devices wrote nothing to this sink, so the block starts at its beginning and
        // can be compared whole.
        DeflateDevice deflater(&sink, 3);
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        deflater.write("abc", 3);
        // No finish is called here; the comparison at the end shows that close completed the
        // block.
        deflater.close();
        LogCapture capture;
        // A write after close is refused and must not reach the sink, which holds the block for
        // "abc" alone. The capture takes up any warning this causes.
        EXPECT_EQ(deflater.write("d", 1), -1);
    }
    EXPECT_EQ(sink.data(), qCompress(QByteArray("abc")));
}

} // namespace
