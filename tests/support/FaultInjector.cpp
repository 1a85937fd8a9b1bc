// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Makes the Nth file system call of one kind fail, through the library's table of system calls.
#include "FaultInjector.h"

#include "platform/SysCalls.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <sys/mman.h>

namespace {

// The table's entries are plain functions, so the plan lives here. The export writes on
// two threads: the counts are atomic, so that every call is counted once and exactly one fails.
struct Plan
{
    std::array<std::atomic<int>, FaultInjector::KindCount> calls{};
    std::atomic<FaultInjector::Kind> kind{FaultInjector::KindCount};
    std::atomic<int> failAt{0};
    std::atomic<int> error{0};
    std::atomic<bool> fired{false};
    // What another user does just before the chosen call, instead of making it fail.
    std::function<void()> action;

    void reset()
    {
        for (std::atomic<int> &count : calls)
            count = 0;
        kind = FaultInjector::KindCount;
        failAt = 0;
        error = 0;
        fired = false;
        action = nullptr;
    }
};
Plan plan;

// Counts the call and answers whether it is the one to fail; errno is set then.
bool failsNow(FaultInjector::Kind kind)
{
    const int n = ++plan.calls[kind];
    if (kind != plan.kind || n != plan.failAt)
        return false;
    plan.fired = true;
    if (plan.action) {
        const int saved = errno;
        plan.action();
        errno = saved;
        return false;
    }
    errno = plan.error;
    return true;
}

const SysCalls::Table &real()
{
    return SysCalls::system();
}

const SysCalls::Table kInjecting = {
    [](const char *path, int flags, mode_t mode) {
        return failsNow(FaultInjector::Open) ? -1 : real().open(path, flags, mode);
    },
    [](int fd) {
        const int result = real().close(fd);
        return failsNow(FaultInjector::Close) ? -1 : result;
    },
    [](int fd, void *data, size_t size) -> ssize_t {
        return failsNow(FaultInjector::Read) ? -1 : real().read(fd, data, size);
    },
    [](int fd, const void *data, size_t size) -> ssize_t {
        return failsNow(FaultInjector::Write) ? -1 : real().write(fd, data, size);
    },
    [](int out, int in, off_t *offset, size_t size) -> ssize_t {
        return failsNow(FaultInjector::SendFile) ? -1 : real().sendfile(out, in, offset, size);
    },
    [](int fd) { return failsNow(FaultInjector::Fsync) ? -1 : real().fsync(fd); },
    [](int fd, struct stat *status) {
        return failsNow(FaultInjector::Fstat) ? -1 : real().fstat(fd, status);
    },
    [](const char *path, struct stat *status) {
        return failsNow(FaultInjector::Lstat) ? -1 : real().lstat(path, status);
    },
    [](int fd, mode_t mode) {
        return failsNow(FaultInjector::Fchmod) ? -1 : real().fchmod(fd, mode);
    },
    [](int dirFd, const char *path, mode_t mode, int flags) {
        return failsNow(FaultInjector::Fchmodat) ? -1 : real().fchmodat(dirFd, path, mode, flags);
    },
    [](int fd, const struct timespec times[2]) {
        return failsNow(FaultInjector::Futimens) ? -1 : real().futimens(fd, times);
    },
    [](int dirFd, const char *path, const struct timespec times[2], int flags) {
        return failsNow(FaultInjector::Utimensat) ? -1
                                                  : real().utimensat(dirFd, path, times, flags);
    },
    [](const char *path, mode_t mode) {
        return failsNow(FaultInjector::Mkdir) ? -1 : real().mkdir(path, mode);
    },
    [](const char *from, const char *to) {
        return failsNow(FaultInjector::Rename) ? -1 : real().rename(from, to);
    },
    [](const char *from, const char *to) {
        return failsNow(FaultInjector::Link) ? -1 : real().link(from, to);
    },
    [](const char *path) { return failsNow(FaultInjector::Unlink) ? -1 : real().unlink(path); },
    [](const char *path) { return failsNow(FaultInjector::Rmdir) ? -1 : real().rmdir(path); },
    [](int dirFd, const char *path, int flags, unsigned int mask, struct statx *status) {
        return failsNow(FaultInjector::Statx) ? -1 : real().statx(dirFd, path, flags, mask, status);
    },
    [](int fd, int command, int argument) {
        return failsNow(FaultInjector::Fcntl) ? -1 : real().fcntl(fd, command, argument);
    },
    [](const char *path, struct statvfs *status) {
        return failsNow(FaultInjector::Statvfs) ? -1 : real().statvfs(path, status);
    },
    [](int fd, uid_t owner, gid_t group) {
        return failsNow(FaultInjector::Fchown) ? -1 : real().fchown(fd, owner, group);
    },
    [](const char *path, char *target, size_t size) {
        return failsNow(FaultInjector::Readlink) ? -1 : real().readlink(path, target, size);
    },
    [](const char *target, const char *path) {
        return failsNow(FaultInjector::Symlink) ? -1 : real().symlink(target, path);
    },
    [](int fd, int operation) {
        return failsNow(FaultInjector::Flock) ? -1 : real().flock(fd, operation);
    },
    [](int fd) { return failsNow(FaultInjector::Syncfs) ? -1 : real().syncfs(fd); },
    [](int fd, off_t length) {
        return failsNow(FaultInjector::Ftruncate) ? -1 : real().ftruncate(fd, length);
    },
    [](int fd, int mode, off_t offset, off_t length) {
        return failsNow(FaultInjector::Fallocate) ? -1 : real().fallocate(fd, mode, offset, length);
    },
    [](void *address, size_t length, int protection, int flags, int fd, off_t offset) {
        return failsNow(FaultInjector::Mmap)
                   ? MAP_FAILED
                   : real().mmap(address, length, protection, flags, fd, offset);
    },
    [](void *address, size_t length) {
        return failsNow(FaultInjector::Munmap) ? -1 : real().munmap(address, length);
    },
    [](int dirFd, const char *path, int flags, mode_t mode) {
        return failsNow(FaultInjector::Openat) ? -1 : real().openat(dirFd, path, flags, mode);
    },
    [](int dirFd, const char *path, int flags) {
        return failsNow(FaultInjector::Unlinkat) ? -1 : real().unlinkat(dirFd, path, flags);
    },
    [](int fd, void *buffer, size_t size) -> ssize_t {
        return failsNow(FaultInjector::Getdents64) ? -1 : real().getdents64(fd, buffer, size);
    },
};

} // namespace

