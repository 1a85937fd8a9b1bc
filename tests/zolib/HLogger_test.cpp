// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log record format, message assembly and the log file's safety.
#include "HLogger.h"
#include "LogFile.h"
#include "LogMessage.h"
#include "TestSupport.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::readFile;

namespace {

const QString kLog = QStringLiteral("/tmp/__kplog.txt");

/// While it lives, processes that a child of this one leaves behind come back to this one,
/// so that a test can wait for the whole of a run (its log keeper included) to end.
class WholeRunWait
{
public:
    WholeRunWait() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
    ~WholeRunWait() { ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
    /// Waits for `child`; then for whatever it left behind. Its status, or -1.
    int wait(pid_t child)
    {
        int status = -1;
        if (::waitpid(child, &status, 0) != child)
            return -1;
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        return status;
    }
};

class HLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { HLogger::start(QStringLiteral("__kplog.txt")); }
    void TearDown() override { HLogger::stop(); }

    /// The records so far; a running log holds records only, never zero bytes.
    QStringList records() const
    {
        // The records handed over so far are all in the file, not some on their way.
        HLogger::flush();
        const QByteArray bytes = readFile(kLog);
        EXPECT_FALSE(bytes.contains('\0'));
        QString all = QString::fromUtf8(bytes);
        QStringList lines = all.split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

TEST(LogMessageTest, AssemblesItemsEachFollowedByOneSpace)
{
    struct Case
    {
        const char *name;
        QString expected;
        QString built;
    };
    auto build = [](auto fill) {
        TestSupport::LogCapture capture;
        {
            fill();
        }
        return capture.messages().empty() ? QString() : capture.messages().back().text;
    };
    const std::vector<Case> cases = {
        {"text", QStringLiteral("[Kiplo.exe] Enter main() "),
         build([] { logDebug() << "[Kiplo.exe] Enter main()"; })},
        {"quoted string unescaped",
         QStringLiteral("[FileRestore::storeFile] Failed to store the file \"/a/\"q\\b.txt\" "),
         build([] {
             logWarning() << "[FileRestore::storeFile] Failed to store the file"
                          << QStringLiteral("/a/\"q\\b.txt");
         })},
        {"bool", QStringLiteral("[Kiplo.exe] needRestore:  true "),
         build([] { logDebug() << "[Kiplo.exe] needRestore: " << true; })},
        {"integers", QStringLiteral("-5 4294967295 18446744073709551615 -9223372036854775808 "),
         build([] {
             logDebug() << -5 << 4294967295u << quint64(18446744073709551615ull)
                        << qint64(-9223372036854775807ll - 1);
         })},
        {"null string", QStringLiteral("\"\" "), build([] { logDebug() << QString(); })},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST_F(HLoggerTest, WritesTimeLabelMessageAndLineFeed)
{
    logDebug() << "[Kiplo.exe] Enter main()";
    logWarning() << "[X] bad" << QStringLiteral("p");
    logInfo() << "info";
    qt_message_output(QtCriticalMsg, QMessageLogContext(), QStringLiteral("crit"));
    qt_message_output(QtDebugMsg, QMessageLogContext(), QString());

    const QStringList lines = records();
    ASSERT_EQ(lines.size(), 5);
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d"));
    for (const QString &line : lines)
        EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(lines[0].mid(8), QStringLiteral(" Debug: [Kiplo.exe] Enter main() "));
    EXPECT_EQ(lines[1].mid(8), QStringLiteral(" Warning: [X] bad \"p\" "));
    EXPECT_EQ(lines[2].mid(8), QStringLiteral(" Info: info "));
    EXPECT_EQ(lines[3].mid(8), QStringLiteral(" Critical: crit"));
    EXPECT_EQ(lines[4].mid(8), QStringLiteral(" Debug: "));
    EXPECT_FALSE(readFile(kLog).contains('\r'));
}

TEST_F(HLoggerTest, MessageWithLineFeedContinuesWithoutTimeOrLabel)
{
    qt_message_output(QtWarningMsg, QMessageLogContext(), QStringLiteral("one\ntwo"));
    const QStringList lines = records();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].mid(8), QStringLiteral(" Warning: one"));
    EXPECT_EQ(lines[1], QStringLiteral("two"));
}

TEST_F(HLoggerTest, StartDeletesTheLogOfAnEarlierRun)
{
    logDebug() << "first run";
    HLogger::start(QStringLiteral("__kplog.txt"));
    logDebug() << "second run";
    const QStringList lines = records();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("second run ")));
}

TEST_F(HLoggerTest, NewLogFileHasMode0644WhateverTheUmask)
{
    const mode_t old = ::umask(077);
    logDebug() << "x";
    ::umask(old);
    EXPECT_EQ(TestSupport::modeOf(kLog), 0644u);
}

TEST_F(HLoggerTest, PlantedLinkIsNeverFollowed)
{
    const QString victim = QStringLiteral("/tmp/victim.txt");
    ASSERT_TRUE(TestSupport::writeFile(victim, "keep"));
    ASSERT_TRUE(QFile::link(victim, kLog));
    logWarning() << "must be lost";
    EXPECT_EQ(readFile(victim), QByteArray("keep"));
    // Once the path was found taken, the run writes no log at all, not even
    // into a file it could now make: the log of a run is whole or absent.
    QFile::remove(kLog);
    logWarning() << "the run goes on";
    EXPECT_FALSE(QFile::exists(kLog));
    EXPECT_TRUE(HLogger::logRefused());
}

/// `count` records of about a hundred bytes, each naming its number.
QByteArray manyRecords(int count)
{
    QByteArray all;
    for (int i = 0; i < count; ++i)
        all += QByteArray("record ") + QByteArray::number(i) + ' ' + QByteArray(80, 'x') + '\n';
    return all;
}

TEST(HLoggerEndTest, EveryRecordSurvivesEveryWayTheProcessEnds)
{
    // Enough records for a file of many pages.
    const int count = 5000;
    enum class End
    {
        Stop,
        Exit,
        Fatal,
        Killed
    };
    struct Row
    {
        const char *name;
        End end;
    };
    for (const Row &row : {Row{"stop", End::Stop}, Row{"exit", End::Exit},
                           Row{"fatal message", End::Fatal}, Row{"SIGKILL", End::Killed}}) {
        SCOPED_TRACE(row.name);
        QFile::remove(kLog);
        WholeRunWait whole;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HLogger::start(QStringLiteral("__kplog.txt"));
            for (int i = 0; i < count; ++i)
                logDebug() << "record" << i;
            switch (row.end) {
            case End::Stop:
                HLogger::stop();
                ::_exit(0);
            case End::Exit:
                std::exit(0);
            case End::Fatal:
                qFatal("the end");
            case End::Killed:
                ::raise(SIGKILL);
            }
            ::_exit(3);
        }
        // The log is complete once everything the run started has ended.
        const int status = whole.wait(child);
        ASSERT_NE(status, -1);
        const QByteArray log = readFile(kLog);
        if (row.end == End::Killed) {
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        EXPECT_FALSE(log.contains('\0'));
        const QList<QByteArray> lines = log.split('\n');
        const int written = count + (row.end == End::Fatal ? 1 : 0);
        ASSERT_EQ(lines.size(), written + 1);
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(lines[i].endsWith(" Debug: record " + QByteArray::number(i) + ' '))
                << lines[i].constData();
        }
        if (row.end == End::Fatal) {
            EXPECT_TRUE(lines[count].endsWith(" Fatal: the end"));
        }
    }
}

