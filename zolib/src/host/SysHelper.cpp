// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Operating-system chores: the application folder, free space, pauses, reboot.
#include "SysHelper.h"
#include "SysHelper_p.h"

#include "ZoError.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

#include <sys/statvfs.h>

int SysHelper::err = ZoOk;

namespace {

// Constant-initialised: callers may run before dynamic initialisation.
constexpr char kBundleSuffix[] = ".app";
constexpr qsizetype kBundleSuffixSize = sizeof kBundleSuffix - 1;

// Paths here are absolute and come from the system: plain string work, with
// no normalising that could change what they name.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isBundleName(const QString &name)
{
    return name.size() > kBundleSuffixSize &&
           name.endsWith(QLatin1String(kBundleSuffix), Qt::CaseInsensitive);
}

} // namespace

namespace SysHelperPrivate {

QString applicationDirOf(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return QString();
    const QString executable = QFileInfo(executablePath).isRelative()
                                   ? QFileInfo(executablePath).absoluteFilePath()
                                   : executablePath;
    const QString executableDir = folderOf(executable);
    // Any executable name is accepted in Contents/MacOS: a bundle renamed by
    // its user keeps the executable it was built with.
    if (nameOf(executableDir) == QLatin1String("MacOS")) {
        const QString contents = folderOf(executableDir);
        if (nameOf(contents) == QLatin1String("Contents")) {
            const QString bundle = folderOf(contents);
            if (isBundleName(nameOf(bundle)))
                return folderOf(bundle);
        }
    }
    return executableDir;
}

bool isBundle(const QString &dirPath)
{
    const QFileInfo info(dirPath);
    if (!info.isDir())
        return false;
    // The name counts where a link points, and a trailing "/" must not hide it.
    const QString name = QFileInfo(info.canonicalFilePath()).fileName();
    if (!isBundleName(name))
        return false;
    const QString executable = info.absoluteFilePath() + QLatin1String("/Contents/MacOS/") +
                               name.chopped(kBundleSuffixSize);
    return QFileInfo(executable).isFile();
}

} // namespace SysHelperPrivate

QString SysHelper::get_application_dir_path()
{
    return SysHelperPrivate::applicationDirOf(Platform::executablePath());
}

quint64 SysHelper::get_disk_free_space(const QString &path)
{
    struct statvfs status;
    if (SysCalls::get().statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // f_bavail counts fragments of f_frsize bytes; f_bsize is the preferred
    // transfer size, which on some file systems is many times larger.
    const quint64 unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
    quint64 bytes = 0;
    if (__builtin_mul_overflow(quint64(status.f_bavail), unit, &bytes))
        return std::numeric_limits<quint64>::max();
    return bytes;
}

void SysHelper::sleep(unsigned long milliseconds)
{
    Platform::sleep(milliseconds);
}

bool SysHelper::reboot()
{
    return Platform::reboot();
}

bool SysHelper::is_executable_file(const QString &path)
{
    return QFileInfo(path).isFile() || SysHelperPrivate::isBundle(path);
}

bool SysHelper::exit_os(unsigned int code)
{
    Q_UNUSED(code);
    return false;
}
