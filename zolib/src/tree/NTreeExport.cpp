// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writing a tree read from a payload into a folder on disk.
#include "NTreeUtil.h"

#include "FSHelper.h"
#include "FileWriteQueue.h"
#include "LogMessage.h"
#include "NTreeWalker.h"
#include "ZoError.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <deque>
#include <utility>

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

bool exportFile(const KFileInfo &info, QDataStream &contents, const QString &path,
                NTreeUtil::FileWrite fileWrite, mode_t mode)
{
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

/// One export: where it stands in the folders, and the files it has handed to the
/// second thread until it hears they are on disk.
class Export
{
public:
    Export(QDir &folder, QDataStream &contents,
           const std::function<void(const KFileInfo &)> &written, NTreeUtil::FileWrite fileWrite,
           const NTreeUtil::FileMode &fileMode)
        : m_folder(folder), m_contents(contents), m_written(written), m_fileWrite(fileWrite),
          m_fileMode(fileMode)
    {
    }

    bool run(NTreeNode &start);
    /// Waits for the queue, tells what it did, and gives the export's outcome.
    bool finish(bool ok);

private:
    bool entering(const NTreeWalker &walk, const NTreeNode &start);
    bool leaving(const NTreeWalker &walk);
    bool file(const NTreeNode &node);
    bool inMadeFolder() const { return m_madeFolderDepth >= 0; }
    QString pathOf(const KFileInfo &info) const
    {
        return m_folder.absolutePath() + QLatin1Char('/') + info.name;
    }
    bool keepOrder(const QByteArray &path);
    bool queueFile(const KFileInfo &info, QByteArray path, QByteArray data, mode_t mode);
    void hearQueued();
    void hear(const KFileInfo &info);
    void reportQueue();

    QDir &m_folder;
    QDataStream &m_contents;
    const std::function<void(const KFileInfo &)> &m_written;
    const NTreeUtil::FileWrite m_fileWrite;
    const NTreeUtil::FileMode &m_fileMode;
    /// The depth of the walk at which the export entered a folder that it made
    /// itself, if it is below one.
    int m_madeFolderDepth = -1;
    FileWriteQueue m_queue;
    /// Files in the queue not yet heard of, in the queue's order.
    std::deque<const KFileInfo *> m_queued;
    qint64 m_heard = 0;
    /// The walk stopped because a file in the queue failed.
    bool m_stoppedByQueue = false;
};

bool Export::run(NTreeNode &start)
{
    NTreeWalker walk(start, NTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        // A stop signal ends the export between two entries, never within a file.
        if (Platform::interruption()) {
            logWarning() << "[NTreeUtil::export_tree] Stopped by the signal"
                         << Platform::interruption();
            NTreeUtil::err = ZoInterrupted;
            return false;
        }
        if (!(walk.entering() ? entering(walk, start) : leaving(walk)))
            return false;
    }
    return true;
}

bool Export::finish(bool ok)
{
    // The files given before a failure of the export's own are written, as when one
    // thread wrote them all; a failure in the queue has dropped those after it.
    m_queue.drain();
    hearQueued();
    for (const QByteArray &path : m_queue.takeUntimed())
        FSHelper::report_write(QFile::decodeName(path), FSHelper::WriteOutcome::TimesNotSet);
    if (!m_queue.failed())
        return ok;
    // A failure of the export's own comes first; the queue's is told too, but the
    // codes stay those of the first.
    const int fsErr = FSHelper::err;
    const int treeErr = NTreeUtil::err;
    reportQueue();
    if (!ok && !m_stoppedByQueue) {
        FSHelper::err = fsErr;
        NTreeUtil::err = treeErr;
    }
    return false;
}

void Export::reportQueue()
{
    const FileWriteQueue::Failure failure = m_queue.failure();
    const QString path = QFile::decodeName(failure.path);
    FSHelper::report_write(path, failure.outcome);
    logWarning() << "[NTreeUtil::export_tree] Failed to export data to the file:" << path;
    NTreeUtil::err = FSHelper::err;
}

// On the way in, a folder other than the start is made and entered (a first
// child and a sibling have always been told apart in the log), a file is
// written.
bool Export::entering(const NTreeWalker &walk, const NTreeNode &start)
{
    const NTreeNode &node = walk.node();
    if (!node.info.is_dir)
        return file(node);
    if (&node == &start)
        return true;
    if (refusedName(node.info))
        return false;
    // A file of the same name may still wait in the queue: it comes first.
    if (!keepOrder(QFile::encodeName(pathOf(node.info))))
        return false;
    const bool firstChild = walk.parent() && walk.parent()->first_child == &node;
    bool made = false;
    if (!enterFolder(m_folder, node.info, firstChild ? kChildMessages : kSiblingMessages, made))
        return false;
    if (made && !inMadeFolder())
        m_madeFolderDepth = walk.depth();
    return true;
}

// A folder is left on the way out, but a root with no sibling stays: the
// caller's folder is where the export began.
bool Export::leaving(const NTreeWalker &walk)
{
    const NTreeNode &node = walk.node();
    if (!node.info.is_dir || (!node.next && !node.parent))
        return true;
    if (m_madeFolderDepth == walk.depth())
        m_madeFolderDepth = -1;
    return leaveFolder(m_folder, node);
}

bool Export::file(const NTreeNode &node)
{
    const KFileInfo &info = node.info;
    if (refusedName(info))
        return false;
    const mode_t mode = m_fileMode ? m_fileMode(node) : mode_t(0777);
    // In a folder the export made, no file was there and nobody can be using one: the
    // file is written at its path, without the rename.
    const NTreeUtil::FileWrite write = inMadeFolder() ? NTreeUtil::FileWrite::InPlace : m_fileWrite;
    const QString path = pathOf(info);
    QByteArray native = QFile::encodeName(path);
    if (!keepOrder(native))
        return false;
    if (write == NTreeUtil::FileWrite::InPlace && m_queue.hasRoomFor(info.size)) {
        QByteArray data;
        switch (FSHelper::read_file_data(m_contents, info.size, data)) {
        case FSHelper::ReadOutcome::Read:
            return queueFile(info, std::move(native), std::move(data), mode);
        case FSHelper::ReadOutcome::Failed:
            logWarning() << "[NTreeUtil::export_tree] Failed to export data to the file:" << path;
            NTreeUtil::err = FSHelper::err;
            return false;
        case FSHelper::ReadOutcome::NotHeld:
            break; // written here, which ends a short payload as it always has
        }
    }
    if (!exportFile(info, m_contents, path, write, mode))
        return false;
    hear(info);
    return true;
}

// The queue writes in order, but the export's own files overtake it: a path the
// export is about to touch must first be left by the queue.
bool Export::keepOrder(const QByteArray &path)
{
    if (!m_queue.failed() && m_queue.holds(path))
        m_queue.drain();
    m_stoppedByQueue = m_queue.failed();
    return !m_stoppedByQueue;
}

bool Export::queueFile(const KFileInfo &info, QByteArray path, QByteArray data, mode_t mode)
{
    FileWriteQueue::Job job;
    job.path = std::move(path);
    job.data = std::move(data);
    job.mode = mode;
    job.hasTimes = FSHelper::export_times(info.last_modified, info.last_read, job.times);
    m_queued.push_back(&info);
    m_queue.submit(std::move(job));
    hearQueued();
    return true;
}

void Export::hearQueued()
{
    for (const qint64 done = m_queue.written(); m_heard < done; ++m_heard) {
        if (m_written)
            m_written(*m_queued.front());
        m_queued.pop_front();
    }
}

void Export::hear(const KFileInfo &info)
{
    hearQueued();
    if (m_written)
        m_written(info);
}

} // namespace

bool NTreeUtil::export_tree(NTreeNode &node, QDataStream &contents, QDir &folder,
                            const std::function<void(const KFileInfo &)> &written,
                            FileWrite fileWrite, const FileMode &fileMode)
{
    Export exporter(folder, contents, written, fileWrite, fileMode);
    const bool ok = exporter.run(node);
    return exporter.finish(ok);
}
