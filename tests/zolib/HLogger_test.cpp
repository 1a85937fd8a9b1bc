// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log record format, message assembly and the log file's safety.
#include "HLogger.h"
#include "LogFile.h"
#include "LogMessage.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::readFile;

namespace {

const QString kLog = QStringLiteral("/tmp/__kplog.txt");

class HLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { HLogger::start(QStringLiteral("__kplog.txt")); }
    void TearDown() override { HLogger::stop(); }

    /// The records so far: a running log ends in zero bytes up to the end of its window.
    QStringList records() const
    {
        QByteArray bytes = readFile(kLog);
        const qsizetype end = bytes.indexOf('\0');
        if (end >= 0)
            bytes.truncate(end);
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
    QFile::remove(kLog);
    logWarning() << "the run goes on";
    EXPECT_EQ(records().size(), 1);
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
    // Enough records for many windows of the mapping.
    const int count = int(3 * LogFile::kWindow / 90);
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
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        QByteArray log = readFile(kLog);
        if (row.end == End::Killed) {
            ASSERT_TRUE(WIFSIGNALED(status));
            // The zero bytes of the last window stay: nothing was left to cut them.
            const qsizetype records = log.indexOf('\0');
            ASSERT_GE(records, 0);
            EXPECT_LE(log.size() - records, LogFile::kWindow);
            EXPECT_EQ(log.mid(records).count('\0'), log.size() - records);
            log.truncate(records);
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
    // Room for several windows and then none; room for less than one window.
    for (const Row &row : {Row{"full after a few windows", "size=256k"},
                           Row{"full before the first window", "size=16k"}}) {
        SCOPED_TRACE(row.name);
        TestSupport::SmallTmpfs tmpfs(dir, row.size);
        ASSERT_TRUE(tmpfs.ok());
        const QString path = dir + QStringLiteral("/log.txt");
        const QByteArray all = manyRecords(10000);
        {
            LogFile log;
            ASSERT_TRUE(log.open(path));
            bool lost = false;
            for (const QByteArray &line : all.split('\n')) {
                if (!line.isEmpty())
                    lost = !log.append(line + '\n') || lost;
            }
            EXPECT_TRUE(lost);
            EXPECT_FALSE(log.mapped());
        }
        const QByteArray kept = readFile(path);
        EXPECT_GT(kept.size(), 0);
        EXPECT_TRUE(all.startsWith(kept)) << kept.right(100).constData();
    }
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