TEST(LogFileTest, AFullDiskLosesRecordsButNeverStopsTheProcess)
{
    const QString dir = QStringLiteral("/tmp/small-log");
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Row
    {
        const char *name;
        const char *size;
    };
    // Room for a few hundred records and then none; room for a few only.
    for (const Row &row :
         {Row{"full after a while", "size=256k"}, Row{"full almost at once", "size=16k"}}) {
        SCOPED_TRACE(row.name);
        TestSupport::SmallTmpfs tmpfs(dir, row.size);
        ASSERT_TRUE(tmpfs.ok());
        // What the rest of the run frees later, making room again.
        const QString filler = dir + QStringLiteral("/filler");
        ASSERT_TRUE(TestSupport::writeFile(filler, QByteArray(8192, 'f')));
        const QString path = dir + QStringLiteral("/log.txt");
        const QByteArray all = manyRecords(10000);
        const QByteArray last = "after room came back\n";
        {
            LogFile log;
            log.restart(path);
            bool lost = false;
            for (const QByteArray &line : all.split('\n')) {
                if (!line.isEmpty())
                    lost = !log.append(line + '\n') || lost;
            }
            EXPECT_TRUE(lost);
            ASSERT_TRUE(QFile::remove(filler));
            EXPECT_TRUE(log.append(last));
        }
        QByteArray kept = readFile(path);
        // A record the disk took only in part is cut off: the file never holds half a line.
        ASSERT_TRUE(kept.endsWith(last)) << kept.right(100).constData();
        kept.chop(last.size());
        EXPECT_GT(kept.size(), 0);
        EXPECT_TRUE(kept.endsWith('\n'));
        EXPECT_TRUE(all.startsWith(kept)) << kept.right(100).constData();
    }
}

