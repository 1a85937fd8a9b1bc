// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Folders below which every path call of the system table is resolved from an open handle.
#pragma once

#include <memory>
#include <string>

/**
 * The folders a run writes into (the host, its journal, a temporary or
 * `--target` folder) may hold folders that another user can change: after an
 * install the host is open to everyone. Such a user could swap a folder for a
 * link between two calls and have root write, chmod or remove through it.
 *
 * Once a folder is confined, every path-based call of the system's table on a
 * path strictly below it starts from a handle on that folder, opened when it
 * was confined, and refuses a symbolic link anywhere on the way, the last
 * component included (`ELOOP`), and any way out of it (`EXDEV`): the kernel's
 * `openat2` with `RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS` where it has it, a
 * walk one component at a time otherwise. The calls then act through the
 * `*at` calls on the folder that holds the entry. A path that is not below a
 * confined folder, or is the folder itself, is used as it stands.
 *
 * Paths are matched as spelled: a folder is confined under the spelling the
 * caller gives and under its absolute, cleaned spelling.
 */
class ConfinedRoots
{
public:
    /// Confines `folder`, a folder that exists (not a link); false with errno set when it
    /// cannot be opened. Confining a spelling again takes the folder it names now.
    static bool confine(const std::string &folder);
    /// Ends the confinement of `folder` (every spelling it was confined under).
    static void release(const std::string &folder);
    static void releaseAll();
    /// Whether `path` lies strictly below a confined folder.
    static bool confines(const char *path);

    /// Drops every folder held for later calls and stops watching them: nothing held may
    /// stand for its path while the process does something else (runs a program, say).
    static void stopHolding();

    /// For tests: resolves with the component walk even where the kernel has `openat2`.
    static void forceComponentWalk(bool force);

    /// One call's view of a path: below a confined folder or not, and there the
    /// folder that holds its last component, opened beneath the root on demand.
    class Place
    {
    public:
        explicit Place(const char *path);
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

        bool confined() const { return m_rootFd >= 0; }
        /// Opens the entry itself beneath the root (the flags and mode of open(2)).
        int open(int flags, unsigned mode);
        /// The folder that holds the entry, or -1 with errno set; owned by the place. A
        /// folder an earlier call opened is used again.
        int folder();
        /// After a call through folder() found nothing: whether the folder was one held
        /// from an earlier call and has been removed since (then dropped: call folder()
        /// again to find what is at its path now).
        bool heldFolderRemoved();
        /// After the entry was renamed or removed: no folder held at or below its path
        /// stands for that path any more.
        void forgetFoldersHere();
        /// The entry's last component, to use with folder().
        const char *leaf() const { return m_leaf.c_str(); }

    private:
        bool renewRoot();
        void hold();

        // Keeps the root's handle open while the call uses it.
        std::shared_ptr<const void> m_root;
        int m_rootFd = -1;
        int m_folderFd = -1;
        // The folder below the root that m_folderFd belongs to (the root's own is not).
        std::shared_ptr<const void> m_held;
        // m_folderFd was opened by this call and not held.
        bool m_ownsFolder = false;
        int m_error = 0;
        std::string m_rootPath;
        std::string m_relative;
        std::string m_parent;
        std::string m_leaf;
    };
};
