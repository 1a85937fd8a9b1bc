// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log file handler: one record per message, each in a single write.
#include "HLogger.h"

#include "platform/SysCalls.h"

#include <QDateTime>
#include <QFile>
#include <QTime>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

QString HLogger::logFilePath;
QtMessageHandler HLogger::oriHandler = nullptr;

namespace {

// The log stays open between records: an installation writes a record for
// every file it touches, and reopening per record cost more than the
// extraction itself on trees of many small files. Every record still goes out
// in one write() with nothing buffered here, so the file is complete up to the
// last record even when the process dies.
int g_logFd = -1;

// The system's own calls, whatever a test has put in force: a test that makes
// the Nth write fail means the files being installed, and the record of that
// failure must still reach the log.
const SysCalls::Table &sys()
{
    return SysCalls::system();
}

void closeLog()
{
    if (g_logFd >= 0)
        sys().close(g_logFd);
    g_logFd = -1;
}

// The log lives in a world-writable folder: never follow a link planted
// there, and lose the record rather than write somewhere else.
int openLog(const QString &filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
    int fd = sys().open(path.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = sys().open(path.constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // The umask must not make the log unreadable for support staff.
        if (fd >= 0)
            sys().fchmod(fd, 0644);
    }
    return fd;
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

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = sys().write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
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
    if (g_logFd < 0)
        g_logFd = openLog(logFilePath);
    if (g_logFd < 0)
        return;

    QByteArray record = timeOfDay();
    record += label(type);
    record += message.toUtf8();
    record += '\n';
    // One write per record keeps records whole.
    writeAll(g_logFd, record);

    if (type == QtFatalMsg)
        std::abort();
}
