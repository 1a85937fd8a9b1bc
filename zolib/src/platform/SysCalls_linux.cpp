// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The replaceable table of file system calls, filled with Linux's own.
#include "platform/SysCalls.h"

#include "platform/ConfinedRoots.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

// The kernel's chmod that refuses a link (Linux 6.6) has the same number on every architecture.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace {

// Below a confined folder every call starts from the folder's handle and refuses
// links (ConfinedRoots); elsewhere each is the system's own.

/// Acts on the entry of `place` through the folder that holds it; once more when that was
/// a folder held from an earlier call that has been removed since.
template <typename Act> auto inFolder(ConfinedRoots::Place &place, Act act) -> decltype(act(0, ""))
{
    for (;;) {
        const int folder = place.folder();
        if (folder < 0)
            return -1;
        const int result = act(folder, place.leaf());
        if (result >= 0 || errno != ENOENT || !place.heldFolderRemoved())
            return result;
    }
}

// open is variadic; the table needs a plain function.
int openFile(const char *path, int flags, mode_t mode)
{
    ConfinedRoots::Place place(path);
    return place.confined() ? place.open(flags, mode) : ::open(path, flags, mode);
}

// fcntl is variadic as well.
int fileControl(int fd, int command, int argument)
{
    return ::fcntl(fd, command, argument);
}

int lookAt(const char *path, struct stat *status)
{
    ConfinedRoots::Place place(path);
    if (!place.confined())
        return ::lstat(path, status);
    return inFolder(place, [&](int folder, const char *leaf) {
        return ::fstatat(folder, leaf, status, AT_SYMLINK_NOFOLLOW);
    });
}

