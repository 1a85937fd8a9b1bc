// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Folders' and links' times, by path and without following a link.
#include "TreeTimes.h"

#include "FSHelper.h"
#include "NTreeUtil.h"
#include "NTreeWalker.h"
#include "platform/SysCalls.h"

#include <QFile>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

TreeTimes::Outcome TreeTimes::set(const QString &path, const QDateTime &modified,
                                  const QDateTime &accessed)
{
    struct timespec times[2];
    if (!FSHelper::export_times(modified, accessed, times))
        return Outcome::NotRecorded;
    if (SysCalls::get().utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times,
                                  AT_SYMLINK_NOFOLLOW) != 0)
        return Outcome::Failed;
    return Outcome::Set;
}

QStringList TreeTimes::applyToFolders(const NTreeNode &root, const QString &folder)
{
    QStringList failed;
    // The path of the folder at each depth; the root folder's is `folder`.
    std::vector<QString> paths;
    ConstNTreeWalker walk(root);
    while (walk.next()) {
        const NTreeNode &node = walk.node();
        if (!node.info.is_dir)
            continue;
        const size_t depth = size_t(walk.depth());
        if (walk.entering()) {
            paths.resize(depth + 1);
            paths[depth] =
                depth == 0 ? folder : paths[depth - 1] + QLatin1Char('/') + node.info.name;
            continue;
        }
        // Left after everything below it: the deepest folders come first.
        if (depth == 0 || !NTreeUtil::is_plain_name(node.info.name))
            continue;
        if (set(paths[depth], node.info.last_modified, node.info.last_read) == Outcome::Failed)
            failed << paths[depth];
    }
    return failed;
}
