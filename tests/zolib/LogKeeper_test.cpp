// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log keeper: every record in the file once, whole and in order, however the keeper is treated.
#include "LogFile.h"
#include "LogKeeper.h"
#include "TestSupport.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TestSupport::readFile;

/// Record `i` of a run: lengths from a few bytes to beyond a page.
QByteArray record(int i, int longest)
{
    return "record " + QByteArray::number(i) + ' ' + QByteArray((i * 37) % longest, 'x') + '\n';
}

/// The number of write calls a process has made so far, from /proc; -1 when unknown.
qint64 writeCalls(pid_t pid)
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/io").arg(pid)).split('\n')) {
        if (line.startsWith("syscw: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

pid_t g_runPid = 0;

/// The system's calls, but the keeper's first large write puts half its bytes in the file
/// and the keeper dies there, as a kill in the middle of a write leaves it.
SysCalls::Table dyingInAWrite()
{
    SysCalls::Table table = SysCalls::system();
    table.write = [](int fd, const void *data, size_t size) -> ssize_t {
        if (::getpid() != g_runPid && size > 2000) {
            SysCalls::system().write(fd, data, size / 2);
            ::raise(SIGKILL);
        }
        return SysCalls::system().write(fd, data, size);
    };
    return table;
}

class LogKeeperTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(m_dir)); }
    void TearDown() override { QDir(m_dir).removeRecursively(); }
    const QString m_dir = QStringLiteral("/tmp/log-keeper");
    const QString m_path = m_dir + QStringLiteral("/log.txt");
};

TEST_F(LogKeeperTest, EveryRecordOnceWholeAndInOrderWhateverHappensToTheKeeper)
{
    struct Row
    {
        const char *name;
        qint64 ring;
        int longest;
        /// Done to the keeper after a third of the records.
        std::function<void(pid_t)> meddle;
        SysCalls::Table table = SysCalls::system();
    };
    g_runPid = ::getpid();
    const std::vector<Row> rows = {
        {"plenty of room", LogKeeper::kRing, 300, nullptr},
        // The run waits for room, records wrap round the ring's end, and those larger than
        // a quarter of it are written by the run itself.
        {"a small ring", 8192, 3000, nullptr},
        {"stop signals sent to the keeper", 8192, 300,
         [](pid_t keeper) {
             for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1})
                 ::kill(keeper, signal);
         }},
        {"the keeper killed", 8192, 300, [](pid_t keeper) { ::kill(keeper, SIGKILL); }},
        {"the keeper stopped, then killed", 8192, 300,
         [](pid_t keeper) {
             ::kill(keeper, SIGSTOP);
             ::usleep(20000);
             ::kill(keeper, SIGKILL);
         }},
        {"the keeper killed in the middle of a write", 8192, 300, nullptr, dyingInAWrite()},
    };
    const int count = 6000;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(m_path);
        QByteArray expected;
        {
            LogFile file(row.table);
            file.restart(m_path);
            ASSERT_TRUE(file.append("first\n"));
            expected += "first\n";
            LogKeeper keeper(file, row.ring);
            ASSERT_TRUE(keeper.start());
            const pid_t pid = keeper.pid();
            for (int i = 0; i < count; ++i) {
                const QByteArray line = record(i, row.longest);
                expected += line;
                if (!keeper.push(line.constData(), line.size())) {
                    ASSERT_TRUE(file.append(line));
                }
                if (i == count / 3 && row.meddle)
                    row.meddle(pid);
                // While the records come, the file holds them in order, with nothing
                // between them (the last may be on its way, its first pages written).
                if (i % 1000 == 999) {
                    ASSERT_TRUE(expected.startsWith(readFile(m_path)));
                }
            }
            keeper.finish();
            EXPECT_FALSE(keeper.running());
            // finish() waited for the keeper: nothing of it is left.
            EXPECT_NE(::kill(pid, 0), 0);
        }
        const QByteArray log = readFile(m_path);
        EXPECT_FALSE(log.contains('\0'));
        ASSERT_EQ(log.size(), expected.size());
        EXPECT_TRUE(log == expected);
    }
}

TEST_F(LogKeeperTest, TheRunMakesNoCallPerRecordAndTheKeeperFewWrites)
{
    LogFile file;
    file.restart(m_path);
    ASSERT_TRUE(file.append("first\n"));
    LogKeeper keeper(file);
    ASSERT_TRUE(keeper.start());
    const qint64 before = writeCalls(::getpid());
    const int count = 20000;
    QByteArray expected = "first\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray line = record(i, 100);
        expected += line;
        ASSERT_TRUE(keeper.push(line.constData(), line.size()));
    }
    keeper.drain();
    EXPECT_EQ(readFile(m_path), expected);
    // The run itself wrote no record: a byte through the pipe at most, to wake the keeper
    // after each quarter of the ring (or of its places for records), and one to drain it.
    EXPECT_LE(writeCalls(::getpid()) - before,
              count / (LogKeeper::kSlots / 4) + expected.size() / (LogKeeper::kRing / 4) + 2);
    const qint64 keeperWrites = writeCalls(keeper.pid());
    ASSERT_GE(keeperWrites, 1);
    EXPECT_LT(keeperWrites, count / 10);
    keeper.finish();
}

TEST_F(LogKeeperTest, ANearlyFullDiskKeepsEveryRecordThatFitsWhole)
{
    TestSupport::SmallTmpfs tmpfs(m_dir, "size=64k");
    ASSERT_TRUE(tmpfs.ok());
    // What the rest of the run frees later, making room again.
    const QString filler = m_dir + QStringLiteral("/filler");
    ASSERT_TRUE(TestSupport::writeFile(filler, QByteArray(16384, 'f')));
    QByteArray all;
    const QByteArray last = "after room came back\n";
    {
        LogFile file;
        file.restart(m_path);
        ASSERT_TRUE(file.append("first\n"));
        all += "first\n";
        LogKeeper keeper(file, 16384);
        ASSERT_TRUE(keeper.start());
        for (int i = 0; i < 3000; ++i) {
            const QByteArray line = record(i, 200);
            all += line;
            if (!keeper.push(line.constData(), line.size()))
                file.append(line);
        }
        keeper.drain();
        ASSERT_TRUE(QFile::remove(filler));
        ASSERT_TRUE(keeper.push(last.constData(), last.size()));
        keeper.finish();
    }
    QByteArray kept = readFile(m_path);
    ASSERT_TRUE(kept.endsWith(last)) << kept.right(100).constData();
    kept.chop(last.size());
    // The disk was full long before the end, and what it holds is records of the run,
    // each whole, in their order, from the first on.
    EXPECT_LT(kept.size(), all.size());
    EXPECT_TRUE(kept.startsWith("first\nrecord 0 "));
    EXPECT_TRUE(kept.endsWith('\n'));
    const QList<QByteArray> records = all.split('\n');
    qsizetype next = 0;
    for (const QByteArray &line : kept.split('\n')) {
        while (next < records.size() && records[next] != line)
            ++next;
        ASSERT_LT(next, records.size()) << "not a record, or out of order: " << line.constData();
        ++next;
    }
}

} // namespace
