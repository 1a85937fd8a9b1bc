// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log file handler: one record per message, each whole.
#include "HLogger.h"

#include "LogFile.h"
#include "LogKeeper.h"

#include <QDateTime>
#include <QMutex>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

QString HLogger::logFilePath;
QtMessageHandler HLogger::oriHandler = nullptr;

namespace {

// The log stays open between records: an installation writes a record for
// every file it touches, and reopening per record cost more than the
// extraction itself on trees of many small files. The first record is written
// here; the others go to a keeper process (LogKeeper), which appends them
// whole and outlives the process, so the file is complete up to the last
// record even when the process dies. Where no keeper runs, each record goes
// out whole with one write (LogFile).
// Never destroyed: the toolkit may still report while the process ends.
LogFile &g_log = *new LogFile;
LogKeeper *g_keeper = nullptr;
// Qt may report from any thread; records must not be interleaved.
QBasicMutex g_lock;

// Under g_lock.
void endKeeper()
{
    if (g_keeper)
        g_keeper->finish();
}

void closeLog()
{
    const std::lock_guard<QBasicMutex> hold(g_lock);
    endKeeper();
    delete g_keeper;
    g_keeper = nullptr;
    g_log.close();
}

// A run that ends by returning from main or by exit() has its log complete when its end is
// seen; records after this are written directly.
void endKeeperAtExit()
{
    const std::lock_guard<QBasicMutex> hold(g_lock);
    endKeeper();
}

// Under g_lock, once the first record made the file.
void startKeeper()
{
    static bool atExitSet = false;
    auto keeper = std::make_unique<LogKeeper>(g_log);
    if (!keeper->start())
        return;
    g_keeper = keeper.release();
    if (!atExitSet)
        atExitSet = std::atexit(&endKeeperAtExit) == 0;
}

// Someone made a file at the log's path between its removal and its creation:
// a root run must not write into it, and whoever looks there for this run's
// log must learn why it is not there.
void sayNoLog(const QString &path)
{
    std::fputs((QString::fromLocal8Bit(program_invocation_short_name) +
                QStringLiteral(": no log: someone else made %1 after this run had removed the "
                               "old log; it is left alone and this run writes no log\n")
                    .arg(path))
                   .toLocal8Bit()
                   .constData(),
               stderr);
    std::fflush(stderr);
}

// The local time of day as HH:MM:SS. Working it out means asking the C
// library for the local time, which looks at the time-zone file each time:
// reuse the text while the second has not changed.
QByteArray timeOfDay()
{
    static qint64 lastSecond = -1;
    static QByteArray lastText;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != lastSecond) {
        lastText = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLatin1();
        lastSecond = now;
    }
    return lastText;
}

} // namespace

const char *HLogger::label(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return " Debug: ";
    case QtWarningMsg:
        return " Warning: ";
    case QtCriticalMsg:
        return " Critical: ";
    case QtFatalMsg:
        return " Fatal: ";
    case QtInfoMsg:
        return " Info: ";
    }
    return " Debug: ";
}

void HLogger::start(const QString &name)
{
    stop();
    logFilePath = QStringLiteral("/tmp/") + name;
    {
        const std::lock_guard<QBasicMutex> hold(g_lock);
        // Removing a link removes the link itself, never what it points to.
        g_log.restart(logFilePath);
    }
    oriHandler = qInstallMessageHandler(&HLogger::msg_out);
}

void HLogger::stop()
{
    if (oriHandler) {
        qInstallMessageHandler(oriHandler);
        oriHandler = nullptr;
    }
    closeLog();
}

void HLogger::flush()
{
    const std::lock_guard<QBasicMutex> hold(g_lock);
    if (g_keeper)
        g_keeper->drain();
}

bool HLogger::logRefused()
{
    const std::lock_guard<QBasicMutex> hold(g_lock);
    return g_log.refusal() != LogFile::Refusal::None;
}

void HLogger::msg_out(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    {
        const std::lock_guard<QBasicMutex> hold(g_lock);
        if (g_log.refusal() == LogFile::Refusal::None) {
            QByteArray record = timeOfDay();
            record += label(type);
            record += message.toUtf8();
            record += '\n';
            if (!g_keeper || !g_keeper->push(record.constData(), record.size())) {
                const bool first = !g_log.isOpen();
                g_log.append(record);
                if (first && !g_keeper && g_log.isOpen())
                    startKeeper();
            }
            if (g_log.refusal() == LogFile::Refusal::MadeByAnother)
                sayNoLog(logFilePath);
        }
    }
    if (type == QtFatalMsg) {
        closeLog();
        std::abort();
    }
}
