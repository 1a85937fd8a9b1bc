// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The system calls through which files are made, written and removed, as one replaceable table.
#pragma once

#include <sys/types.h>

struct stat;
struct statvfs;
struct statx;
struct timespec;

/**
 * Every call the library makes to create, write, copy, time, examine or remove a file
 * goes through the table in force, so that a test can put its own table in
 * place and make, say, the 37th write fail with ENOSPC. The entries take the
 * arguments of the system calls they are named after and report failure the
 * same way: -1 with errno set.
 */
class SysCalls
{
public:
    struct Table
    {
        int (*open)(const char *path, int flags, mode_t mode);
        int (*close)(int fd);
        ssize_t (*read)(int fd, void *data, size_t size);
        ssize_t (*write)(int fd, const void *data, size_t size);
        ssize_t (*sendfile)(int outFd, int inFd, off_t *offset, size_t size);
        int (*fsync)(int fd);
        int (*fstat)(int fd, struct stat *status);
        int (*lstat)(const char *path, struct stat *status);
        int (*fchmod)(int fd, mode_t mode);
        int (*fchmodat)(int dirFd, const char *path, mode_t mode, int flags);
        int (*futimens)(int fd, const struct timespec times[2]);
        int (*utimensat)(int dirFd, const char *path, const struct timespec times[2], int flags);
        int (*mkdir)(const char *path, mode_t mode);
        int (*rename)(const char *from, const char *to);
        int (*link)(const char *from, const char *to);
        int (*unlink)(const char *path);
        int (*rmdir)(const char *path);
        int (*statx)(int dirFd, const char *path, int flags, unsigned int mask,
                     struct statx *status);
        /// fcntl with an int argument, or none (F_GETFL ignores it).
        int (*fcntl)(int fd, int command, int argument);
        int (*statvfs)(const char *path, struct statvfs *status);
        int (*fchown)(int fd, uid_t owner, gid_t group);
        ssize_t (*readlink)(const char *path, char *target, size_t size);
        int (*symlink)(const char *target, const char *path);
        int (*flock)(int fd, int operation);
        /// Flushes the whole file system that holds `fd`: one call in place of one
        /// fsync a file.
        int (*syncfs)(int fd);
        int (*ftruncate)(int fd, off_t length);
        int (*fallocate)(int fd, int mode, off_t offset, off_t length);
        void *(*mmap)(void *address, size_t length, int protection, int flags, int fd,
                      off_t offset);
        int (*munmap)(void *address, size_t length);
        /// The calls that work from a folder held open: a tree that others may change is
        /// walked and removed by handle, never by a path that a link could redirect.
        int (*openat)(int dirFd, const char *path, int flags, mode_t mode);
        int (*unlinkat)(int dirFd, const char *path, int flags);
        /// Reads the open folder's next entries (struct linux_dirent64 records).
        ssize_t (*getdents64)(int fd, void *buffer, size_t size);
    };

    /// The table in force: the system's own unless a test replaced it.
    static const Table &get();
    /// The operating system's calls, whatever is in force.
    static const Table &system();
    /// Puts `table` in force (not copied: it must outlive its use); null puts
    /// the system's own back. Not for use while other threads make calls.
    static void replace(const Table *table);
};
