// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writing a tree read from a payload into a folder on disk.
#include "NTreeUtil.h"

#include "FSHelper.h"
#include "LogMessage.h"
#include "NTreeWalker.h"
#include "ZoError.h"
#include "platform/SysCalls.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// Names come from the payload: anything but a plain entry name could lead
// the export out of its destination.
bool refusedName(const KFileInfo &info)
{
    if (NTreeUtil::is_plain_name(info.name))
        return false;
    logWarning() << (info.is_dir ? "[NTreeUtil::export_tree] Refused a folder name that is not a "
                                   "plain entry name:"
                                 : "[NTreeUtil::export_tree] Refused a file name that is not a "
                                   "plain entry name:")
                 << info.name;
    NTreeUtil::err = info.is_dir ? ZoMkdirFailed : ZoOpenFailed;
    return true;
}

bool exportFile(const KFileInfo &info, QDataStream &contents, const QDir &folder,
                NTreeUtil::FileWrite fileWrite, mode_t mode)
{
    if (refusedName(info))
        return false;
    const QString path = folder.absolutePath() + QLatin1Char('/') + info.name;
    // The file is written, given its mode (0777 unless recorded) and its times
    // through one descriptor: they reach the file just written, never a link's
    // target, and a file costs a handful of system calls.
    const auto write = fileWrite == NTreeUtil::FileWrite::Replacing ? FSHelper::replace_file
                                                                    : FSHelper::export_file;
    if (!write(path, contents, info.size, info.last_modified, info.last_read, mode)) {
        logWarning() << "[NTreeUtil::export_tree] Failed to export data to the file:" << path;
        NTreeUtil::err = FSHelper::err;
        return false;
    }
    return true;
}

struct FolderMessages
{
    const char *create;
    const char *enter;
};

const FolderMessages kChildMessages = {"[NTreeUtil::export_tree] Failed to create the folder:",
                                       "[export_tree] Failed to go into the folder:"};
const FolderMessages kSiblingMessages = {"[export_tree] Failed to create the folder:",
                                         "[export_tree] Failed to go into the folder:"};

/// `made` is set when the folder was not there and the export made it.
bool enterFolder(QDir &folder, const KFileInfo &info, const FolderMessages &messages, bool &made)
{
    made = false;
    if (refusedName(info))
        return false;
    struct stat status;
    const QString path = folder.absolutePath() + QLatin1Char('/') + info.name;
    const QByteArray native = QFile::encodeName(path);
    const SysCalls::Table &sys = SysCalls::get();
    if (sys.lstat(native.constData(), &status) != 0) {
        // As QDir::mkdir makes it: every permission the umask leaves.
        if (sys.mkdir(native.constData(), 0777) != 0) {
            logWarning() << messages.create << info.name;
            NTreeUtil::err = ZoMkdirFailed;
            return false;
        }
        made = true;
    } else if (S_ISLNK(status.st_mode)) {
        // Entering a link would put the subtree wherever it points.
        logWarning() << messages.enter << info.name;
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    if (!folder.cd(info.name)) {
        logWarning() << messages.enter << info.name;
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    return true;
}

bool leaveFolder(QDir &folder, const NTreeNode &node)
{
    // The folder given for a root is the destination itself: leaving it for a
    // sibling of the root would write beside the destination.
    if (!node.parent) {
        logWarning() << "[NTreeUtil::export_tree] A root folder cannot have siblings, not leaving "
                        "the folder:"
                     << folder.absolutePath();
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    if (!folder.cdUp()) {
        logWarning() << "[export_tree] Failed to go out from the folder:" << folder.absolutePath();
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    return true;
}

/// Where the export stands: the folder it is in, and the depth of the walk at which it
/// entered a folder that it made itself, if it is below one.
struct ExportPlace
{
    QDir &folder;
    int madeFolderDepth = -1;

    bool inMadeFolder() const { return madeFolderDepth >= 0; }
};

// On the way in, a folder other than the start is made and entered (a first
// child and a sibling have always been told apart in the log), a file is
// written.
bool exportEntering(const NTreeWalker &walk, const NTreeNode &start, QDataStream &contents,
                    ExportPlace &place, NTreeUtil::FileWrite fileWrite,
                    const NTreeUtil::FileMode &fileMode)
{
    const NTreeNode &node = walk.node();
    if (!node.info.is_dir) {
        // In a folder the export made, no file was there and nobody can be using one: the
        // file is written at its path, without the rename.
        const NTreeUtil::FileWrite write =
            place.inMadeFolder() ? NTreeUtil::FileWrite::InPlace : fileWrite;
        return exportFile(node.info, contents, place.folder, write,
                          fileMode ? fileMode(node) : mode_t(0777));
    }
    if (&node == &start)
        return true;
    const bool firstChild = walk.parent() && walk.parent()->first_child == &node;
    bool made = false;
    if (!enterFolder(place.folder, node.info, firstChild ? kChildMessages : kSiblingMessages, made))
        return false;
    if (made && !place.inMadeFolder())
        place.madeFolderDepth = walk.depth();
    return true;
}

// A folder is left on the way out, but a root with no sibling stays: the
// caller's folder is where the export began.
bool exportLeaving(const NTreeWalker &walk, ExportPlace &place)
{
    const NTreeNode &node = walk.node();
    if (!node.info.is_dir || (!node.next && !node.parent))
        return true;
    if (place.madeFolderDepth == walk.depth())
        place.madeFolderDepth = -1;
    return leaveFolder(place.folder, node);
}

} // namespace

bool NTreeUtil::export_tree(NTreeNode &node, QDataStream &contents, QDir &folder,
                            const std::function<void(const KFileInfo &)> &written,
                            FileWrite fileWrite, const FileMode &fileMode)
{
    NTreeWalker walk(node, NTreeWalker::SubtreeAndSiblings);
    ExportPlace place{folder};
    while (walk.next()) {
        const NTreeNode &current = walk.node();
        if (!walk.entering()) {
            if (!exportLeaving(walk, place))
                return false;
            continue;
        }
        if (!exportEntering(walk, node, contents, place, fileWrite, fileMode))
            return false;
        if (written && !current.info.is_dir)
            written(current.info);
    }
    return true;
}
