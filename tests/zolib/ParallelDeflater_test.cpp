// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The parallel compressor: the same bytes for any number of threads, one stream that every
// reader takes, its counts, its levels and its failures.
#include "CompressHelper.h"
#include "FileCheckSumHelper.h"
#include "Inflater.h"
#include "ParallelDeflater.h"
#include "StreamFormat.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

#include <zlib.h>

using TestSupport::compressibleText;
using TestSupport::LogCapture;
using TestSupport::writeInOddChunks;

namespace {

// Tests a compressor that deflates in pieces, possibly on several threads, into one
// qCompress-style block: a four-byte big-endian length, then a zlib stream. Most tests go through
// deflated(), which runs one input through a ParallelDeflater into memory and keeps the block with
// the reported counts; the block is then compared byte for byte with another or unpacked by
// zlibUncompress() and inflated(). The tests for failures, cancelling and opening drive the
// deflater by hand, because there the result of each call in the order open, write, finish
// matters.
constexpr qsizetype kPiece = ParallelDeflater::pieceSize;

/// Stretches of text and of noise whose edges fall anywhere within the pieces.
QByteArray mixed(qsizetype size)
{
    // Even i adds text, odd i adds noise, and the lengths vary with i: 30000 of text, 57919 of
    // noise, 42014 of text, 73757 of noise and so on. The last stretch overshoots, so the result
    // is cut to size; a size of 0 skips the loop and gives no data.
    QByteArray data;
    for (quint32 i = 0; data.size() < size; ++i)
        data += i % 2 ? TestSupport::randomBytes(50000 + 7919 * i % 90000, i)
                      : compressibleText(30000 + 6007 * i % 200000);
    return data.left(size);
}

struct Made
{
    bool ok = false;
    QByteArray block;
    quint64 size = 0;
    quint64 sum = 0;
};

Made deflated(const QByteArray &data, int jobs, int level = ParallelDeflater::defaultLevel)
{
    Made made;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The length is announced up front and must match what is written, or finish() fails. The sink
    // is declared first so that it outlives the deflater that points to it.
    ParallelDeflater deflater(&sink, quint32(data.size()), jobs, level);
    // The chain stops at the first failure, so finish() is not reached after a refused write. The
    // fields below are filled even then, which is why callers check ok before they use the block.
    made.ok = deflater.open(QIODevice::WriteOnly) && writeInOddChunks(deflater, data) &&
              deflater.finish();
    // Read after finish(), as the counts must cover the whole block, the length field and the
    // stream's trailer included.
    made.size = deflater.compressedSize();
    made.sum = deflater.checkSum();
    made.block = sink.data();
    return made;
}

/// zlib's own one-call inflate of the stream after the length field.
QByteArray zlibUncompress(const QByteArray &block, qsizetype size)
{
    // At least one byte, so that there is real storage to point to even when no data are expected.
    QByteArray out(qMax<qsizetype>(size, 1), '\0');
    // Goes in as the room available and comes back as the bytes produced. It holds the true size,
    // so a stream that unpacks to more than expected fails instead of being cut.
    uLongf length = uLongf(size);
    const QByteArray stream = block.mid(4);
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                   reinterpret_cast<const Bytef *>(stream.constData()),
                   uLong(stream.size())) != Z_OK)
        return QByteArray("uncompress failed");
    return out.left(qsizetype(length));
}

/// The library's stepping inflater, with the decoder asked for.
QByteArray inflated(const QByteArray &block, Inflater::Decoder decoder)
{
    // Skips the length field and reads straight from the block, which must hold at least four
    // bytes and stay unchanged while the inflater runs.
    Inflater inflater(block.constData() + 4, block.size() - 4, decoder);
    QByteArray out;
    // Smaller than the larger inputs, so that the inflater has to stop and resume: 6000077 bytes
    // take at least 86 steps.
    std::vector<char> buffer(70000);
    for (;;) {
        qint64 produced = 0;
        const Inflater::Result result =
            inflater.step(buffer.data(), qint64(buffer.size()), produced);
        // Appended before the result is looked at, since the step that reports the end may also
        // deliver the last bytes.
        out.append(buffer.data(), qsizetype(produced));
        // Input left over counts as a failure here; zlib's uncompress() does not report it, so
        // zlibUncompress() would miss it.
        if (result == Inflater::End)
            return inflater.unusedInput() == 0 ? out : QByteArray("bytes after the stream");
        if (result != Inflater::More)
            return QByteArray("inflate failed");
    }
}

