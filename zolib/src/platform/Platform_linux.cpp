// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The Linux side of the platform layer: /proc, sysfs and the reboot call.
#include "platform/Platform.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <string>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString readLink(const char *path)
{
    // readlink does not say how long the target is: grow until it fits.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path, buffer.data(), buffer.size());
        if (n < 0)
            return QString();
        if (static_cast<size_t>(n) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), static_cast<qsizetype>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

QString readSysfsLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray line = file.readAll();
    while (line.endsWith('\n'))
        line.chop(1);
    return QFile::decodeName(line);
}

QString loopBackingFile(unsigned int maj, unsigned int min)
{
    const QString device = QStringLiteral("/sys/dev/block/%1:%2").arg(maj).arg(min);
    QString backing = readSysfsLine(device + QStringLiteral("/loop/backing_file"));
    if (!backing.isEmpty())
        return backing;
    // A partition of a loop device: its parent device carries the loop data.
    return readSysfsLine(device + QStringLiteral("/../loop/backing_file"));
}

} // namespace

namespace Platform {

QString executablePath()
{
    return readLink("/proc/self/exe");
}

QString diskImageBehind(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return loopBackingFile(major(status.st_dev), minor(status.st_dev));
}

bool reboot()
{
    return ::reboot(RB_AUTOBOOT) != -1;
}

bool isMountedNoExec(const QString &path)
{
    struct statvfs status;
    if (::statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return (status.f_flag & ST_NOEXEC) != 0;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace Platform
