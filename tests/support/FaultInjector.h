// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Makes the Nth file system call of one kind fail, through the library's table of system calls.
#pragma once

#include <array>
#include <functional>

/**
 * While it lives, every file system call of the library but the log's (which
 * must still record the failure) goes through it: it counts the calls of each
 * kind and makes the one chosen by failAt() fail with the given errno, once,
 * as a full disk or a failing device would. The
 * failed call does nothing, except close, which releases the descriptor as
 * the system's close does even when it reports an error. One at a time.
 */
class FaultInjector
{
public:
    enum Kind
    {
        Open,
        Close,
        Read,
        Write,
        SendFile,
        Fsync,
        Fstat,
        Lstat,
        Fchmod,
        Fchmodat,
        Futimens,
        Utimensat,
        Mkdir,
        Rename,
        Link,
        Unlink,
        Rmdir,
        Statx,
        Fcntl,
        Statvfs,
        Fchown,
        Readlink,
        Symlink,
        Flock,
        Syncfs,
        Ftruncate,
        Fallocate,
        Mmap,
        Munmap,
        Openat,
        Unlinkat,
        Getdents64,
        KindCount
    };

    FaultInjector();
    ~FaultInjector();
    FaultInjector(const FaultInjector &) = delete;
    FaultInjector &operator=(const FaultInjector &) = delete;

    /// The `n`th call of `kind` from now on (1 for the next) fails with `error`.
    void failAt(Kind kind, int n, int error);
    /// Just before the `n`th call of `kind` from now on, runs `action` (what another user
    /// does at that moment: swap a folder for a link, say), then makes the call. fired()
    /// tells whether the moment came. In place of a failure, not beside one.
    void beforeCall(Kind kind, int n, std::function<void()> action);
    /// How many calls of `kind` were made since the injector was set up.
    int calls(Kind kind) const;
    /// True once the chosen call has failed.
    bool fired() const;

    static const char *name(Kind kind);
};
