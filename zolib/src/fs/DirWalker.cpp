// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The one walk over a folder on disk: pre-order, with a step into and a step out of each entry.
#include "DirWalker.h"

DirWalker::DirWalker(const QString &folder, QDir::Filters filters, QDir::SortFlags sort)
    : m_start(folder), m_filters(filters), m_sort(sort)
{
}

const QFileInfo &DirWalker::entry() const
{
    const Level &level = m_levels.back();
    return level.entries.at(level.index);
}

bool DirWalker::next()
{
    if (!m_begun) {
        m_begun = true;
        list(m_start);
        return advance();
    }
    if (m_levels.empty())
        return false;
    if (!m_entering)
        return advance();
    if (m_descend) {
        m_descend = false;
        list(entry().filePath());
        return advance();
    }
    m_entering = false;
    return true;
}

void DirWalker::list(const QString &folder)
{
    m_levels.push_back(Level{QDir(folder).entryInfoList(m_filters, m_sort), -1});
}

// To the next entry of the innermost folder, or out of that folder once its
// entries are done.
bool DirWalker::advance()
{
    Level &level = m_levels.back();
    if (++level.index < level.entries.size()) {
        m_entering = true;
        return true;
    }
    m_levels.pop_back();
    m_entering = false;
    return !m_levels.empty();
}
