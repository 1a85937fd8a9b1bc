// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The trailer against the tree: counts, link places, modes on the disk.
#include "TrailerTree.h"

#include "FSHelper.h"
#include "NTreeUtil.h"
#include "PackageTrailer.h"
#include "SymLink.h"
#include "TrailerHardLinks.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QFile>
#include <QHash>

#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// Matches a trailer's modes and links with the nodes of a tree, then puts modes and hard links on
// the files written below a folder. Modes and hard link pairs address nodes by pre-order position,
// so the steps that use them share one flattening of the tree, which fixes that numbering. The
// check that trailer and tree fit belongs before the rest, because a position means nothing in a
// tree of another shape.
void fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// An empty relative path stands for the root folder, which is `folder` itself; joining it like the
// others would leave a slash at the end.
QString joined(const QString &folder, const QString &relative)
{
    return relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
}

// The path is relative to the destination. It is empty for a root folder, and for every entry when
// the paths were left out.
struct Entry
{
    const NTreeNode *node;
    QString path;
};

enum class Paths
{
    Joined,
    /// Only the nodes: a tree of many files spends most of the walk joining paths.
    Left
};

/// Pre-order, as the tree section stores the nodes: a node, then its children.
std::vector<Entry> entries(const NTreeNode &root, Paths paths = Paths::Joined)
{
    const bool joinPaths = paths == Paths::Joined;
    std::vector<Entry> result;
    std::vector<Entry> pending{
        {&root, root.info.is_dir || !joinPaths ? QString() : root.info.name}};
    std::vector<Entry> children;
    // A stack of its own takes the place of recursion, so a deep tree does not use up the call
    // stack.
    while (!pending.empty()) {
        Entry entry = std::move(pending.back());
        pending.pop_back();
        children.clear();
        // Only children are followed, so a sibling of the root gets no entry and no index.
        for (const NTreeNode *child = entry.node->first_child; child; child = child->next)
            children.push_back({child, !joinPaths ? QString()
                                       : entry.path.isEmpty()
                                           ? child->info.name
                                           : entry.path + QLatin1Char('/') + child->info.name});
        result.push_back(std::move(entry));
        // Pushed in reverse, so that the first child is on top and its whole subtree comes out
        // before the next child: a root holding `a` (with `b` in it) and `c` gives root, `a`,
        // `a/b`, `c`.
        pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                       std::make_move_iterator(children.rend()));
    }
    return result;
}

} // namespace

QStringList TrailerTree::nodePaths(const NTreeNode &root)
{
    QStringList paths;
    for (const Entry &entry : entries(root))
        paths << entry.path;
    return paths;
}

bool TrailerTree::fits(const PackageTrailer &trailer, const NTreeNode &root, QString *reason)
{
    // Only links are checked against the paths.
    const std::vector<Entry> all =
        entries(root, trailer.links.isEmpty() ? Paths::Left : Paths::Joined);
    // One mode too many or too few would make it unclear which node each mode belongs to, so
    // nothing else is looked at.
    if (size_t(trailer.modes.size()) != all.size()) {
        fail(reason, QStringLiteral("the trailer has %1 modes for a tree of %2 entries")
                         .arg(trailer.modes.size())
                         .arg(all.size()));
        return false;
    }
    const std::optional<QList<TrailerHardLinks::Pair>> hardLinks = TrailerHardLinks::read(trailer);
    if (!hardLinks) {
        fail(reason, QStringLiteral("the hard links section is no list of pairs"));
        return false;
    }
    if (!TrailerHardLinks::fits(*hardLinks, root, reason))
        return false;
    if (!PackageTrailer::checkLinks(trailer.links, reason))
        return false;
    if (trailer.links.isEmpty())
        return true;
    if (!root.info.is_dir) {
        fail(reason, QStringLiteral("a package of a single file has links"));
        return false;
    }
    // Every path of the tree, mapped to whether it is a folder.
    QHash<QString, bool> isFolder;
    // A root folder goes in under the empty path, which is where a link at the top level finds its
    // parent below.
    for (const Entry &entry : all)
        isFolder.insert(entry.path, entry.node->info.is_dir);
    for (const PackageTrailer::Link &link : trailer.links) {
        const QString path = QFile::decodeName(link.path);
        if (isFolder.contains(path)) {
            fail(reason,
                 QStringLiteral("the link %1 takes the place of an entry of the tree").arg(path));
            return false;
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // For `a/b/l` the parent is `a/b`; for `l`, which has no slash, it is the empty path of
        // the root.
        const QString parent = slash < 0 ? QString() : path.left(slash);
        // The lookup is false both for a parent that the tree does not have and for one that is a
        // file.
        if (!isFolder.value(parent, false)) {
            fail(reason, QStringLiteral("the link %1 is not in a folder of the tree").arg(path));
            return false;
        }
    }
    return true;
}

bool TrailerTree::realFoldersTo(const QString &folder, const QString &relative)
{
    if (SymLink::isLink(folder))
        return false;
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = folder;
    // The last part is the entry to be made, so it is not examined: for `a/b/l` only `a` and `a/b`
    // are, from the top down.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        if (SymLink::isLink(path) || SymLink::mode(path) < 0)
            return false;
    }
    return true;
}

