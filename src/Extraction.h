// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 6 of a run: write the payload's tree into the destination, with backup and rollback.
#pragma once

#include <QString>

class NTreeNode;

/// Writes the tree of the payload file into `dstDirPath`. In install mode every
/// file about to be written is backed up first and put back if writing fails.
bool extractFiles();

/// Hands the destination path of `node`, of its descendants and of its later
/// siblings to the rollback store, in the order the export writes them.
/// False, with the backups made so far discarded, when an existing file could
/// not be backed up or a name would leave the folder.
bool backupFiles(QString folderPath, const NTreeNode &node);

/// Discards every backup of the rollback store.
void removeBackup();
/// Puts every backed-up file back.
void restoreFiles();
