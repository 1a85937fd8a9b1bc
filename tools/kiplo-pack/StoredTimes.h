// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Which times a package stores: as found on disk, or clamped so that a checkout packs the same.
#pragma once

#include <QDateTime>
#include <QString>

class NTreeNode;

/**
 * A checkout gets fresh modification, change and access times, and every read moves the
 * access times again, so the same sources would pack to different bytes each time. A latest
 * time (--mtime, or SOURCE_DATE_EPOCH as reproducible builds set it) caps every time the
 * package stores; storing the modification time as the access time takes reads out of it.
 */
class StoredTimes
{
public:
    /// Seconds since 1970-01-01T00:00:00Z as "SECONDS" or "@SECONDS", or an ISO 8601 date
    /// and time, UTC unless it carries an offset. Invalid when the text is none of these or
    /// lies before 1970 or after 9999.
    static QDateTime parseTime(const QString &text);
    /// SOURCE_DATE_EPOCH holds decimal seconds only, as the convention fixes.
    static QDateTime parseEpochSeconds(const QString &text);

    void setLatest(const QDateTime &latest) { m_latest = latest; }
    void setAccessAsModified(bool on) { m_accessAsModified = on; }
    bool changesAnything() const { return m_latest.isValid() || m_accessAsModified; }

    /// Every time of every node in the root's tree, the root's own included.
    void apply(NTreeNode &root) const;
    /// The same for the times of one entry that is not in the tree (a link).
    void apply(QDateTime &modified, QDateTime &accessed) const;

private:
    QDateTime clamped(const QDateTime &time) const;

    QDateTime m_latest;
    bool m_accessAsModified = false;
};