struct Input
{
    const char *name;
    QByteArray data;
};

std::vector<Input> acrossPieces()
{
    // The sizes sit on both sides of a cut: nothing, a piece not quite full, one exactly full, one
    // that spills a single byte into a second, and a whole number of pieces with no remainder.
    return {
        {"empty", QByteArray()},
        {"one byte", QByteArray("k")},
        {"one piece less a byte", compressibleText(kPiece - 1)},
        {"exactly one piece", TestSupport::randomBytes(kPiece, 3)},
        {"one piece and a byte", compressibleText(kPiece + 1)},
        {"exactly three pieces", mixed(3 * kPiece)},
        {"6 MB of text and noise", mixed(6 * 1000 * 1000 + 77)},
    };
}

TEST(ParallelDeflaterTest, SameBytesForEveryThreadCountAndEveryReaderTakesThem)
{
    for (const Input &input : acrossPieces()) {
        SCOPED_TRACE(input.name);
        // The block made with one job is the reference. The others must equal it, so the readers
        // below need to be tried on this one only.
        const Made one = deflated(input.data, 1);
        ASSERT_TRUE(one.ok);
        for (const int jobs : {2, 3, 8}) {
            SCOPED_TRACE(jobs);
            const Made many = deflated(input.data, jobs);
            ASSERT_TRUE(many.ok);
            EXPECT_TRUE(many.block == one.block);
        }
        const QByteArray &block = one.block;
        EXPECT_EQ(one.size, quint64(block.size()));
        EXPECT_EQ(one.sum, FileCheckSumHelper::sum_bytes(block.constData(), block.size()));
        // Four bytes of length, two of zlib header and four of Adler-32 are the least there can
        // be. It is an assertion because the checks below read at both ends of the block.
        ASSERT_GE(block.size(), 10);
        EXPECT_EQ(qFromBigEndian<quint32>(block.constData()), quint32(input.data.size()));
        // The inner call gives Adler-32's starting value, 1, which is also the expected trailer
        // for the empty input. The trailer covers the data before compression, whereas checkSum()
        // above covers the finished block.
        const uLong adler =
            adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(input.data.constData()),
                    uInt(input.data.size()));
        EXPECT_EQ(qFromBigEndian<quint32>(block.constData() + block.size() - 4), quint32(adler));

        EXPECT_TRUE(zlibUncompress(block, input.data.size()) == input.data);
        EXPECT_TRUE(inflated(block, Inflater::Fastest) == input.data);
        EXPECT_TRUE(inflated(block, Inflater::Strict) == input.data);
        if (!input.data.isEmpty()) {
            QBuffer back;
            back.open(QIODevice::WriteOnly);
            ASSERT_TRUE(
                CompressHelper::uncompress_to_device(back, block.constData(), block.size()));
            EXPECT_TRUE(back.data() == input.data);
        }
    }
}

// Within one piece nothing is cut: the block is zlib's own, header and level hint included.
TEST(ParallelDeflaterTest, DataWithinOnePieceGiveZlibsCompressAtEveryLevel)
{
    // Text and noise add up to exactly kPiece, the largest input that still fits in one piece.
    const QByteArray data = compressibleText(kPiece - 100) + TestSupport::randomBytes(100, 5);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        // compressBound() is the worst case for this size, so compress2() cannot run out of room
        // at any level; the surplus is cut off below.
        QByteArray expected(int(compressBound(uLong(data.size()))), '\0');
        uLongf length = uLongf(expected.size());
        ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(expected.data()), &length,
                            reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()),
                            level),
                  Z_OK);
        expected.truncate(qsizetype(length));
        const Made made = deflated(data, 2, level);
        ASSERT_TRUE(made.ok);
        EXPECT_TRUE(made.block.mid(4) == expected);
    }
    const Made nothing = deflated(QByteArray(), 2);
    ASSERT_TRUE(nothing.ok);
    // No data still make a complete block of 12 bytes, with the length 0 at the front and the
    // Adler-32 of nothing, 1, at the end.
    EXPECT_EQ(nothing.block.toHex(), QByteArray("00000000789c030000000001"));
}

