// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 6 of a run: write the payload's tree into the destination, with backup and rollback.
#include "Extraction.h"

#include "ExtractProgress.h"
#include "FailureReport.h"
#include "FileRestore.h"
#include "HostJournal.h"
#include "InstallerOptions.h"
#include "LogMessage.h"
#include "NTreeUtil.h"
#include "NTreeWalker.h"
#include "PackageStages.h"
#include "PermissionPass.h"
#include "RunState.h"
#include "StreamFormat.h"
#include "TargetFolder.h"
#include "TemporaryRoom.h"
#include "TrailerInstall.h"
#include "TreeAdmission.h"
#include "TreeTimes.h"
#include "platform/ConfinedRoots.h"
#include "platform/Platform.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <memory>
#include <vector>

namespace {

/// Why the export may have failed, as far as can be seen from outside it.
void noteExportFailure(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isDir() && !info.isWritable())
        FailureReport::noteCause(QStringLiteral("you may not write into %1: run the installer as "
                                                "a user who may (its owner, or root)")
                                     .arg(folder));
    else
        FailureReport::noteCause(
            QStringLiteral("the files cannot be written into %1 (the log names the file)")
                .arg(folder));
}

/// Checks the name, extends `path` by it and keeps a copy of the file there.
bool backUp(FileRestore &store, QString &path, const KFileInfo &info)
{
    if (!NTreeUtil::is_plain_name(info.name)) {
        logWarning() << "[Kiplo.exe backupFiles] Not a plain entry name:" << info.name;
        FailureReport::noteCause(
            QStringLiteral("the package holds a name that would leave the folder: %1")
                .arg(info.name));
        removeBackup(store);
        return false;
    }
    path += QStringLiteral("/") + info.name;
    if (info.is_dir && !store.noteFolder(path)) {
        logWarning() << "[Kiplo.exe backupFiles] Failed to record the folder:" << path;
        FailureReport::noteCause(
            QStringLiteral("the folder %1 cannot be recorded in the installation journal, so "
                           "nothing was written")
                .arg(path));
        removeBackup(store);
        return false;
    }
    if (!info.is_dir && !store.storeFile(path)) {
        // Writing over a file that has no copy could lose it for good.
        logWarning() << "[Kiplo.exe backupFiles] Failed to back up the file:" << path;
        FailureReport::noteCause(
            QStringLiteral("%1 cannot be backed up before it is overwritten, so nothing "
                           "was written")
                .arg(path));
        removeBackup(store);
        return false;
    }
    return true;
}

/// The room the new files take on a file system that gives room in blocks.
qint64 roomNeeded(const NTreeNode &root)
{
    constexpr qint64 kBlock = 4096;
    qint64 bytes = 0;
    ConstNTreeWalker walk(root, ConstNTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        const KFileInfo &info = walk.node().info;
        if (walk.entering() && !info.is_dir && info.size > 0)
            bytes += (info.size + kBlock - 1) / kBlock * kBlock;
    }
    return bytes;
}

/// An upgrade writes each new file beside the one it replaces, so the host's file system
/// must hold every new file at once; nothing is written when it cannot.
bool roomForUpgrade(const QString &dstDirPath, const NTreeNode &root)
{
    const qint64 needed = roomNeeded(root);
    if (TemporaryRoom::checkRoom(dstDirPath, needed, QStringLiteral("the package's files"),
                                 "extractFiles"))
        return true;
    FailureReport::noteCause(
        QStringLiteral("there is too little room in %1 for the new version; nothing was written")
            .arg(dstDirPath));
    return false;
}

/// The journal, store included, is dropped: nothing of the host changed.
bool journalNotWritten(HostJournal &journal)
{
    logWarning() << "[Kiplo.exe extractFiles] Failed to write the journal in"
                 << journal.folderPath();
    FailureReport::noteCause(
        QStringLiteral("the installation journal cannot be written in %1, so nothing was written")
            .arg(journal.folderPath()));
    journal.end();
    return false;
}

