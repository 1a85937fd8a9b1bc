// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Parsing the latest time to store and applying it to an imported tree.
#include "StoredTimes.h"

#include "NTreeUtil.h"
#include "NTreeWalker.h"

namespace {

// 9999-12-31T23:59:59Z: later times have no four-digit year to show in a listing.
constexpr qint64 kLastSecond = 253402300799LL;

bool isDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QDateTime fromIso(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return QDateTime();
    // Without an offset the text means UTC: the same package on every machine's time zone.
    if (time.timeSpec() == Qt::LocalTime)
        time = QDateTime(time.date(), time.time(), Qt::UTC);
    return time.toUTC();
}

} // namespace

QDateTime StoredTimes::parseEpochSeconds(const QString &text)
{
    if (!isDigits(text) || text.size() > 12)
        return QDateTime();
    const qint64 seconds = text.toLongLong();
    if (seconds > kLastSecond)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QDateTime StoredTimes::parseTime(const QString &text)
{
    if (text.startsWith(QLatin1Char('@')))
        return parseEpochSeconds(text.mid(1));
    if (isDigits(text))
        return parseEpochSeconds(text);
    const QDateTime time = fromIso(text);
    if (!time.isValid() || time.toMSecsSinceEpoch() < 0 || time.toSecsSinceEpoch() > kLastSecond)
        return QDateTime();
    return time;
}

QDateTime StoredTimes::clamped(const QDateTime &time) const
{
    // A null time stands for the epoch itself, which no latest time undercuts.
    if (!m_latest.isValid() || !time.isValid() || time <= m_latest)
        return time;
    return m_latest;
}

void StoredTimes::apply(NTreeNode &root) const
{
    if (!changesAnything())
        return;
    NTreeWalker walk(root);
    while (walk.next()) {
        if (!walk.entering())
            continue;
        KFileInfo &info = walk.node().info;
        info.created = clamped(info.created);
        info.last_modified = clamped(info.last_modified);
        info.last_read = m_accessAsModified ? info.last_modified : clamped(info.last_read);
    }
}

void StoredTimes::apply(QDateTime &modified, QDateTime &accessed) const
{
    modified = clamped(modified);
    accessed = m_accessAsModified ? modified : clamped(accessed);
}
