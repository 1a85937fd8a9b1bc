// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The long listing of a package's tree and trailer.
#include "TreeListing.h"

#include "NTreeUtil.h"
#include "NTreeWalker.h"
#include "PackageTrailer.h"
#include "PrintableText.h"
#include "TrailerHardLinks.h"
#include "TrailerLinkTimes.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <vector>

namespace {

// Renders a package as text lines in the manner of `ls -l`: the nodes of the tree first, then the
// trailer's symbolic links. A running index counts the nodes as the walker enters them and picks
// out each node's mode and number of names, so it has to advance once for each node. Details that
// are absent show as placeholders and do not stop the listing.
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("-");
}

QString line(const QString &mode, int names, const QString &size, const QDateTime &time,
             const QString &path)
{
    // The widths are minimums, so a longer value is not cut. A time such as
    // 2026-01-02T03:04:05.678Z fills its 24 places, and "-" is padded to the same width. The path
    // goes in last, since a "%1" within it would be taken for a place to fill by a later arg().
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(mode)
        .arg(names, 3)
        .arg(size, 12)
        .arg(timeText(time), -24)
        .arg(path);
}

/// How many names each node has: 1, or the size of its group of hard links.
QHash<quint32, int> namesOf(const PackageTrailer *trailer)
{
    QHash<quint32, int> names;
    if (!trailer)
        return names;
    const std::optional<QList<TrailerHardLinks::Pair>> pairs = TrailerHardLinks::read(*trailer);
    if (!pairs)
        return names;
    QHash<quint32, int> group;
    // The first name counts as 1 and each pair adds one: with 4 -> 1 and 6 -> 1 node 1 reaches 3,
    // and nodes 4 and 6 are given the same 3 below.
    for (const TrailerHardLinks::Pair &pair : *pairs)
        group[pair.sameAs] = group.value(pair.sameAs, 1) + 1;
    for (auto it = group.cbegin(); it != group.cend(); ++it)
        names.insert(it.key(), it.value());
    for (const TrailerHardLinks::Pair &pair : *pairs)
        names.insert(pair.node, group.value(pair.sameAs));
    return names;
}

} // namespace

QString TreeListing::modeString(char kind, int mode)
{
    QString text(10, QLatin1Char('?'));
    text[0] = QLatin1Char(kind == 'f' ? '-' : kind);
    if (mode < 0)
        return text;
    static const char kLetters[] = "rwxrwxrwx";
    // The mask moves from the owner's read bit to the others' execute bit, so 0640 gives
    // "rw-r-----".
    for (int bit = 0; bit < 9; ++bit)
        text[bit + 1] = (mode & (0400 >> bit)) ? QLatin1Char(kLetters[bit]) : QLatin1Char('-');
    // As ls shows them: s, S, t and T in place of the execute bits.
    const struct
    {
        int special;
        int execute;
        int at;
        char set;
    } specials[] = {{04000, 0100, 3, 's'}, {02000, 010, 6, 's'}, {01000, 01, 9, 't'}};
    // A capital tells that the execute bit beneath is not set: for a file, 04755 gives
    // "-rwsr-xr-x" and 04644 gives "-rwSr--r--".
    for (const auto &s : specials)
        if (mode & s.special)
            text[s.at] = QLatin1Char((mode & s.execute) ? s.set : char(s.set - 'a' + 'A'));
    return text;
}

QStringList TreeListing::longLines(const NTreeNode &root, const PackageTrailer *trailer)
{
    QStringList lines;
    const QHash<quint32, int> names = namesOf(trailer);
    QString path;
    // Holds the length of `path` at each depth of the current branch, so that a parent's path is
    // had by cutting instead of joining anew.
    std::vector<qsizetype> ends;
    quint32 index = 0;
    ConstNTreeWalker walk(root, ConstNTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        if (!walk.entering())
            continue;
        const NTreeNode &node = walk.node();
        const KFileInfo &info = node.info;
        const size_t depth = size_t(walk.depth());
        // After `a/b` the ends are 0, 1 and 3; a following `c` at depth 1 cuts the path back to
        // ends[0], the empty root.
        path.truncate(depth == 0 ? 0 : ends[depth - 1]);
        // The root folder stands for the destination itself; a root file is written by its name.
        if (&node != &root || !info.is_dir) {
            if (!path.isEmpty())
                path += QLatin1Char('/');
            path += info.name;
        }
        ends.resize(depth);
        ends.push_back(path.size());
        // Without a mode for this index, -1 makes `modeString` show question marks.
        const int mode = trailer && index < quint32(trailer->modes.size())
                             ? trailer->modes.at(qsizetype(index))
                             : -1;
        QString shown = path.isEmpty() ? QStringLiteral(".") : PrintableText::of(path);
        if (info.is_dir && !path.isEmpty())
            shown += QLatin1Char('/');
        lines << line(modeString(info.is_dir ? 'd' : 'f', mode), names.value(index, 1),
                      info.is_dir ? QStringLiteral("-") : QString::number(info.size),
                      info.last_modified, shown);
        ++index;
    }
    if (!trailer)
        return lines;
    // Holds one record for each link or none at all; with none, the bound checked below makes each
    // link's time "-".
    const QList<TrailerLinkTimes::Times> times = TrailerLinkTimes::read(*trailer);
    for (qsizetype i = 0; i < trailer->links.size(); ++i) {
        const PackageTrailer::Link &link = trailer->links.at(i);
        // A link's own mode means nothing on Linux: ls shows it as every bit set.
        lines << line(modeString('l', 0777), 1, QString::number(link.target.size()),
                      i < times.size() ? times.at(i).modified : QDateTime(),
                      PrintableText::of(QFile::decodeName(link.path)) + QStringLiteral(" -> ") +
                          PrintableText::of(QFile::decodeName(link.target)));
    }
    return lines;
}
