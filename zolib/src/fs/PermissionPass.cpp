// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The permission pass over a folder, through the system call table in force.
#include "PermissionPass.h"

#include "DirWalker.h"
#include "platform/SysCalls.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr mode_t kOpen = 0777;

mode_t wantedMode(mode_t mode)
{
    return S_ISDIR(mode) ? kOpen | (mode & (S_ISUID | S_ISGID)) : kOpen;
}

/// Changes the entry's mode unless it has it; true for a folder to go into.
bool open(const QByteArray &path, int statFlags)
{
    struct statx st;
    if (SysCalls::get().statx(AT_FDCWD, path.constData(), statFlags, STATX_TYPE | STATX_MODE,
                              &st) != 0)
        return false;
    const mode_t mode = st.stx_mode;
    if (S_ISLNK(mode))
        return false;
    const mode_t wanted = wantedMode(mode);
    // A link swapped in after the look must not have its target changed.
    if ((mode & 07777) != wanted)
        SysCalls::get().fchmodat(AT_FDCWD, path.constData(), wanted,
                                 statFlags & AT_SYMLINK_NOFOLLOW);
    return S_ISDIR(mode);
}

} // namespace

void PermissionPass::run(const QString &folder)
{
    // The folder given is taken as named, links included.
    if (!open(QFile::encodeName(folder), 0))
        return;
    DirWalker walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (walk.next()) {
        if (walk.entering() &&
            open(QFile::encodeName(walk.entry().filePath()), AT_SYMLINK_NOFOLLOW))
            walk.descend();
    }
}