QString TrailerTree::linkPath(const QString &folder, const QByteArray &relative)
{
    return folder + QLatin1Char('/') + QFile::decodeName(relative);
}

namespace {

// Shared by `fileModes` and `applyModes`, so that a file gets the same mode whether it is written
// with it or set afterwards. The extra bits are only added: 0644 with 0111 gives 0755.
quint16 recordedMode(const Entry &entry, quint16 recorded, const TrailerTree::ModeOptions &options)
{
    if (!options.extraPath.isEmpty() && entry.path == options.extraPath)
        return recorded | options.extraBits;
    return recorded;
}

} // namespace

QHash<const NTreeNode *, quint16> TrailerTree::fileModes(const NTreeNode &root,
                                                         const QList<quint16> &modes,
                                                         const ModeOptions &options)
{
    QHash<const NTreeNode *, quint16> result;
    if (options.openedAfter)
        return result;
    const std::vector<Entry> all =
        entries(root, options.extraPath.isEmpty() ? Paths::Left : Paths::Joined);
    // An empty map also answers a list of the wrong length, since its positions would not match
    // the nodes.
    if (qsizetype(all.size()) != modes.size())
        return result;
    for (size_t i = 0; i < all.size(); ++i)
        if (!all[i].node->info.is_dir)
            result.insert(all[i].node, recordedMode(all[i], modes.at(qsizetype(i)), options));
    return result;
}

bool TrailerTree::applyModes(const NTreeNode &root, const QString &folder,
                             const QList<quint16> &modes, QString *failed,
                             const ModeOptions &options)
{
    const std::vector<Entry> all = entries(root);
    // Here `failed` is left as it was, because no single path is to blame.
    if (qsizetype(all.size()) != modes.size())
        return false;
    // Index 0 is the root. A root file is set even without `withRoot`, which concerns folders
    // alone.
    const qsizetype first = root.info.is_dir && !options.withRoot ? 1 : 0;
    // In pre-order a folder has a lower index than everything below it, so counting down reaches
    // the contents before the folder.
    for (qsizetype i = modes.size() - 1; i >= first; --i) {
        const Entry &entry = all[size_t(i)];
        if (options.filesWritten && !entry.node->info.is_dir)
            continue;
        const QString path = joined(folder, entry.path);
        quint16 mode = recordedMode(entry, modes.at(i), options);
        // The pass would undo the rest: a file ends with 777 whatever it is given here.
        if (options.openedAfter) {
            if (!entry.node->info.is_dir)
                continue;
            // Of the recorded mode only the set-user-ID and set-group-ID bits are kept: 02750
            // becomes 02777, and 01755 becomes 0777 without its sticky bit.
            mode = 0777 | (mode & 06000);
        }
        if (!SymLink::setMode(path, mode)) {
            if (failed)
                *failed = path;
            return false;
        }
    }
    return true;
}

namespace {

/// Links `first` at `path` by way of `path`'s staging name; errno set on failure.
bool linkOver(const QString &first, const QString &path)
{
    const SysCalls::Table &sys = SysCalls::get();
    const QByteArray from = QFile::encodeName(first);
    const QByteArray staging = QFile::encodeName(FSHelper::staging_path(path));
    // link() does not replace an existing name, and the copy already stands at `path`; rename()
    // can put the staging name over it in one step.
    if (sys.link(from.constData(), staging.constData()) != 0)
        return false;
    // Whoever may write into the folder could have put anything at the first name since
    // the export wrote it: only a plain file of the installing user's takes the later name's
    // place (another user can hard-link only her own files there).
    struct stat status;
    // The staging name is examined, not `first`, because a later change at `first` does not alter
    // which file was linked. lstat() shows a symbolic link as itself instead of following it.
    const bool plainFile = sys.lstat(staging.constData(), &status) == 0 &&
                           S_ISREG(status.st_mode) && status.st_uid == Platform::effectiveUserId();
    if (plainFile && sys.rename(staging.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    // Taken before unlink() can overwrite errno. A file turned down by the check above is reported
    // as EINVAL.
    const int saved = plainFile ? errno : EINVAL;
    sys.unlink(staging.constData());
    errno = saved;
    return false;
}

} // namespace

QStringList TrailerTree::applyHardLinks(const NTreeNode &root, const QString &folder,
                                        const QList<TrailerHardLinks::Pair> &pairs)
{
    QStringList kept;
    if (pairs.isEmpty())
        return kept;
    const std::vector<Entry> all = entries(root);
    for (const TrailerHardLinks::Pair &pair : pairs) {
        // Such a pair is passed over and not returned as kept; pairs that `TrailerHardLinks::fits`
        // accepted for this tree do not get here.
        if (pair.node >= all.size() || pair.sameAs >= all.size())
            continue;
        const QString path = joined(folder, all[pair.node].path);
        if (!linkOver(joined(folder, all[pair.sameAs].path), path))
            kept << path;
    }
    return kept;
}
