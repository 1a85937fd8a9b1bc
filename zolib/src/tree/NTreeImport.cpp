// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Making a tree from a folder or a file on disk.
#include "NTreeUtil.h"

#include "DirWalker.h"
#include "LogMessage.h"
#include "ZoError.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The key under which QString::compare with Qt::CaseInsensitive finds two
// names equal: each code unit case-folded, a low surrogate together with the
// high one before it. Lets an import check a folder of any size for clashes
// without comparing every entry with every other.
std::u32string foldKey(const QString &name)
{
    std::u32string key;
    key.reserve(size_t(name.size()));
    char16_t last = 0;
    for (const QChar c : name) {
        char32_t ucs4 = c.unicode();
        if (QChar::isLowSurrogate(ucs4) && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(last, char16_t(ucs4));
        last = c.unicode();
        key.push_back(QChar::toCaseFolded(ucs4));
    }
    return key;
}

// A time as QFileInfo reports it (whole milliseconds; none for a zero), but
// in UTC.
QDateTime utcTime(const struct statx_timestamp &stamp)
{
    const qint64 msecs = qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000;
    return msecs ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : QDateTime();
}

void setTimes(KFileInfo &info, const struct statx &st)
{
    QDateTime created;
    if (st.stx_mask & STATX_BTIME)
        created = utcTime(st.stx_btime);
    // Many Linux file systems (tmpfs among them) keep no birth time; the last
    // status change is the nearest moment the entry is known to have existed.
    if (!created.isValid())
        created = utcTime(st.stx_ctime);
    info.created = created;
    info.last_modified = utcTime(st.stx_mtime);
    info.last_read = utcTime(st.stx_atime);
}

// One look at an entry, links followed, for everything the import keeps of
// it: its kind, its size and its times, read directly in UTC (QFileInfo's
// getters hand out local time, and converting every time there and back cost
// more than the rest of an import of many small files).
bool lookAt(const QString &path, struct statx &st)
{
    return SysCalls::get().statx(AT_FDCWD, QFile::encodeName(path).constData(),
                                 AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

// The times as QFileInfo's getters give them converted to UTC; null where
// they cannot be read.
void fillTimes(KFileInfo &info, const QString &path)
{
    struct statx st;
    if (lookAt(path, st))
        setTimes(info, st);
    else
        info.created = info.last_modified = info.last_read = QDateTime();
}

void fillInfo(KFileInfo &info, const QFileInfo &entry, bool isDir)
{
    info.is_dir = isDir;
    info.name = entry.fileName();
    info.abs_path = entry.absoluteFilePath();
    info.size = entry.size();
    fillTimes(info, info.abs_path);
}

// A folder being imported: its node and the names it holds so far.
struct ImportFrame
{
    NTreeNode *node;
    std::unordered_set<std::u32string> names;
};

const QDir::Filters kImported = QDir::Dirs | QDir::Files | QDir::Hidden | QDir::Readable |
                                QDir::NoSymLinks | QDir::NoDotAndDotDot;

// What a file and a folder say when they cannot become nodes.
struct NodeRefusals
{
    const char *missing;
    int missingCode;
    const char *noMemory;
};

const NodeRefusals kFileRefusals = {"[NTreeUtil::import_tree_from_file] File does not exist:",
                                    ZoNotFound, "[import_tree_from_file] Not enough memory for"};
const NodeRefusals kDirRefusals = {
    "[NTreeUtil::import_tree_from_dir] Directory does not exist:", ZoNoSourceDir,
    "[NTreeUtil::import_tree_from_dir] Not enough memory for"};

// The file or folder at `path` is described by `info`, taken once by the caller.
NTreeNode *newNode(const QFileInfo &info, const QString &path, bool isDir)
{
    const NodeRefusals &refusals = isDir ? kDirRefusals : kFileRefusals;
    if (!info.exists()) {
        logWarning() << refusals.missing << path;
        NTreeUtil::err = refusals.missingCode;
        return nullptr;
    }
    NTreeNode *node = new (std::nothrow) NTreeNode;
    if (!node) {
        logWarning() << refusals.noMemory << path;
        NTreeUtil::err = ZoNoMemory;
        return nullptr;
    }
    fillInfo(node->info, info, isDir);
    return node;
}

NTreeNode *refuseOtherKind(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        logWarning() << "[NTreeUtil::import_tree] Neither a file nor a directory:" << path;
    else
        logWarning() << "[NTreeUtil::import_tree] File or directory does not exist:" << path;
    NTreeUtil::err = ZoNotFound;
    return nullptr;
}

// A node for an entry met in the walk, from one look at it. Where that look
// fails, QFileInfo tells its kind and size, and its times stay null, as when
// only the times cannot be read.
NTreeNode *entryNode(const QString &name, const QString &path)
{
    struct statx st;
    const bool seen = lookAt(path, st);
    const QFileInfo fallback = seen ? QFileInfo() : QFileInfo(path);
    const bool isDir = seen ? S_ISDIR(st.stx_mode) : fallback.isDir();
    const bool isFile = seen ? S_ISREG(st.stx_mode) : fallback.isFile();
    if (!isDir && !isFile)
        return refuseOtherKind(path);
    NTreeNode *node = new (std::nothrow) NTreeNode;
    if (!node) {
        logWarning() << (isDir ? kDirRefusals : kFileRefusals).noMemory << path;
        NTreeUtil::err = ZoNoMemory;
        return nullptr;
    }
    KFileInfo &info = node->info;
    info.is_dir = isDir;
    info.name = name;
    info.abs_path = path;
    info.size = seen ? qint64(st.stx_size) : fallback.size();
    if (seen)
        setTimes(info, st);
    return node;
}

// Puts the child in front of the folder's children, as NTreeNode::attach does.
bool attachImported(ImportFrame &frame, NTreeNode *child)
{
    if (frame.names.insert(foldKey(child->info.name)).second) {
        NTreeNode &parent = *frame.node;
        child->parent = &parent;
        child->next = parent.first_child;
        if (parent.first_child)
            parent.first_child->prev = child;
        parent.first_child = child;
        return true;
    }
    // A sibling of that name is there: attach finds it and says so.
    if (child->attach(*frame.node))
        return true;
    NTreeUtil::err = child->err;
    delete child;
    return false;
}

} // namespace

NTreeNode *NTreeUtil::import_tree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return import_tree_from_dir(path);
    if (info.isFile())
        return import_tree_from_file(path);
    return refuseOtherKind(path);
}

NTreeNode *NTreeUtil::import_tree_from_file(const QString &filePath)
{
    return newNode(QFileInfo(filePath), filePath, false);
}

NTreeNode *NTreeUtil::import_tree_from_dir(const QString &dirPath)
{
    NTreeNode *root = newNode(QFileInfo(dirPath), dirPath, true);
    if (!root)
        return nullptr;
    std::vector<ImportFrame> frames{{root, {}}};
    // Each folder is attached to its parent once it is complete; on failure
    // every folder still open is destroyed with what it holds.
    auto fail = [&frames]() -> NTreeNode * {
        for (ImportFrame &frame : frames)
            delete frame.node;
        return nullptr;
    };
    DirWalker walk(dirPath, kImported, QDir::Name | QDir::IgnoreCase);
    while (walk.next()) {
        const QString path = walk.entry().absoluteFilePath();
        if (!walk.entering()) {
            // Only a folder walked into has a frame of its own.
            if (frames.size() == size_t(walk.depth()) + 1)
                continue;
            NTreeNode *done = frames.back().node;
            frames.pop_back();
            if (!attachImported(frames.back(), done))
                return fail();
            continue;
        }
        // The entry is looked at afresh, as it is now rather than when listed.
        NTreeNode *node = entryNode(walk.entry().fileName(), path);
        if (!node)
            return fail();
        if (node->info.is_dir) {
            frames.push_back(ImportFrame{node, {}});
            walk.descend();
            continue;
        }
        if (!attachImported(frames.back(), node))
            return fail();
    }
    return root;
}
