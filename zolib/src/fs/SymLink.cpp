// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// readlink, symlink, lstat and fchmodat, each once, through the table in force.
#include "SymLink.h"

#include "platform/SysCalls.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool status(const QString &path, struct stat &st)
{
    return SysCalls::get().lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

std::optional<QByteArray> SymLink::target(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // A target longer than the buffer comes back cut; the buffer grows until it fits.
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n =
            SysCalls::get().readlink(name.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return std::nullopt;
        if (n < buffer.size())
            return buffer.left(n);
        if (buffer.size() > (1 << 20))
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool SymLink::create(const QByteArray &target, const QString &path)
{
    return SysCalls::get().symlink(target.constData(), QFile::encodeName(path).constData()) == 0;
}

int SymLink::mode(const QString &path)
{
    struct stat st;
    return status(path, st) ? int(st.st_mode & 07777) : -1;
}

bool SymLink::isLink(const QString &path)
{
    struct stat st;
    return status(path, st) && S_ISLNK(st.st_mode);
}

bool SymLink::setMode(const QString &path, int mode)
{
    struct stat st;
    if (!status(path, st))
        return false;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    return SysCalls::get().fchmodat(AT_FDCWD, QFile::encodeName(path).constData(),
                                    mode_t(mode & 07777), 0) == 0;
}