// A wrapper table around the calls in force, counting what the log asks of the
// system and planting things at the log's path at chosen moments. Plain
// function pointers cannot capture, hence the state at file scope.
struct SysSpy
{
    int writes = 0;
    int opens = 0;
    int others = 0;
    /// Room taken ahead of the records.
    int reserves = 0;
    /// What is done to the path right after the removal, or just before the creation.
    std::function<void()> afterUnlink;
    std::function<void()> beforeCreate;
    /// The removal fails with EPERM and removes nothing.
    bool unlinkRefused = false;
};
SysSpy g_spy;

SysCalls::Table spyTable()
{
    SysCalls::Table t = SysCalls::get();
    t.write = [](int fd, const void *data, size_t size) {
        ++g_spy.writes;
        return SysCalls::get().write(fd, data, size);
    };
    t.open = [](const char *path, int flags, mode_t mode) {
        ++g_spy.opens;
        if ((flags & O_CREAT) && g_spy.beforeCreate)
            g_spy.beforeCreate();
        return SysCalls::get().open(path, flags, mode);
    };
    t.unlink = [](const char *path) {
        if (g_spy.unlinkRefused) {
            errno = EPERM;
            return -1;
        }
        const int result = SysCalls::get().unlink(path);
        if (g_spy.afterUnlink)
            g_spy.afterUnlink();
        return result;
    };
    t.fstat = [](int fd, struct stat *st) {
        ++g_spy.others;
        return SysCalls::get().fstat(fd, st);
    };
    t.ftruncate = [](int fd, off_t length) {
        ++g_spy.others;
        return SysCalls::get().ftruncate(fd, length);
    };
    t.fsync = [](int fd) {
        ++g_spy.others;
        return SysCalls::get().fsync(fd);
    };
    t.fallocate = [](int fd, int mode, off_t offset, off_t length) {
        ++g_spy.reserves;
        return SysCalls::get().fallocate(fd, mode, offset, length);
    };
    return t;
}

class LogFileSpyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_spy = SysSpy();
        QFile::remove(m_path);
    }
    void TearDown() override
    {
        g_spy = SysSpy();
        QFile::remove(m_path);
    }
    const QString m_path = QStringLiteral("/tmp/spied-log.txt");
    const SysCalls::Table m_table = spyTable();
};

