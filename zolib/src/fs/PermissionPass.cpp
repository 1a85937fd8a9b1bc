// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The permission pass over a folder, through the system call table in force.
#include "PermissionPass.h"

#include "DirWalker.h"
#include "platform/SysCalls.h"

#include <QFile>
#include <QFileInfo>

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

/// A plain file the caller vouches for; the listing tells the kind without a look.
bool vouchedFor(const QFileInfo &entry, qsizetype prefix, const QSet<QString> &alreadyOpen)
{
    return !alreadyOpen.isEmpty() && !entry.isSymLink() && entry.isFile() &&
           alreadyOpen.contains(entry.filePath().mid(prefix));
}

} // namespace

void PermissionPass::run(const QString &folder, const QSet<QString> &alreadyOpen)
{
    // The folder given is taken as named, links included.
    if (!open(QFile::encodeName(folder), 0))
        return;
    DirWalker walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Where the listing's paths leave the folder, as the walk's QDir spells it.
    const QString base = QDir(folder).path();
    const qsizetype prefix = base.endsWith(QLatin1Char('/')) ? base.size() : base.size() + 1;
    while (walk.next()) {
        if (!walk.entering() || vouchedFor(walk.entry(), prefix, alreadyOpen))
            continue;
        if (open(QFile::encodeName(walk.entry().filePath()), AT_SYMLINK_NOFOLLOW))
            walk.descend();
    }
}
