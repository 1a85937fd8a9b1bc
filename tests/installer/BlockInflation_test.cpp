// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The block inflated on a worker: its file, its held messages, and a cancel that leaves nothing.
#include "BlockInflation.h"
#include "CompressHelper.h"
#include "FSHelper.h"
#include "LogMessage.h"
#include "PackageFile.h"
#include "TestSupport.h"
#include "ZoError.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using TestSupport::LogCapture;

namespace {

QByteArray block(const QByteArray &data)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    EXPECT_TRUE(CompressHelper::compress(stream, data.constData(), data.size()));
    return bytes;
}

QStringList filesInTmp()
{
    return QDir(QDir::tempPath()).entryList(QDir::Files | QDir::Hidden);
}

TEST(BlockInflation, InflatesIntoAFileThatOutlivesIt)
{
    const QByteArray data = TestSupport::randomBytes(3 << 20, 17);
    const QByteArray packed = block(data);
    QString path;
    {
        BlockInflation inflation;
        EXPECT_FALSE(inflation.finish()) << "never started";
        ASSERT_TRUE(inflation.open());
        inflation.start(packed.constData(), packed.size());
        ASSERT_TRUE(inflation.finish());
        path = inflation.fileName();
        EXPECT_TRUE(path.startsWith(QDir::tempPath() + "/"));
        inflation.close();
    }
    EXPECT_EQ(TestSupport::readFile(path), data);
    QFile::remove(path);
}

// The installer inflates the bytes it read and checked, never the file as it is later: a
// writer who rewrites or cuts the file after the checks changes nothing, and kills nothing
// (a shared mapping would show the new bytes, or raise SIGBUS past the cut).
TEST(BlockInflation, AFileRewrittenOrCutAfterItWasReadChangesNothingInflated)
{
    const QByteArray data = TestSupport::randomBytes(6 << 20, 23);
    const QByteArray packed = block(data);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    struct Change
    {
        const char *name;
        qint64 cutTo;
        bool rewrite;
    };
    for (const Change &change : {Change{"cut to nothing", 0, false},
                                 Change{"rewritten with other bytes", packed.size(), true}}) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(TestSupport::writeFile(path, packed));
        PackageFile file;
        ASSERT_TRUE(file.open(path) && file.readPrivately());
        // Changed before the worker starts, so that a reader of the file itself would meet
        // the change every time, not only when it is slow.
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), change.cutTo), 0);
        if (change.rewrite) {
            ASSERT_TRUE(TestSupport::writeFile(
                path,
                block(TestSupport::randomBytes(6 << 20, 5)).leftJustified(packed.size(), 'x')));
        }
        BlockInflation inflation;
        ASSERT_TRUE(inflation.open());
        inflation.start(file.fileBytes(), file.fileSize());
        ASSERT_TRUE(inflation.finish());
        EXPECT_TRUE(TestSupport::readFile(inflation.fileName()) == data);
        inflation.discard();
    }
}

TEST(BlockInflation, HeldMessagesComeOutAtFinish)
{
    LogCapture capture;
    QByteArray packed = block(TestSupport::randomBytes(100000, 17));
    packed[packed.size() - 1] = static_cast<char>(packed[packed.size() - 1] ^ 1); // the Adler-32
    BlockInflation inflation;
    ASSERT_TRUE(inflation.open());
    inflation.start(packed.constData(), packed.size());
    logDebug() << "meanwhile";
    EXPECT_FALSE(inflation.finish());
    logDebug() << "after";
    ASSERT_EQ(capture.messages().size(), 3u);
    EXPECT_EQ(capture.messages()[0].text, "meanwhile ");
    EXPECT_EQ(capture.messages()[1].text,
              "[CompressHelper::uncompress] Failed to uncompress the data! ");
    EXPECT_EQ(capture.messages()[2].text, "after ");
    EXPECT_EQ(CompressHelper::err, ZoNoData);
    inflation.discard();
    EXPECT_TRUE(filesInTmp().isEmpty()) << filesInTmp().join(' ').toStdString();
}