TEST_F(LogFileSpyTest, EachRecordIsOneWriteAndNothingElse)
{
    struct Row
    {
        const char *name;
        int size;
    };
    // A record beyond a page goes out whole with its one write all the same.
    for (const Row &row :
         {Row{"short", 40}, Row{"one page and more", 5000}, Row{"many pages", 70000}}) {
        SCOPED_TRACE(row.name);
        LogFile log(m_table);
        log.restart(m_path);
        QByteArray expected;
        const int count = 300;
        for (int i = 0; i < count; ++i) {
            const QByteArray record =
                QByteArray::number(i) + ' ' + QByteArray(row.size, 'r') + '\n';
            expected += record;
            const SysSpy before = g_spy;
            ASSERT_TRUE(log.append(record));
            EXPECT_EQ(g_spy.writes - before.writes, 1);
            EXPECT_EQ(g_spy.others - before.others, 0);
            // Only the first record makes the file.
            EXPECT_EQ(g_spy.opens - before.opens, i == 0 ? 1 : 0);
            EXPECT_LE(g_spy.reserves - before.reserves, 1);
        }
        log.close();
        EXPECT_EQ(readFile(m_path), expected);
        // Room is taken 64 KiB at a time from the end of the records, or a record's worth
        // where one is larger: a window holds whole records until the next is taken.
        const qint64 window = 64 * 1024;
        const qint64 record = row.size + 32;
        EXPECT_LE(g_spy.reserves,
                  record > window ? count : expected.size() / (window - record) + 1);
        g_spy.reserves = 0;
    }
}

/// A fifo planted at a path with a reader held open: a writer that opened it
/// would not block but leave its bytes there to be found.
class PlantedFifo
{
public:
    ~PlantedFifo() { closeReader(); }
    void make(const QByteArray &path)
    {
        closeReader();
        ::mkfifo(path.constData(), 0666);
        m_reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    }
    /// Still a fifo, and nothing was written into it.
    bool untouched(const QByteArray &path) const
    {
        struct stat st;
        char byte;
        return m_reader >= 0 && ::lstat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode) &&
               ::read(m_reader, &byte, 1) <= 0;
    }

private:
    void closeReader()
    {
        if (m_reader >= 0)
            ::close(m_reader);
        m_reader = -1;
    }
    int m_reader = -1;
};

TEST_F(LogFileSpyTest, WhatIsAtThePathWhenTheLogIsMadeIsNeverWritten)
{
    const QString victim = QStringLiteral("/tmp/spied-victim.txt");
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray victimPath = QFile::encodeName(victim);
    PlantedFifo fifo;
    struct Plant
    {
        const char *name;
        std::function<void()> make;
        /// True when what was planted is still there, as it was.
        std::function<bool()> intact;
    };
    const std::vector<Plant> plants = {
        {"file writable by all",
         [&] {
             TestSupport::writeFile(m_path, "planted\n");
             ::chmod(path.constData(), 0666);
         },
         [&] { return readFile(m_path) == "planted\n"; }},
        {"link to a root file", [&] { ::symlink(victimPath.constData(), path.constData()); },
         [&] { return QFileInfo(m_path).isSymLink() && readFile(victim) == "keep\n"; }},
        {"dangling link", [&] { ::symlink("/tmp/spied-nowhere", path.constData()); },
         [&] {
             return QFileInfo(m_path).isSymLink() &&
                    !QFile::exists(QStringLiteral("/tmp/spied-nowhere"));
         }},
        {"fifo", [&] { fifo.make(path); }, [&] { return fifo.untouched(path); }},
    };
    enum class When
    {
        AfterRemoval,
        BeforeCreation,
        OldLogKept
    };
    for (const Plant &plant : plants) {
        for (When when : {When::AfterRemoval, When::BeforeCreation, When::OldLogKept}) {
            SCOPED_TRACE(std::string(plant.name) + (when == When::AfterRemoval ? ", after removal"
                                                    : when == When::BeforeCreation
                                                        ? ", before creation"
                                                        : ", kept from before"));
            g_spy = SysSpy();
            QFile::remove(m_path);
            ASSERT_TRUE(TestSupport::writeFile(victim, "keep\n"));
            bool once = false;
            if (when == When::OldLogKept) {
                plant.make();
                g_spy.unlinkRefused = true;
            } else if (when == When::AfterRemoval) {
                g_spy.afterUnlink = plant.make;
            } else {
                g_spy.beforeCreate = [&] {
                    if (!once)
                        plant.make();
                    once = true;
                };
            }
            {
                LogFile log(m_table);
                log.restart(m_path);
                EXPECT_EQ(log.refusal(), LogFile::Refusal::None);
                EXPECT_FALSE(log.append("first\n"));
                EXPECT_EQ(log.refusal(), when == When::OldLogKept
                                             ? LogFile::Refusal::OldLogKept
                                             : LogFile::Refusal::MadeByAnother);
                // Found taken once, the path is never tried again in this run.
                const int opens = g_spy.opens;
                EXPECT_FALSE(log.append("second\n"));
                EXPECT_EQ(g_spy.opens, opens);
                EXPECT_EQ(g_spy.writes, 0);
            }
            EXPECT_TRUE(plant.intact());
            EXPECT_EQ(readFile(victim), "keep\n");
        }
    }
    QFile::remove(m_path);
    QFile::remove(victim);
}

