// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Whether a file may decide what the installer does: its owner, its mode and its folder's.
#pragma once

#include <QString>

#include <sys/types.h>

class QFile;

/**
 * The installer runs as root where others have accounts, and some files decide what it
 * does: the package, nst.xml, the install-path record, Common.cfg, the trusted keys. Such a
 * file counts only when nobody but root and the user running us could have written it, as
 * OpenSSH's StrictModes asks of its own files:
 *
 * - the file belongs to root or to the runner, and neither every user nor a group other
 *   than root's may write it;
 * - the folder that holds it belongs to root or to the runner, and nobody else may write
 *   it, unless it is sticky (as /tmp is): there others may add files but not replace ours.
 *
 * Group-writable is allowed for root's group alone: its members are root's equals on every
 * machine we know, and any other group may hold anybody. Everything is checked on the open
 * handle that is then read (never by path again), and the folder checked is the one that
 * holds the opened file: the name must still lead from that folder to the same file.
 * A symbolic link in place of the file is followed only when the link itself passes the
 * same rule; its target is then checked as a file of its own.
 */
class FileTrust
{
public:
    enum Outcome
    {
        /// Open and trusted: the descriptor is the caller's.
        Trusted,
        /// Nothing at the path (or a link that leads nowhere).
        Missing,
        /// There, but another user could have written it or its folder; see `why`.
        Refused,
        /// There, but not a regular file, or it cannot be opened; see `why`.
        Unusable,
    };

    /// Opens `path` read-only and checks it. On Trusted, `fd` is an open descriptor, else -1.
    /// `why` receives one line naming the file, its owner and mode, and the cause.
    static Outcome open(const QString &path, int &fd, QString *why);
    /// The same, the descriptor handed to `file` (which closes it); its name is `path`.
    static Outcome open(const QString &path, QFile &file, QString *why);

    /// Why a file with this owner, group and mode cannot decide for `runner`; empty when it can.
    static QString fileUnsafe(uid_t owner, gid_t group, mode_t mode, uid_t runner);
    /// Why a folder with this owner, group and mode cannot hold such a file; empty when it
    /// can. `sticky` lets a sticky folder that others write hold it.
    static QString folderUnsafe(uid_t owner, gid_t group, mode_t mode, uid_t runner,
                                bool stickyAllowed = true);
    /// "PATH (owner N, mode 0NNN)", for the lines that name a file.
    static QString describe(const QString &path, uid_t owner, mode_t mode);

private:
    FileTrust() = delete;
};
