// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The block inflated on a worker: its file, its held messages, and a cancel that leaves nothing.
#include "BlockInflation.h"
#include "CompressHelper.h"
#include "FSHelper.h"
#include "LogMessage.h"
#include "TestSupport.h"
#include "ZoError.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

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

} // namespace
