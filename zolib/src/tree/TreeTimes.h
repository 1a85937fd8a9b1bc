// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The recorded times of what the export does not time as it writes: folders and links.
#pragma once

#include <QDateTime>
#include <QStringList>

class NTreeNode;

/**
 * A file gets its times through the descriptor that wrote it. A folder's would be moved again
 * by every entry made in it, links and hard links included, so folders get theirs last of all,
 * the deepest first. Each is set by its path, never through a link (below a confined folder,
 * from the folder's handle): a link gets its own times, and a folder swapped for a link is not
 * followed to whatever it leads to.
 */
class TreeTimes
{
public:
    enum class Outcome
    {
        Set,
        /// Null, or beyond what the export sets on a file (1970 to 2106): nothing set, as for
        /// a file, but without a word, since packages have always carried such folder times.
        NotRecorded,
        Failed
    };

    /// The entry's own modification and access times, to the millisecond; errno set when it
    /// fails.
    static Outcome set(const QString &path, const QDateTime &modified, const QDateTime &accessed);
    /// Every folder of the tree written below `folder`, deepest first; a root folder is
    /// `folder` itself and keeps its times, as it keeps its mode. The folders whose times
    /// could not be set are returned.
    static QStringList applyToFolders(const NTreeNode &root, const QString &folder);

private:
    TreeTimes() = delete;
};