TEST(BlockInflation, TheWorkerLeavesTheCodesToFinish)
{
    // The codes are plain statics that the main thread reads: the worker only
    // hands its codes back, and finish() sets them on the calling thread.
    QByteArray packed = block(TestSupport::randomBytes(100000, 17));
    packed[packed.size() - 1] = static_cast<char>(packed[packed.size() - 1] ^ 1);
    LogCapture capture;
    CompressHelper::err = 1234;
    BlockInflation inflation;
    ASSERT_TRUE(inflation.open());
    inflation.start(packed.constData(), packed.size());
    QThread::msleep(300);
    EXPECT_EQ(CompressHelper::err, 1234) << "set by the worker";
    EXPECT_FALSE(inflation.finish());
    EXPECT_EQ(CompressHelper::err, ZoNoData);
    inflation.discard();
}

TEST(BlockInflation, CancelLeavesNoFileNoMessageAndTheCodesAsTheyWere)
{
    // Damaged and large: the worker would fail with a message if let finish.
    QByteArray packed = block(TestSupport::randomBytes(24 << 20, 17));
    packed[packed.size() - 1] = static_cast<char>(packed[packed.size() - 1] ^ 1);
    for (bool waitFirst : {false, true}) {
        LogCapture capture;
        CompressHelper::err = 1234;
        FSHelper::err = 5678;
        {
            BlockInflation inflation;
            ASSERT_TRUE(inflation.open());
            inflation.start(packed.constData(), packed.size());
            if (waitFirst)
                QThread::msleep(300);
            inflation.cancel();
            EXPECT_FALSE(inflation.isOpen());
            EXPECT_FALSE(inflation.finish());
        }
        EXPECT_TRUE(capture.messages().empty()) << "wait " << waitFirst;
        EXPECT_EQ(CompressHelper::err, 1234);
        EXPECT_EQ(FSHelper::err, 5678);
        EXPECT_TRUE(filesInTmp().isEmpty()) << filesInTmp().join(' ').toStdString();
    }
}

TEST(BlockInflation, DestroyedWhileRunningStopsAndRemovesItsFile)
{
    const QByteArray packed = block(TestSupport::randomBytes(24 << 20, 17));
    {
        BlockInflation inflation;
        ASSERT_TRUE(inflation.open());
        inflation.start(packed.constData(), packed.size());
    }
    EXPECT_TRUE(filesInTmp().isEmpty()) << filesInTmp().join(' ').toStdString();
}

TEST(BlockInflation, WithoutASecondThreadTheWorkIsDoneAtFinish)
{
    const QByteArray data = TestSupport::randomBytes(1 << 20, 17);
    const QByteArray packed = block(data);
    const int result = TestSupport::runWithoutThreads([&] {
        BlockInflation inflation;
        if (!inflation.open())
            return 3;
        inflation.start(packed.constData(), packed.size());
        const bool ok = inflation.finish();
        const bool same = TestSupport::readFile(inflation.fileName()) == data;
        inflation.discard();
        return ok && same ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
}

// The toolkit may make a temporary file without a name and link it to one when first
// asked; the worker asks when a write fails (for its message) while this thread asks too.
// The file must have its one name from open() on, and nothing may stay once it is dropped.
TEST(BlockInflation, ThePayloadFileHasOneNameFromOpenOn)
{
    const QByteArray packed = block(TestSupport::randomBytes(8 << 20, 17));
    // Writes past 1 MiB fail (EFBIG), so that every worker fails with its message.
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit before = limit;
    limit.rlim_cur = 1 << 20;
    const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        LogCapture capture;
        BlockInflation inflation;
        ASSERT_TRUE(inflation.open());
        const QStringList named = filesInTmp();
        ASSERT_EQ(named.size(), 1);
        const QString name = inflation.fileName();
        EXPECT_EQ(name, QDir::tempPath() + "/" + named.first());
        inflation.start(packed.constData(), packed.size());
        for (int i = 0; i < 2000; ++i)
            EXPECT_EQ(inflation.fileName(), name);
        EXPECT_FALSE(inflation.finish());
        inflation.discard();
        EXPECT_TRUE(filesInTmp().isEmpty()) << filesInTmp().join(' ').toStdString();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
}

} // namespace
