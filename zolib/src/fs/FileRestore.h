// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Keeps copies of files about to be overwritten, to put them back if installing fails.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class HostJournal;

/**
 * The store folder is made new for each object ("kfrtemp." and six characters
 * in the temporary folder, mode 0700) and removed by the destructor. A path
 * where something exists is recorded only once a faithful copy of it is in
 * the store; a path where nothing exists is recorded without a copy, so that
 * restoring removes whatever was put there since. A copy carries its
 * original's content, mode, owner and times, and so does the file put back.
 */
class FileRestore
{
public:
    FileRestore();
    ~FileRestore();
    FileRestore(const FileRestore &) = delete;
    FileRestore &operator=(const FileRestore &) = delete;

    /// From here the originals go to `journal`'s store beside the host, kept by links
    /// and recorded on disk; the temporary store folder goes. Not owned.
    void useJournal(HostJournal *journal);
    /// Records a folder the install writes into (a journal's playback gives back its
    /// mode, owner and times, or removes it when it is new); nothing without a journal.
    bool noteFolder(const QString &path);

    bool storeFile(const QString &path);
    bool restoreAllFiles();
    void removeAllStores();
    bool restoreFile(const QString &path);
    void removeStore(const QString &path);

    /// How many copy names storeFile draws before it gives up.
    static constexpr int kAttempts = 100;

    QString storeDirPath;
    QStringList oriFileList;
    QStringList storeFileList;

private:
    QString nextCopyPath();
    bool putBack(const QString &copy, const QString &original);
    bool restoreFromJournal();

    /// The copy paths that have a copy behind them; the others were recorded
    /// for paths where nothing existed.
    QSet<QString> heldStorePaths;
    /// Numbers the copy names: the store folder is ours alone, so a counter
    /// never hands out a name twice and needs no placeholder file.
    quint64 copyNumber = 0;
    /// Set when a file could not be put back: its copy is then the only one,
    /// and the store stays for whoever repairs the host.
    bool keepCopies = false;
    HostJournal *journal = nullptr;
    /// With a journal: the entries of `oriFileList` where a file was there to keep.
    QList<bool> keptOriginal;
};
