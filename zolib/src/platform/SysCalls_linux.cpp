// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The replaceable table of file system calls, filled with Linux's own.
#include "platform/SysCalls.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// open is variadic; the table needs a plain function.
int openFile(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

// fcntl is variadic as well.
int fileControl(int fd, int command, int argument)
{
    return ::fcntl(fd, command, argument);
}

const SysCalls::Table kSystem = {
    openFile, ::close,     ::read,      ::write,     ::sendfile, ::fsync,    ::fstat,   ::lstat,
    ::fchmod, ::fchmodat,  ::futimens,  ::utimensat, ::mkdir,    ::rename,   ::link,    ::unlink,
    ::rmdir,  ::statx,     fileControl, ::statvfs,   ::fchown,   ::readlink, ::symlink, ::flock,
    ::syncfs, ::ftruncate, ::fallocate, ::mmap,      ::munmap,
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