/// The journal records what the install changes and keeps the originals before the first
/// write; false, with nothing of the host changed, when it cannot.
bool startJournal(RunState &state, const NTreeNode &root, bool permissionPass)
{
    // A caller that chose the host itself has not taken it yet.
    if (!state.journal && !takeHost(state))
        return false;
    HostJournal &journal = *state.journal;
    if (!journal.plan(permissionPass))
        return journalNotWritten(journal);
    state.fileRestore->useJournal(&journal);
    if (!backupFiles(*state.fileRestore, state.dstDirPath, root)) {
        journal.end();
        return false;
    }
    return journal.beginWriting() || journalNotWritten(journal);
}

/// A run stopped by a signal leaves its journal as a killed one would, and the next run puts
/// the host back: the stop is not held up by the undoing, nor is a second signal able to cut
/// the undoing short.
void undoUnlessInterrupted(RunState &state)
{
    if (Platform::interruption() && state.journal && state.journal->inProgress())
        return;
    restoreFiles(*state.fileRestore);
}

} // namespace

bool confineDestination(const QString &folder)
{
    if (ConfinedRoots::confine(QFile::encodeName(folder).toStdString()))
        return true;
    logWarning() << "[Kiplo.exe extractFiles] Failed to open the destination folder:" << folder
                 << qt_error_string(errno);
    FailureReport::noteCause(
        QStringLiteral("the destination folder %1 cannot be opened").arg(folder));
    return false;
}

bool backupFiles(FileRestore &store, QString folderPath, const NTreeNode &node)
{
    // The log has always left a node only after its later siblings, so the
    // leave lines of a chain of siblings come together at its end: how many
    // nodes of the chain at each depth are waiting for theirs.
    std::vector<int> leavesDue;
    // Where the folder of each depth ends in `nodePath`.
    QString nodePath = folderPath;
    std::vector<qsizetype> folderEnds{folderPath.size()};
    ConstNTreeWalker walk(node, ConstNTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        const NTreeNode &current = walk.node();
        const size_t depth = size_t(walk.depth());
        if (!walk.entering()) {
            if (!current.next) {
                for (; leavesDue[depth] > 0; --leavesDue[depth])
                    logDebug() << "[Kiplo.exe] Leave backupFiles()";
            }
            continue;
        }
        leavesDue.resize(depth + 1);
        ++leavesDue[depth];
        folderEnds.resize(depth + 1);
        nodePath.truncate(folderEnds[depth]);
        logDebug() << "[Kiplo.exe] Enter backupFiles()";
        logDebug() << " backupFile path:" << nodePath;
        logDebug() << " backupFile node info:" << current.info.name;
        // The root folder stands for the destination itself.
        const bool isDestination = &current == &node && current.info.is_dir;
        if (isDestination ? !store.noteFolder(nodePath) : !backUp(store, nodePath, current.info))
            return false;
        folderEnds.push_back(nodePath.size());
    }
    return true;
}

void removeBackup(FileRestore &store)
{
    logDebug() << "[Kiplo.exe] Enter removeBackup()";
    store.removeAllStores();
    logDebug() << "[Kiplo.exe] Leave removeBackup()";
}

void restoreFiles(FileRestore &store)
{
    logDebug() << "[Kiplo.exe] Enter restoreFiles()";
    store.restoreAllFiles();
    logDebug() << "[Kiplo.exe] Leave restoreFiles()";
}

