// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// One walk over a source folder: unreadable entries, entries left out, letter-case clashes.
#include "SourceScan.h"

#include "Console.h"
#include "DirWalker.h"
#include "SymLink.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>

namespace {

/// Names an entry below the source the way the user named the source.
class Shown
{
public:
    // The prefix is the root and the slash after it. For the root "/src/app" it is 8 + 1 = 9
    // characters, so "/src/app/lib/a.c" becomes "lib/a.c"; the root "/" already ends in its slash
    // and counts 1.
    Shown(const QString &root, const QString &shown)
        : m_prefixLength(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1),
          m_shown(shown)
    {
        // "src//" becomes "src", so that path() can add exactly one slash. The size test keeps a
        // lone "/" from shrinking to nothing.
        while (m_shown.size() > 1 && m_shown.endsWith(QLatin1Char('/')))
            m_shown.chop(1);
    }

    QString relative(const QString &filePath) const { return filePath.mid(m_prefixLength); }

    // An empty relative path names the source itself; check and clashReport rely on this for
    // messages about the top folder.
    QString path(const QString &relative) const
    {
        if (relative.isEmpty())
            return Console::printable(m_shown);
        // After the constructor's trimming only the source "/" still ends in a slash; without this
        // case its entry "etc" would show as "//etc".
        const QString joint = m_shown.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
        return Console::printable(m_shown + joint + relative);
    }

private:
    qsizetype m_prefixLength;
    QString m_shown;
};

// Listing a folder takes read permission, but reaching the entries in it takes execute permission
// as well, so a folder needs both.
bool unreadable(const QFileInfo &info)
{
    return !info.isReadable() || (info.isDir() && !info.isExecutable());
}

QString counted(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// Sums up what was skipped in one warning. Two links and one socket give "2 symbolic links and 1
// special file (device, socket or pipe) left out"; a kind with a count of 0 is not mentioned.
void warnLeftOut(const QString &source, qint64 links, qint64 special, bool verbose)
{
    if (links == 0 && special == 0)
        return;
    QStringList parts;
    if (links > 0)
        parts << counted(links, "symbolic link", "symbolic links");
    if (special > 0)
        parts << counted(special, "special file", "special files") +
                     QStringLiteral(" (device, socket or pipe)");
    QString text =
        QStringLiteral("%1: %2 left out").arg(source, parts.join(QStringLiteral(" and ")));
    if (!verbose)
        text += QStringLiteral("; --verbose names each");
    Console::warning(text);
}

/// Names in one folder that the package would take for the same: folder, then the names.
using Clashes = QHash<QString, QStringList>;

// "lib/Readme" and "lib/README" both give "lib", NUL, "readme". The folder keeps its letter case,
// so files in "Lib" and "lib" do not clash with each other; the two folders clash as entries of
// their parent.
QString clashKey(const QString &relative, const QString &name)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : relative.left(slash);
    // The import compares names case-folded; the NUL cannot occur in a path.
    return folder + QChar(0) + name.toCaseFolded();
}

QString clashReport(const Clashes &byKey, const Shown &shown)
{
    QStringList keys;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        if (it.value().size() > 1)
            keys << it.key();
    // QHash has no fixed order, so the keys, and below them the names, are sorted to give the same
    // report on every run.
    std::sort(keys.begin(), keys.end());
    QStringList lines;
    for (const QString &key : keys) {
        // The part before the NUL is the folder; for entries at the top it is empty, which shows
        // as the source itself.
        const QString folder = shown.path(key.left(key.indexOf(QChar(0))));
        QStringList names = byKey.value(key);
        std::sort(names.begin(), names.end());
        // Each pair is reported once: "README", "Readme" and "readme" give three lines.
        for (qsizetype i = 0; i < names.size(); ++i)
            for (qsizetype j = i + 1; j < names.size(); ++j)
                lines << QStringLiteral("%1: %2 and %3 differ only in letter case; package "
                                        "names ignore case: rename one")
                             .arg(folder, Console::printable(names.at(i)),
                                  Console::printable(names.at(j)));
    }
    return lines.join(QLatin1Char('\n'));
}

/// The link's path as the trailer records it, and its target as stored.
Failure recordLink(const QString &filePath, const QString &relative, const Shown &shown,
                   QList<PackageTrailer::Link> &links)
{
    const std::optional<QByteArray> target = SymLink::target(filePath);
    if (!target || target->isEmpty())
        return Failure(
            ExitInput,
            QStringLiteral("%1: cannot read the symbolic link's target").arg(shown.path(relative)));
    // The path is stored as file name bytes in the local encoding; TrailerFile::readLinkTimes
    // decodes it again to find the link.
    links << PackageTrailer::Link{QFile::encodeName(relative), *target};
    return Failure();
}

} // namespace

// Stops at the first unreadable entry, but collects letter-case clashes through the whole walk and
// reports them together at the end.
Failure SourceScan::check(const QString &root, const QString &shownSource, bool verbose,
                          QList<PackageTrailer::Link> *links)
{
    const Shown shown(root, shownSource);
    const QFileInfo top(root);
    if (unreadable(top))
        return Failure(
            ExitInput,
            QStringLiteral("%1: cannot be read (permission denied)").arg(shown.path(QString())));
    // A single file has no entries to walk and no neighbours to clash with.
    if (!top.isDir())
        return Failure();
    qint64 leftLinks = 0;
    qint64 special = 0;
    Clashes byKey;
    // In the order the folders list their entries, each folder's entries right after it.
    DirWalker walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (walk.next()) {
        // Steps of the walk that do not enter an entry are passed over, so that no entry is
        // counted or recorded twice.
        if (!walk.entering())
            continue;
        const QFileInfo &info = walk.entry();
        const QString relative = shown.relative(info.filePath());
        // Links are handled before the isDir and isFile tests because QFileInfo answers those for
        // the link's target: a link to a folder would be walked into, and a dangling one would
        // count as a special file.
        if (info.isSymLink() && links) {
            const Failure failure = recordLink(info.filePath(), relative, shown, *links);
            if (failure.failed())
                return failure;
            continue;
        }
        if (info.isSymLink()) {
            ++leftLinks;
            if (verbose)
                Console::warning(
                    QStringLiteral("%1: symbolic link left out").arg(shown.path(relative)));
            continue;
        }
        // A folder's entries are walked only when asked for here. The permission check below still
        // comes in time, as it returns before the next step of the walk.
        if (info.isDir())
            walk.descend();
        else if (!info.isFile()) {
            ++special;
            if (verbose)
                Console::warning(QStringLiteral("%1: neither a file nor a folder; left out")
                                     .arg(shown.path(relative)));
            continue;
        }
        if (unreadable(info))
            return Failure(
                ExitInput,
                QStringLiteral("%1: cannot be read (permission denied)").arg(shown.path(relative)));
        // Links and special files have left the loop body by now, so only plain files and folders
        // take part in the clash check.
        byKey[clashKey(relative, info.fileName())] << info.fileName();
    }
    // Printed before the clashes are reported, so the user sees both from one run.
    warnLeftOut(shown.path(QString()), leftLinks, special, verbose);
    // The walk follows the folders' own listing order, which can differ between machines; sorting
    // by the path's bytes makes the recorded order independent of it.
    if (links)
        std::sort(links->begin(), links->end(),
                  [](const PackageTrailer::Link &a, const PackageTrailer::Link &b) {
                      return a.path < b.path;
                  });
    const QString clashes = clashReport(byKey, shown);
    if (!clashes.isEmpty())
        return Failure(ExitInput, clashes);
    return Failure();
}
