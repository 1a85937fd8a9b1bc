// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The one walk over a folder on disk: pre-order, with a step into and a step out of each entry.
#pragma once

#include <QDir>
#include <QFileInfoList>
#include <QString>

#include <vector>

/**
 * Visits the entries below a folder, each folder's entries listed with the
 * given filters and order, and stops at each entry twice: on the way in and,
 * once whatever is below it is done, on the way out (a folder is removed, or
 * completed, only then). The walk goes into an entry only when told to on
 * the way in, so the caller decides what counts as a folder to follow, and a
 * link is never followed unless it says so.
 *
 * This walk cannot be the one over a tree of nodes: a folder's entries exist
 * only once listed, and each open folder's listing is held until the walk
 * leaves it. The walk never recurses; it holds the listings of the folders
 * from the start down to the current entry, and nothing else.
 */
class DirWalker
{
public:
    DirWalker(const QString &folder, QDir::Filters filters, QDir::SortFlags sort = QDir::NoSort);

    /// Moves to the next step; false when the walk is over.
    bool next();

    const QFileInfo &entry() const;
    /// True on the way into entry(), false on the way out of it.
    bool entering() const { return m_entering; }
    /// 0 for the entries of the start folder, 1 for theirs, and so on.
    int depth() const { return int(m_levels.size()) - 1; }
    /// On the way into entry(): its entries come next, before its way out.
    void descend() { m_descend = true; }

private:
    struct Level
    {
        QFileInfoList entries;
        qsizetype index = -1;
    };

    void list(const QString &folder);
    bool advance();

    QString m_start;
    QDir::Filters m_filters;
    QDir::SortFlags m_sort;
    std::vector<Level> m_levels;
    bool m_begun = false;
    bool m_entering = false;
    bool m_descend = false;
};