bool extractFiles(RunState &state)
{
    logDebug() << "[Kiplo.exe] Enter extractFiles()";
    const QString &dstDirPath = state.dstDirPath;
    // While the payload still inflates, its reads wait for the bytes they need.
    std::unique_ptr<QFile> payload = state.inflation.reader();
    if (!payload)
        payload = std::make_unique<QFile>(state.dataFilePath);
    if (!payload->open(QIODevice::ReadOnly)) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to open the uncompressed data file!";
        FailureReport::noteCause(QStringLiteral("the unpacked payload cannot be opened"));
        return false;
    }
    QDataStream stream(payload.get());
    StreamFormat::apply(stream);
    const std::unique_ptr<NTreeNode> root(NTreeUtil::build_tree(stream));
    if (!root) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to build the tree!";
        FailureReport::noteCause(QStringLiteral("the package's tree is damaged"));
        return false;
    }
    if (!TreeAdmission::admitPackage(state, *root, dstDirPath)) {
        // The export would have failed on this tree: its line stays, though nothing was
        // written.
        logWarning() << "[Kiplo.exe extractFiles] Failed to export the tree!";
        return false;
    }
    QDir dir(dstDirPath);
    if (!dir.exists() && !QDir().mkpath(dstDirPath)) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to make the destination directory: "
                     << dstDirPath;
        FailureReport::noteCause(
            QStringLiteral("the destination folder %1 cannot be made").arg(dstDirPath));
        return false;
    }
    if (!confineDestination(dstDirPath))
        return false;
    const bool needRestore = state.hdr.targetDirPath == QLatin1String("$install");
    logDebug() << "[Kiplo.exe] needRestore: " << needRestore;
    logDebug() << "[Kiplo.exe extractFiles] dstDirPath:" << dstDirPath;

    TrailerInstall trailer(state, *root);
    if (needRestore &&
        (!roomForUpgrade(dstDirPath, *root) || !startJournal(state, *root, !trailer.keepsModes())))
        return false;
    const ExtractProgress::Totals totals = ExtractProgress::count(*root);
    // A fresh folder must take the whole tree.
    if (!needRestore)
        TemporaryRoom::checkRoom(dstDirPath, totals.bytes, QStringLiteral("the package's files"),
                                 "extractFiles");
    bool exported = false;
    {
        ExtractProgress progress(totals, !runOptions.quiet && Platform::standardErrorIsTerminal());
        // A host in use never shows a file half-written.
        exported = NTreeUtil::export_tree(
            *root, stream, dir, [&progress](const KFileInfo &info) { progress.fileWritten(info); },
            needRestore ? NTreeUtil::FileWrite::Replacing : NTreeUtil::FileWrite::InPlace,
            trailer.fileModes());
    }
    if (!exported) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to export the tree!";
        noteExportFailure(dstDirPath);
        if (needRestore)
            undoUnlessInterrupted(state);
        return false;
    }
    // Every file is written, but the stream may still end broken (its check
    // value comes last): then nothing of it may stay.
    if (!collectInflation(state)) {
        logWarning() << "[Kiplo.exe extractFiles] The payload turned out damaged after its files "
                        "were written; they are taken back";
        if (needRestore)
            undoUnlessInterrupted(state);
        return false;
    }
    // Before the program is opened: it may be one of the names that become links.
    trailer.linkSameFiles();
    // Held open from here on: the trailer's modes and the permission pass may open its
    // folder to others, and whatever they put at its name then is not what runs.
    if (!state.hdr.autoExecFile.isEmpty())
        state.autoExec.open(dstDirPath, state.hdr.autoExecFile);
    // The trailer's links and modes, once every file is in place.
    if (!trailer.apply()) {
        if (needRestore)
            undoUnlessInterrupted(state);
        return false;
    }
    // Last of all writes: every entry made in a folder moves its time.
    for (const QString &folder : TreeTimes::applyToFolders(*root, dstDirPath))
        logWarning() << "[Kiplo.exe extractFiles] Failed to set the times of the folder:" << folder;
    if (needRestore) {
        if (!state.journal->finishWriting()) {
            logWarning() << "[Kiplo.exe extractFiles] Failed to sync the new files and the "
                            "journal in"
                         << state.journal->folderPath();
            FailureReport::noteCause(QStringLiteral("the new files cannot be synced to the disk"));
            restoreFiles(*state.fileRestore);
            return false;
        }
        removeBackup(*state.fileRestore);
        // The files just written have their mode already: only what was there before needs
        // the pass.
        if (!trailer.keepsModes())
            PermissionPass::run(dstDirPath, state.journal->plannedFiles());
        state.journal->end();
    }
    logDebug() << "[Kiplo.exe] Leave extractFiles()";
    return true;
}