FaultInjector::FaultInjector()
{
    plan.reset();
    SysCalls::replace(&kInjecting);
}

FaultInjector::~FaultInjector()
{
    SysCalls::replace(nullptr);
}

void FaultInjector::failAt(Kind kind, int n, int error)
{
    plan.kind = kind;
    plan.failAt = plan.calls[kind] + n;
    plan.error = error;
    plan.fired = false;
    plan.action = nullptr;
}

void FaultInjector::beforeCall(Kind kind, int n, std::function<void()> action)
{
    plan.kind = kind;
    plan.failAt = plan.calls[kind] + n;
    plan.error = 0;
    plan.fired = false;
    plan.action = std::move(action);
}

int FaultInjector::calls(Kind kind) const
{
    return plan.calls[kind];
}

bool FaultInjector::fired() const
{
    return plan.fired;
}

const char *FaultInjector::name(Kind kind)
{
    static const char *const names[] = {
        "open",     "close",   "read",     "write",      "sendfile",  "fsync",     "fstat",
        "lstat",    "fchmod",  "fchmodat", "futimens",   "utimensat", "mkdir",     "rename",
        "link",     "unlink",  "rmdir",    "statx",      "fcntl",     "statvfs",   "fchown",
        "readlink", "symlink", "flock",    "syncfs",     "ftruncate", "fallocate", "mmap",
        "munmap",   "openat",  "unlinkat", "getdents64",
    };
    return kind < KindCount ? names[kind] : "?";
}
