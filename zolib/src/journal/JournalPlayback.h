// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Puts a host back as a journal's plan found it, from the originals in the store.
#pragma once

#include "InstallJournal.h"

#include <QString>
#include <QStringList>

/**
 * Every step can be taken again, so a playback cut by a crash is finished by
 * the next one: an original still in the store is renamed back over whatever
 * stands at its path (the path never lacks a whole file), one no longer there
 * has been put back already or was never moved, what the run added goes, and
 * folders that were there get their mode, owner and times back last, after
 * their entries. Entries are taken last first, so a folder's entries come
 * before the folder.
 */
class JournalPlayback
{
public:
    struct Counts
    {
        int putBack = 0;
        int removed = 0;
        int failed = 0;
        /// The paths of the entries that failed, in the order they were taken.
        QStringList failedPaths;
    };

    enum class NewFolders
    {
        /// A run that undoes its own failure leaves the folders it made, as it always has.
        Stay,
        /// After a crash the host comes back exactly: empty folders the run made go too.
        Go
    };

    /// Plays `journal` back with the originals in `store`; false when an entry could not
    /// be put back (its original then stays in the store, named in the log).
    static bool rollBack(const InstallJournal &journal, const QString &store, Counts *counts,
                         NewFolders newFolders);

    /// Moves the entry at `from` (a file or a link) to `to`, by a rename, or across file
    /// systems by a synced copy renamed into place; `from` is gone when it succeeded.
    static bool move(const QString &from, const QString &to);

    /// The store's name for the original of entry `index`.
    static QString storedPath(const QString &store, int index);

private:
    JournalPlayback() = delete;
};
