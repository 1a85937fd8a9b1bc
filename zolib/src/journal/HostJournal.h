// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The lock, the journal and the store of originals of one host, kept where a restart leaves them.
#pragma once

#include "InstallJournal.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

struct stat;

/**
 * Everything lives in a folder beside the host, "." + the host folder's name +
 * ".kiplo", private to the user who installs (mode 0700): on the host's file
 * system, so that an original is kept by a hard link and comes back by a
 * rename, and outside the host folder, which its program and the permission
 * pass see. Only where that folder cannot be made is it "journal." and a hash
 * of the host's path in a folder that no other user can write (logged): for
 * root "/var/lib/kiplo", for anyone else "$XDG_STATE_HOME/kiplo" or
 * "~/.local/state/kiplo", made 0700 when missing and refused when it is a link,
 * another's, or writable by group or others. Never the shared temporary folder,
 * where anyone could take the name first. It holds "lock", "journal" and
 * "store/"; none of it stays after a run that ended, either way.
 *
 *     HostJournal journal(host);
 *     if (journal.start(waitMs) != HostJournal::Started::Ready) ... // busy, refused, damaged
 *     journal.plan(permissionPass);
 *     journal.keepFile(path) ... journal.noteFolder(path) ...      // the plan
 *     journal.beginWriting();                                      // host changes from here
 *     ... write ... journal.keepLinkPlace(path) ...
 *     journal.finishWriting(); journal.dropStore(); ... journal.end();  // or rollBack()
 *
 * A folder or journal that is not the installing user's own, or not private
 * to them, is refused and never read: its records could name any file.
 */
class HostJournal
{
public:
    enum class Started
    {
        /// Locked, with no interrupted run left: this run may plan.
        Ready,
        /// Another installer held the lock for the whole wait.
        Busy,
        /// The folder or the journal is not private to this user.
        Refused,
        /// An interrupted run's journal cannot be played back; nothing was changed.
        Damaged,
        /// The folder or its lock cannot be made.
        Failed
    };

    /// Runs the permission pass on a host whose interrupted run is finished.
    using PermissionPass = std::function<void(const QString &hostPath)>;

    HostJournal(const QString &hostPath, PermissionPass permissionPass);
    ~HostJournal();
    HostJournal(const HostJournal &) = delete;
    HostJournal &operator=(const HostJournal &) = delete;

    /// Takes the host's lock, waiting up to `waitMs`, then plays back or finishes an
    /// interrupted run's journal, if there is one.
    Started start(int waitMs);
    /// Why start did not answer Ready, in plain words.
    QString problem() const { return m_problem; }
    QString folderPath() const { return m_folder; }

    /// Opens this run's journal and store.
    bool plan(bool permissionPass);
    /// Records the file at `path` and keeps what is there, if anything: by a hard link in
    /// the store, or where the file system refuses links, by a synced copy.
    bool keepFile(const QString &path, bool *existed = nullptr);
    /// Records the folder at `path`, with its mode, owner and times if it is there.
    bool noteFolder(const QString &path);
    /// Writes the end of the plan and syncs it: from here the host may change.
    bool beginWriting();
    /// Records a place a link is about to take and moves what stands there into the store.
    bool keepLinkPlace(const QString &path);
    /// Syncs what was written, when the store holds originals, and records that every write
    /// is done.
    bool finishWriting();
    /// Puts the host back as the plan found it; the journal and store go when that worked.
    /// `notPutBack` receives the paths that could not be put back.
    bool rollBack(QStringList *notPutBack = nullptr);
    /// Removes the originals once every write is done; the journal stays until end, so
    /// that a crash before it still has the permission pass finished.
    void dropStore();
    /// Removes the journal and the store: the run is over, either way.
    void end();
    /// Whether this run's journal is on the disk and not ended: a run that stops now leaves
    /// it for the next one, as a crash would.
    bool inProgress() const { return m_journalFd >= 0; }

    /// The files of the plan, relative to the host. Once the writing is finished, each is
    /// a file the run has just written, with mode 777.
    QSet<QString> plannedFiles() const;

    /// Bytes kept by copying so far: what a store that cannot link needs.
    qint64 copiedBytes() const { return m_copiedBytes; }

private:
    Started takeLock(int waitMs);
    /// Plays back or finishes the journal in `folder`, if any: Ready when none is left.
    Started recover(const QString &folder);
    /// Adds a record; `sync` puts it, and all before it, on the disk at once.
    bool append(const QByteArray &record, bool sync);
    /// Writes the records not written yet; `sync` puts the whole journal on the disk.
    bool flushRecords(bool sync);
    bool keepOriginal(const QString &path, const QString &stored, qint64 size);
    /// Flushes the file system that holds the host.
    bool syncHost();
    /// True when the store holds an original: a file overwritten or a link's place taken.
    bool keptOriginals() const;
    /// `path` relative to the host; ".." when it is not inside it.
    QString relativeOf(const QString &path) const;
    QString storePath(int index) const;
    bool belowMissingFolder(const QString &path) const;
    /// lstat, but nothing is looked for below a folder the plan found missing.
    int lookAt(const QString &path, struct stat &status) const;

    QString m_hostPath;
    PermissionPass m_permissionPass;
    QString m_folder;
    QString m_problem;
    int m_lockFd = -1;
    int m_journalFd = -1;
    /// Records of the plan not written yet: see append.
    QByteArray m_unwritten;
    InstallJournal m_journal;
    qint64 m_copiedBytes = 0;
    bool m_linksRefused = false;
    /// The last folder the plan found missing: a new subtree is recorded without a look at
    /// each of its entries, which cannot be there either.
    QString m_missingFolder;
};
