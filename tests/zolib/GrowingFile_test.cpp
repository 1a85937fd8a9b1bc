// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reading a file while another thread still writes it: reads wait, a give-up fails them.
#include "FSHelper.h"
#include "FileGrowth.h"
#include "GrowingFile.h"
#include "StreamFormat.h"
#include "TestSupport.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

/// Bytes that differ from one position to the next, so that a read from the wrong place shows.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 7;
    for (char &b : bytes)
        b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
}

/// Writes `bytes` into a file on a thread of its own, a piece at a time, and says how
/// far it got through a FileGrowth. Each piece after the first waits until the reader
/// lets it go (or a bound passes, which the test then reports): a reader that waited
/// for the writer's end, instead of for its bytes, never lets it go.
class Writer
{
public:
    Writer(const QString &path, QByteArray bytes, int pieces, qint64 giveUpAt = -1)
        : m_growth(std::make_shared<FileGrowth>())
    {
        QFile created(path);
        EXPECT_TRUE(created.open(QIODevice::WriteOnly));
        created.close();
        m_thread = std::thread([this, path, bytes, pieces, giveUpAt] {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                m_growth->end(false);
                return;
            }
            const qint64 piece = (bytes.size() + pieces - 1) / pieces;
            for (qint64 at = 0; at < bytes.size(); at += piece) {
                if (at > 0)
                    awaitLetGo();
                const qint64 n = qMin(piece, bytes.size() - at);
                if (giveUpAt >= 0 && at + n > giveUpAt) {
                    file.write(bytes.constData() + at, giveUpAt - at);
                    m_growth->grewTo(giveUpAt);
                    m_growth->end(false);
                    return;
                }
                file.write(bytes.constData() + at, n);
                m_growth->grewTo(at + n);
            }
            m_growth->end(true);
        });
    }
    ~Writer()
    {
        letGo();
        m_thread.join();
    }

    std::shared_ptr<const FileGrowth> growth() const { return m_growth; }
    /// Lets the writer go on to its next piece.
    void letGo()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_allowed;
        }
        m_changed.notify_all();
    }
    bool waitedInVain() const { return m_timedOut; }

private:
    void awaitLetGo()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_allowed > 0; }))
            m_timedOut = true;
        else
            --m_allowed;
    }

    std::shared_ptr<FileGrowth> m_growth;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
    bool m_timedOut = false;
};

TEST(GrowingFile, ReadsFollowTheWriterPieceByPiece)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("payload");
    const QByteArray bytes = pattern(4 * 100000);
    Writer writer(path, bytes, 4);
    GrowingFile file(path, writer.growth());
    // Unbuffered: a buffered read would ask for the buffer's worth, past the piece this
    // writer holds back until it is read.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QDataStream stream(&file);
    // Reads of odd sizes, each within what the writer has written so far; the writer
    // goes on only once the piece before was read.
    QByteArray got;
    for (int piece = 0; piece < 4; ++piece) {
        QByteArray part(100000, '\0');
        int done = 0;
        while (done < part.size()) {
            const int n = qMin(part.size() - done, 7777);
            ASSERT_EQ(stream.readRawData(part.data() + done, n), n) << "at " << got.size() + done;
            done += n;
        }
        got += part;
        writer.letGo();
    }
    EXPECT_EQ(got, bytes);
    EXPECT_FALSE(writer.waitedInVain()) << "a read waited for the writer's end";
    char more = 0;
    EXPECT_EQ(stream.readRawData(&more, 1), 0) << "past the end of the finished file";
    EXPECT_EQ(file.size(), bytes.size());
}

// The extraction reads 64 KiB at a time through the toolkit's buffer, and the toolkit
// hands back what one readData gives: a read that overtakes the writer must still be
// whole, not taken for the end of the data.
TEST(GrowingFile, AReadThatOvertakesTheWriterIsStillWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("payload");
    const QByteArray bytes = pattern(64 * 16384);
    Writer writer(path, bytes, 64);
    GrowingFile file(path, writer.growth());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::thread pacer([&writer] {
        for (int piece = 1; piece < 64; ++piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            writer.letGo();
        }
    });
    QDataStream stream(&file);
    QByteArray got;
    QByteArray step(65536, '\0');
    while (got.size() < bytes.size()) {
        const int n = stream.readRawData(step.data(), int(step.size()));
        ASSERT_EQ(n, step.size()) << "at " << got.size();
        got += step;
    }
    pacer.join();
    EXPECT_EQ(got, bytes);
}

TEST(GrowingFile, CopiesIntoAFileAsTheWriterGoes)
{
    // Long enough for the copy inside the kernel, which takes the file a piece at a time.
    constexpr int kSize = 3 * 1024 * 1024 + 123;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("payload");
    const QByteArray bytes = pattern(kSize);
    Writer writer(path, bytes, 8);
    GrowingFile file(path, writer.growth());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    char first[10];
    ASSERT_EQ(stream.readRawData(first, 10), 10);
    // The writer goes on by itself now, so the copy meets the file's end again and again.
    std::thread pacer([&writer] {
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            writer.letGo();
        }
    });
    EXPECT_TRUE(FSHelper::stream2file(dir.filePath("copy"), stream, kSize - 10));
    pacer.join();
    EXPECT_EQ(TestSupport::readFile(dir.filePath("copy")), bytes.mid(10));
}

struct GiveUpCase
{
    const char *name;
    /// How many bytes the reader asks for, by copy into a file (else by stream).
    qint64 asked;
    bool byCopy;
};

class GiveUpTest : public testing::TestWithParam<GiveUpCase>
{
};

TEST_P(GiveUpTest, ReadsFailWhereTheWriterGaveUp)
{
    const GiveUpCase &param = GetParam();
    constexpr qint64 kGaveUpAt = 1500000;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("payload");
    const QByteArray bytes = pattern(2 * 1024 * 1024);
    Writer writer(path, bytes, 4, kGaveUpAt);
    GrowingFile file(path, writer.growth());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (int i = 0; i < 4; ++i)
        writer.letGo();
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    if (param.byCopy) {
        const TestSupport::LogCapture log;
        EXPECT_FALSE(FSHelper::stream2file(dir.filePath("copy"), stream, param.asked));
        // What came before the give-up is copied, as from a file cut there.
        EXPECT_EQ(TestSupport::readFile(dir.filePath("copy")), bytes.left(kGaveUpAt / 4096 * 4096));
    } else {
        QByteArray got(int(param.asked), '\0');
        EXPECT_NE(stream.readRawData(got.data(), got.size()), got.size());
        EXPECT_NE(stream.status(), QDataStream::Ok);
    }
}

const GiveUpCase kGiveUpCases[] = {
    {"stream_read_across", 1600000, false},
    {"copy_across", 1600000, true},
    {"copy_of_all", 2 * 1024 * 1024, true},
};

INSTANTIATE_TEST_SUITE_P(GiveUp, GiveUpTest, testing::ValuesIn(kGiveUpCases),
                         [](const testing::TestParamInfo<GiveUpCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