TEST(ParallelDeflaterTest, EveryLevelRoundTripsAndTheLevelChangesTheBytes)
{
    const QByteArray data = mixed(3 * 1000 * 1000);
    // Indexed by level, so slot 0 stays empty.
    std::vector<QByteArray> blocks(10);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const Made made = deflated(data, 3, level);
        ASSERT_TRUE(made.ok);
        EXPECT_TRUE(zlibUncompress(made.block, data.size()) == data);
        EXPECT_TRUE(inflated(made.block, Inflater::Fastest) == data);
        blocks[size_t(level)] = made.block;
    }
    // Neighbouring levels may agree on some data; the fastest, the default and the
    // smallest do not.
    EXPECT_FALSE(blocks[1] == blocks[6]);
    EXPECT_FALSE(blocks[6] == blocks[9]);
    EXPECT_LT(blocks[9].size(), blocks[1].size());
    // Leaving the level out must give the bytes of level 6.
    EXPECT_TRUE(blocks[6] == deflated(data, 3).block);
}

// A piece deflated without the data before it would repeat, in each piece, what the one
// before already said: noise that recurs every 16 KiB would cost 16 KiB a piece, 256 KiB
// for these sixteen, where matches that reach back cost a few bytes for every 258.
TEST(ParallelDeflaterTest, MatchesReachBackAcrossTheCutBetweenPieces)
{
    // 16 KiB is well inside deflate's 32 KiB window, so the previous copy is within reach even at
    // the start of a piece.
    const QByteArray noise = TestSupport::randomBytes(16 * 1024, 9);
    QByteArray data;
    while (data.size() < 16 * kPiece)
        data += noise;
    const Made made = deflated(data, 4);
    ASSERT_TRUE(made.ok);
    // The limit is 48 KiB: about 16 KiB for the first copy, which hardly compresses, and the rest
    // for matches and block overhead. Pieces deflated on their own would need some 256 KiB.
    EXPECT_LT(made.block.size(), 3 * noise.size());
    EXPECT_TRUE(zlibUncompress(made.block, data.size()) == data);
}