// Never through a link below a confined folder: the kernel's own refusal where it has
// one, else the C library's, which changes the mode through the entry's handle.
int changeModeNoFollow(int folder, const char *leaf, mode_t mode)
{
    if (::syscall(SYS_fchmodat2, folder, leaf, mode, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    if (errno != ENOSYS)
        return -1;
    return ::fchmodat(folder, leaf, mode, AT_SYMLINK_NOFOLLOW);
}

int changeMode(int dirFd, const char *path, mode_t mode, int flags)
{
    ConfinedRoots::Place place(path);
    if (dirFd != AT_FDCWD || !place.confined())
        return ::fchmodat(dirFd, path, mode, flags);
    return inFolder(place, [&](int folder, const char *leaf) {
        return changeModeNoFollow(folder, leaf, mode);
    });
}

int setTimes(int dirFd, const char *path, const struct timespec times[2], int flags)
{
    ConfinedRoots::Place place(path);
    if (dirFd != AT_FDCWD || !place.confined())
        return ::utimensat(dirFd, path, times, flags);
    return inFolder(place, [&](int folder, const char *leaf) {
        return ::utimensat(folder, leaf, times, flags | AT_SYMLINK_NOFOLLOW);
    });
}

int makeFolder(const char *path, mode_t mode)
{
    ConfinedRoots::Place place(path);
    if (!place.confined())
        return ::mkdir(path, mode);
    return inFolder(place,
                    [&](int folder, const char *leaf) { return ::mkdirat(folder, leaf, mode); });
}

/// Where a two-path call acts on one of its paths: a folder and a name in it.
struct Side
{
    explicit Side(const char *path) : place(path), name(path) {}
    // False with errno set when the folder of a confined path cannot be opened.
    bool resolve()
    {
        if (!place.confined())
            return true;
        folder = place.folder();
        name = place.leaf();
        return folder >= 0;
    }
    ConfinedRoots::Place place;
    int folder = AT_FDCWD;
    const char *name;
};

/// A call on two paths, once more when either folder was held from an earlier call and has
/// been removed since.
template <typename Act> int onBoth(Side &source, Side &target, Act act)
{
    for (;;) {
        if (!source.resolve() || !target.resolve())
            return -1;
        const int result = act();
        if (result >= 0 || errno != ENOENT)
            return result;
        const bool sourceGone = source.place.confined() && source.place.heldFolderRemoved();
        const bool targetGone = target.place.confined() && target.place.heldFolderRemoved();
        if (!sourceGone && !targetGone)
            return result;
    }
}

int renameEntry(const char *from, const char *to)
{
    Side source(from);
    Side target(to);
    if (!source.place.confined() && !target.place.confined())
        return ::rename(from, to);
    const int result = onBoth(source, target, [&] {
        return ::renameat(source.folder, source.name, target.folder, target.name);
    });
    if (result == 0) {
        // A folder renamed, or replaced by one: its old path and its new one name
        // other folders now.
        source.place.forgetFoldersHere();
        target.place.forgetFoldersHere();
    }
    return result;
}

int linkEntry(const char *from, const char *to)
{
    Side source(from);
    Side target(to);
    if (!source.place.confined() && !target.place.confined())
        return ::link(from, to);
    return onBoth(source, target, [&] {
        return ::linkat(source.folder, source.name, target.folder, target.name, 0);
    });
}

int removeAt(const char *path, int flags)
{
    ConfinedRoots::Place place(path);
    if (!place.confined())
        return flags ? ::rmdir(path) : ::unlink(path);
    const int result = inFolder(
        place, [&](int folder, const char *leaf) { return ::unlinkat(folder, leaf, flags); });
    if (result == 0 && flags)
        place.forgetFoldersHere();
    return result;
}

int removeFile(const char *path)
{
    return removeAt(path, 0);
}

int removeFolder(const char *path)
{
    return removeAt(path, AT_REMOVEDIR);
}

int lookAtX(int dirFd, const char *path, int flags, unsigned int mask, struct statx *status)
{
    ConfinedRoots::Place place(path);
    if (dirFd != AT_FDCWD || !place.confined())
        return ::statx(dirFd, path, flags, mask, status);
    return inFolder(place, [&](int folder, const char *leaf) {
        return ::statx(folder, leaf, flags | AT_SYMLINK_NOFOLLOW, mask, status);
    });
}

ssize_t readLink(const char *path, char *target, size_t size)
{
    ConfinedRoots::Place place(path);
    if (!place.confined())
        return ::readlink(path, target, size);
    return inFolder(place, [&](int folder, const char *leaf) {
        return ::readlinkat(folder, leaf, target, size);
    });
}

int makeLink(const char *target, const char *path)
{
    ConfinedRoots::Place place(path);
    if (!place.confined())
        return ::symlink(target, path);
    return inFolder(
        place, [&](int folder, const char *leaf) { return ::symlinkat(target, folder, leaf); });
}

// openat is variadic too.
int openBeside(int dirFd, const char *path, int flags, mode_t mode)
{
    return ::openat(dirFd, path, flags, mode);
}

ssize_t readEntries(int fd, void *buffer, size_t size)
{
    return ::getdents64(fd, buffer, size);
}

const SysCalls::Table kSystem = {
    openFile,  ::close,    ::read,       ::write,     ::sendfile,  ::fsync,     ::fstat,
    lookAt,    ::fchmod,   changeMode,   ::futimens,  setTimes,    makeFolder,  renameEntry,
    linkEntry, removeFile, removeFolder, lookAtX,     fileControl, ::statvfs,   ::fchown,
    readLink,  makeLink,   ::flock,      ::syncfs,    ::ftruncate, ::fallocate, ::mmap,
    ::munmap,  openBeside, ::unlinkat,   readEntries,
};

const SysCalls::Table *inForce = &kSystem;

} // namespace

const SysCalls::Table &SysCalls::get()
{
    return *inForce;
}

const SysCalls::Table &SysCalls::system()
{
    return kSystem;
}

void SysCalls::replace(const Table *table)
{
    inForce = table ? table : &kSystem;
}