TEST_F(LogFileSpyTest, ATransientFailureToMakeTheFileIsTriedAgain)
{
    // /tmp refusing for a moment (no inode left, say) loses that record only.
    int failures = 1;
    static int *left = nullptr;
    left = &failures;
    SysCalls::Table t = m_table;
    t.open = [](const char *path, int flags, mode_t mode) {
        if (*left > 0) {
            --*left;
            errno = ENOSPC;
            return -1;
        }
        return SysCalls::get().open(path, flags, mode);
    };
    LogFile log(t);
    log.restart(m_path);
    EXPECT_FALSE(log.append("lost\n"));
    EXPECT_EQ(log.refusal(), LogFile::Refusal::None);
    EXPECT_TRUE(log.append("kept\n"));
    log.close();
    EXPECT_EQ(readFile(m_path), "kept\n");
    EXPECT_EQ(TestSupport::modeOf(m_path), 0644u);
}

/// Runs `body` in a child whose standard error goes to `errFile`; its wait status.
int inChild(const QString &errFile, const std::function<void()> &body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd =
            ::open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) < 0)
            ::_exit(90);
        body();
        ::_exit(0);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

TEST(HLoggerPlantTest, AFileMadeAfterTheRemovalIsLeftAloneAndSaidOnce)
{
    const QString err = QStringLiteral("/tmp/plant-stderr.txt");
    struct Row
    {
        const char *name;
        std::function<void()> plant;
        std::function<bool()> intact;
    };
    const QByteArray log = QFile::encodeName(kLog);
    PlantedFifo fifo;
    const std::vector<Row> rows = {
        {"file writable by all",
         [&] {
             TestSupport::writeFile(kLog, "planted\n");
             ::chmod(log.constData(), 0666);
         },
         [&] { return readFile(kLog) == "planted\n"; }},
        {"fifo", [&] { fifo.make(log); }, [&] { return fifo.untouched(log); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(kLog);
        const int status = inChild(err, [&] {
            HLogger::start(QStringLiteral("__kplog.txt"));
            row.plant();
            for (int i = 0; i < 3; ++i)
                logWarning() << "record" << i;
            // The run goes on and knows it has no log; a fifo's reader lives here only.
            ::_exit(!HLogger::logRefused() ? 1 : !row.intact() ? 4 : 0);
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no refusal, 4: written into";
        const QByteArray said = readFile(err);
        EXPECT_EQ(said.count('\n'), 1) << said.constData();
        EXPECT_TRUE(said.contains(": no log: someone else made /tmp/__kplog.txt"))
            << said.constData();
        QFile::remove(kLog);
    }
    QFile::remove(err);
}

TEST(HLoggerOutsideTest, CuttingTheLogShortNeverStopsTheRunNorLeavesZeros)
{
    struct Row
    {
        const char *name;
        bool toHalf;
    };
    for (const Row &row : {Row{"emptied", false}, Row{"cut in half", true}}) {
        SCOPED_TRACE(row.name);
        QFile::remove(kLog);
        const int status = inChild(QStringLiteral("/dev/null"), [&] {
            HLogger::start(QStringLiteral("__kplog.txt"));
            const QByteArray log = QFile::encodeName(kLog);
            for (int round = 0; round < 4; ++round) {
                for (int i = 0; i < 500; ++i)
                    logDebug() << "round" << round << "record" << i;
                // Cut when the file holds every record so far, not while the last are on
                // their way to it.
                HLogger::flush();
                struct stat st;
                if (::stat(log.constData(), &st) != 0 ||
                    ::truncate(log.constData(), row.toHalf ? st.st_size / 2 : 0) != 0)
                    ::_exit(2);
            }
            logDebug() << "the last record";
            HLogger::stop();
        });
        // A mapping of the file would have ended the process with SIGBUS here.
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const QByteArray log = readFile(kLog);
        EXPECT_FALSE(log.contains('\0'));
        EXPECT_TRUE(log.endsWith(" Debug: the last record \n")) << log.right(100).constData();
        if (!row.toHalf) {
            EXPECT_EQ(log.count('\n'), 1);
        }
    }
    QFile::remove(kLog);
}

TEST(HLoggerEndTest, ALogReadDuringTheRunOrAfterKillHoldsRecordsOnly)
{
    QFile::remove(kLog);
    WholeRunWait whole;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HLogger::start(QStringLiteral("__kplog.txt"));
        // Records of several lengths, so that some cross a page of the file.
        for (qint64 i = 0;; ++i)
            logDebug() << "record" << i << QByteArray(int(i % 7) * 300, 'x').constData();
    }
    // Read while it runs, until the file is well past its first pages.
    int reads = 0;
    QByteArray seen;
    for (int i = 0; i < 20000 && (reads < 50 || seen.size() < 2 * 1024 * 1024); ++i) {
        seen = readFile(kLog);
        if (seen.isEmpty()) {
            ::usleep(1000);
            continue;
        }
        ++reads;
        ASSERT_FALSE(seen.contains('\0')) << "read " << reads << " of " << seen.size() << " bytes";
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const int status = whole.wait(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const QByteArray log = readFile(kLog);
    EXPECT_GE(log.size(), seen.size());
    EXPECT_FALSE(log.contains('\0'));
    QList<QByteArray> lines = log.split('\n');
    // The kernel ends a killed process's write only between two pages of the
    // file: the one record that can be cut is the last, and only there.
    const QByteArray cut = lines.takeLast();
    if (!cut.isEmpty()) {
        EXPECT_EQ(log.size() % ::sysconf(_SC_PAGESIZE), 0) << log.size();
    }
    // Every record whole and in order.
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    auto body = [](qint64 i) {
        return " Debug: record " + QByteArray::number(i) + ' ' + QByteArray(int(i % 7) * 300, 'x') +
               ' ';
    };
    qint64 i = 0;
    for (const QByteArray &line : std::as_const(lines)) {
        ASSERT_TRUE(time.match(QString::fromLatin1(line.left(8))).hasMatch())
            << line.left(100).constData();
        ASSERT_EQ(line.mid(8), body(i)) << line.left(100).constData();
        ++i;
    }
    EXPECT_TRUE(body(i).startsWith(cut.mid(8))) << cut.left(100).constData();
    QFile::remove(kLog);
}

TEST(HLoggerStopTest, StopPutsTheEarlierHandlerBack)
{
    QFile::remove(kLog);
    TestSupport::LogCapture capture;
    HLogger::start(QStringLiteral("__kplog.txt"));
    logDebug() << "to file";
    HLogger::stop();
    logDebug() << "to capture";
    EXPECT_TRUE(readFile(kLog).endsWith("to file \n"));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].text, QStringLiteral("to capture "));
}

} // namespace