TEST(ParallelDeflaterTest, WhereNoThreadCanStartTheCallerDeflatesToTheSameBytes)
{
    const QByteArray data = mixed(2 * 1000 * 1000);
    const Made threaded = deflated(data, 2);
    ASSERT_TRUE(threaded.ok);
    // The lambda answers with a number: 3 if deflating failed, 4 if the bytes differ, 0 if all is
    // well.
    const int result = TestSupport::runWithoutThreads([&] {
        const Made alone = deflated(data, 2);
        if (!alone.ok)
            return 3;
        return alone.block == threaded.block ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
}

TEST(ParallelDeflaterTest, DataThatDoNotMatchTheAnnouncedLengthFail)
{
    const QByteArray data = TestSupport::randomBytes(kPiece + 1000, 17);
    const qsizetype size = data.size();
    {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        ParallelDeflater deflater(&sink, quint32(size + 1), 2);
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        // One byte short of the announced length is no error yet, as more could follow; only
        // finish() can tell that it will not.
        EXPECT_EQ(deflater.write(data), size);
        LogCapture capture;
        EXPECT_FALSE(deflater.finish());
        EXPECT_EQ(capture.warnings(),
                  QStringList{QStringLiteral("[ParallelDeflater] The data do not match the "
                                             "announced length: %1 %2 ")
                                  .arg(size)
                                  .arg(size + 1)});
        EXPECT_FALSE(deflater.finish());
    }
    {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        ParallelDeflater deflater(&sink, quint32(size - 1), 2);
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        LogCapture capture;
        EXPECT_EQ(deflater.write(data.left(500)), 500);
        // Together with the first 500 bytes this makes size, one more than announced, so the whole
        // write is refused.
        EXPECT_EQ(deflater.write(data.mid(500)), -1);
        // A single byte would fit after the 500 accepted ones; it is refused because the failure
        // lasts. The three failing calls leave one warning between them.
        EXPECT_EQ(deflater.write(data.left(1)), -1);
        EXPECT_FALSE(deflater.finish());
        EXPECT_EQ(capture.warnings(),
                  QStringList{QStringLiteral("[ParallelDeflater] More data than the announced "
                                             "length: %1 %2 ")
                                  .arg(size)
                                  .arg(size - 1)});
    }
}

// The sink is written on the caller's thread: a refusal shows in the write that met it, or
// in finish(), and is logged once.
TEST(ParallelDeflaterTest, SinkThatRefusesTheBlockFails)
{
    // This device opens normally and fails each write as if the disk were full. Unbuffered, so
    // that QFile passes the error on at once instead of holding the bytes back.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "/dev/full is missing";
    const QString message =
        QStringLiteral("[ParallelDeflater] Failed to write data to the file \"/dev/full\" ");
    // The 8 MB overflow into the sink while writing is still going on; the 100 bytes are held
    // until finish(), which is then the first to meet the error.
    for (qsizetype size : {qsizetype(8 * 1000 * 1000), qsizetype(100)}) {
        SCOPED_TRACE(size);
        const QByteArray data = TestSupport::randomBytes(size, 17);
        ParallelDeflater deflater(&full, quint32(size), 2);
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        LogCapture capture;
        QDataStream out(&deflater);
        // No check is needed inside the loop: QDataStream keeps its first write error and ignores
        // later writes.
        for (qsizetype at = 0; at < size; at += 4096)
            out.writeRawData(data.constData() + at, int(qMin<qsizetype>(4096, size - at)));
        EXPECT_EQ(out.status() == QDataStream::Ok, size == 100);
        EXPECT_FALSE(deflater.finish());
        EXPECT_EQ(capture.warnings(), QStringList{message});
        EXPECT_FALSE(deflater.finish());
        EXPECT_EQ(capture.warnings().size(), 1);
    }
}

TEST(ParallelDeflaterTest, CancelStopsTheThreadsAndFreesTheSink)
{
    QBuffer sink;
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
    const QByteArray data = TestSupport::randomBytes(3 * 1000 * 1000, 17);
    // Twice the data are announced, so the second write below would reach exactly 6000000 bytes
    // and fit. Its refusal can therefore only come from cancel().
    ParallelDeflater deflater(&sink, quint32(data.size() * 2), 3);
    ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
    LogCapture capture;
    EXPECT_EQ(deflater.write(data), data.size());
    deflater.cancel();
    // Measured after cancel(), so the final size check shows that the refused write and finish()
    // added nothing behind the tail.
    const qint64 before = sink.size();
    EXPECT_EQ(sink.write("tail", 4), 4);
    EXPECT_EQ(deflater.write(data), -1);
    EXPECT_FALSE(deflater.finish());
    EXPECT_TRUE(capture.warnings().isEmpty());
    EXPECT_EQ(sink.size(), before + 4);
}

TEST(ParallelDeflaterTest, OpensForWritingIntoAWritableSinkWithSaneSettingsOnly)
{
    QBuffer closed;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    struct Case
    {
        const char *name;
        QIODevice *sink;
        QIODevice::OpenMode mode;
        int jobs;
        int level;
    };
    // Each case has one unusable setting and valid ones otherwise, so a refusal points to that
    // setting.
    const std::vector<Case> cases = {
        {"closed sink", &closed, QIODevice::WriteOnly, 1, 6},
        {"no sink", nullptr, QIODevice::WriteOnly, 1, 6},
        {"reading", &sink, QIODevice::ReadWrite, 1, 6},
        {"no thread", &sink, QIODevice::WriteOnly, 0, 6},
        {"too many threads", &sink, QIODevice::WriteOnly, ParallelDeflater::maxJobs + 1, 6},
        {"level 0", &sink, QIODevice::WriteOnly, 1, 0},
        {"level 10", &sink, QIODevice::WriteOnly, 1, 10},
    };
    LogCapture capture;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParallelDeflater deflater(c.sink, 1, c.jobs, c.level);
        EXPECT_FALSE(deflater.open(c.mode));
        EXPECT_EQ(deflater.write("x", 1), -1);
        EXPECT_FALSE(deflater.finish());
    }
    // Refused opens must leave the sink untouched; the last check also relies on this, as it
    // compares the sink's entire contents with one block.
    EXPECT_EQ(sink.size(), 0);

    // Closing finishes the block.
    {
        ParallelDeflater deflater(&sink, 3, 2);
        ASSERT_TRUE(deflater.open(QIODevice::WriteOnly));
        deflater.write("abc", 3);
        deflater.close();
        EXPECT_EQ(deflater.write("d", 1), -1);
    }
    // qCompress() writes the same layout, length field first, and three bytes lie within one
    // piece, so the bytes must be identical.
    EXPECT_EQ(sink.data(), qCompress(QByteArray("abc")));
}

} // namespace
