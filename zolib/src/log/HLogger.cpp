// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log file handler: one record per message, each whole.
#include "HLogger.h"

#include "LogFile.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QTime>

#include <cstdlib>
#include <mutex>

QString HLogger::logFilePath;
QtMessageHandler HLogger::oriHandler = nullptr;

namespace {

// The log stays open between records: an installation writes a record for
// every file it touches, and reopening per record cost more than the
// extraction itself on trees of many small files. Records go whole into the
// file (see LogFile), so it is complete up to the last record even when the
// process dies.
// Never destroyed: the toolkit may still report while the process ends.
LogFile &g_log = *new LogFile;
// Qt may report from any thread; records must not be interleaved.
QBasicMutex g_lock;
// Set once the exit handlers have cut the file: what comes later is written plainly.
bool g_exiting = false;

void closeLog()
{
    const std::lock_guard<QBasicMutex> hold(g_lock);
    g_log.close();
}

void closeLogAtExit()
{
    const std::lock_guard<QBasicMutex> hold(g_lock);
    g_log.close();
    g_exiting = true;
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
    closeLog();
    logFilePath = QStringLiteral("/tmp/") + name;
    // A run that returns from main or calls exit() leaves no zero bytes after its records.
    static const bool cutAtExit = std::atexit(closeLogAtExit) == 0;
    Q_UNUSED(cutAtExit);
    // Removing a link removes the link itself, never what it points to.
    QFile::remove(logFilePath);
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

void HLogger::msg_out(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray text = message.toUtf8();
    {
        const std::lock_guard<QBasicMutex> hold(g_lock);
        if (!g_log.isOpen() &&
            !g_log.open(logFilePath, g_exiting ? LogFile::Output::Writes : LogFile::Output::Mapped))
            return;
        QByteArray record = timeOfDay();
        record += label(type);
        record += text;
        record += '\n';
        g_log.append(record);
    }
    if (type == QtFatalMsg) {
        closeLog();
        std::abort();
    }
}
