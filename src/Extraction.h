// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 6 of a run: write the payload's tree into the destination, with backup and rollback.
#pragma once

#include <QString>

class FileRestore;
class NTreeNode;
struct RunState;

/// Writes the tree of the payload file into `dstDirPath`. In install mode every
/// file about to be written is backed up first and put back if writing fails.
bool extractFiles(RunState &state);

/// From here on, every call below `folder` starts from a handle on it and follows no link
/// (a folder swapped for a link fails the call); false, logged, when it cannot be opened.
bool confineDestination(const QString &folder);

/// Hands the destination path of `node`, of its descendants and of its later
/// siblings to the rollback store `store`, in the order the export writes them.
/// False, with the backups made so far discarded, when an existing file could
/// not be backed up or a name would leave the folder.
bool backupFiles(FileRestore &store, QString folderPath, const NTreeNode &node);

/// Discards every backup of the rollback store.
void removeBackup(FileRestore &store);
/// Puts every backed-up file back.
void restoreFiles(FileRestore &store);
