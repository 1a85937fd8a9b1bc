// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 6 of a run: write the payload's tree into the destination, with backup and rollback.
#include "Extraction.h"

#include "ExtractProgress.h"
#include "FailureReport.h"
#include "FileRestore.h"
#include "InstallerOptions.h"
#include "LogMessage.h"
#include "NTreeUtil.h"
#include "RunState.h"
#include "StreamFormat.h"
#include "TemporaryRoom.h"
#include "TrailerInstall.h"
#include "platform/Platform.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>
#include <vector>

namespace {

/// Opens the destination to everybody once the files are in place. The path is
/// one argument, so blanks or quotes in it cannot change what runs.
void openPermissions(const QString &folder)
{
    QProcess chmod;
    chmod.setProgram(QStringLiteral("/bin/chmod"));
    chmod.setArguments({QStringLiteral("-R"), QStringLiteral("777"), folder});
    chmod.setStandardInputFile(QProcess::nullDevice());
    chmod.setStandardOutputFile(QProcess::nullDevice());
    chmod.setStandardErrorFile(QProcess::nullDevice());
    chmod.start();
    chmod.waitForFinished(-1);
}

/// One pending call of the walk: the explicit stack keeps the order of a
/// recursion (node, its subtree, its later siblings) without its depth limit.
struct BackupFrame
{
    QString folderPath;
    const NTreeNode *node;
    bool isRoot;
    int step;
};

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

} // namespace

bool backupFiles(FileRestore &store, QString folderPath, const NTreeNode &node)
{
    std::vector<BackupFrame> stack;
    stack.push_back({folderPath, &node, true, 0});
    while (!stack.empty()) {
        BackupFrame &frame = stack.back();
        const NTreeNode &current = *frame.node;
        switch (frame.step++) {
        case 0: {
            logDebug() << "[Kiplo.exe] Enter backupFiles()";
            logDebug() << " backupFile path:" << frame.folderPath;
            logDebug() << " backupFile node info:" << current.info.name;
            // The root folder stands for the destination itself.
            const bool isDestination = frame.isRoot && current.info.is_dir;
            if (!isDestination && !NTreeUtil::is_plain_name(current.info.name)) {
                logWarning() << "[Kiplo.exe backupFiles] Not a plain entry name:"
                             << current.info.name;
                FailureReport::noteCause(
                    QStringLiteral("the package holds a name that would leave the folder: %1")
                        .arg(current.info.name));
                removeBackup(store);
                return false;
            }
            const QString nodePath =
                isDestination ? frame.folderPath
                              : frame.folderPath + QStringLiteral("/") + current.info.name;
            if (!current.info.is_dir && !store.storeFile(nodePath)) {
                // Writing over a file that has no copy could lose it for good.
                logWarning() << "[Kiplo.exe backupFiles] Failed to back up the file:" << nodePath;
                FailureReport::noteCause(
                    QStringLiteral("%1 cannot be backed up before it is overwritten, so nothing "
                                   "was written")
                        .arg(nodePath));
                removeBackup(store);
                return false;
            }
            if (current.first_child)
                stack.push_back({nodePath, current.first_child, false, 0});
            break;
        }
        case 1:
            if (current.next) {
                const QString siblingFolder = frame.folderPath;
                stack.push_back({siblingFolder, current.next, false, 0});
            }
            break;
        default:
            logDebug() << "[Kiplo.exe] Leave backupFiles()";
            stack.pop_back();
            break;
        }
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
    QFile payload(state.dataFilePath);
    if (!payload.open(QIODevice::ReadOnly)) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to open the uncompressed data file!";
        FailureReport::noteCause(QStringLiteral("the unpacked payload cannot be opened"));
        return false;
    }
    QDataStream stream(&payload);
    StreamFormat::apply(stream);
    const std::unique_ptr<NTreeNode> root(NTreeUtil::build_tree(stream));
    if (!root) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to build the tree!";
        FailureReport::noteCause(QStringLiteral("the package's tree is damaged"));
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
    const bool needRestore = state.hdr.targetDirPath == QLatin1String("$install");
    logDebug() << "[Kiplo.exe] needRestore: " << needRestore;
    logDebug() << "[Kiplo.exe extractFiles] dstDirPath:" << dstDirPath;

    TrailerInstall trailer(state, *root);
    if (!trailer.fits())
        return false;
    if (needRestore && !backupFiles(*state.fileRestore, dstDirPath, *root))
        return false;
    const ExtractProgress::Totals totals = ExtractProgress::count(*root);
    // A fresh folder must take the whole tree; an installed one gets files replaced.
    if (!needRestore)
        TemporaryRoom::checkRoom(dstDirPath, totals.bytes, QStringLiteral("the package's files"),
                                 "extractFiles");
    bool exported = false;
    {
        ExtractProgress progress(totals, !runOptions.quiet && Platform::standardErrorIsTerminal());
        exported = NTreeUtil::export_tree(
            *root, stream, dir, [&progress](const KFileInfo &info) { progress.fileWritten(info); });
    }
    if (!exported) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to export the tree!";
        noteExportFailure(dstDirPath);
        if (needRestore)
            restoreFiles(*state.fileRestore);
        return false;
    }
    // The trailer's links and modes, once every file is in place.
    if (!trailer.apply()) {
        if (needRestore)
            restoreFiles(*state.fileRestore);
        return false;
    }
    if (needRestore) {
        removeBackup(*state.fileRestore);
        if (!trailer.keepsModes())
            openPermissions(dstDirPath);
    }
    logDebug() << "[Kiplo.exe] Leave extractFiles()";
    return true;
}
