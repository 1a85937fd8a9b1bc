// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A faithful copy of one regular file: content, mode, owner and times.
#include "FileCopy.h"

#include "FSHelper.h"
#include "platform/SysCalls.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

int openToRead(const QByteArray &path)
{
    return SysCalls::get().open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
}

// Where the kernel cannot copy between the two files, the bytes pass through
// a buffer.
bool copyThroughBuffer(int to, int from, off_t size)
{
    const SysCalls::Table &sys = SysCalls::get();
    char buffer[64 * 1024];
    while (size > 0) {
        const ssize_t got =
            sys.read(from, buffer, static_cast<size_t>(qMin<off_t>(size, sizeof buffer)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (!FSHelper::write_all(to, buffer, got))
            return false;
        size -= got;
    }
    return true;
}

bool copyBytes(int to, int from, off_t size)
{
    const SysCalls::Table &sys = SysCalls::get();
    off_t offset = 0;
    while (offset < size) {
        const ssize_t n = sys.sendfile(to, from, &offset, static_cast<size_t>(size - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && offset == 0 && (errno == EINVAL || errno == ENOSYS))
            return copyThroughBuffer(to, from, size);
        if (n <= 0)
            return false;
    }
    return true;
}

// Owner, group and times come along so that a file put back is the file that
// was there: a program that checks its files' times, or a file that belongs to
// a user, notices no install that was undone. Only root may give a file away;
// for anyone else the copy stays theirs, as it would anyway. Owner before mode:
// changing the owner clears set-id bits.
bool copyAttributes(int copy, const struct stat &st)
{
    const SysCalls::Table &sys = SysCalls::get();
    if (sys.fchown(copy, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return sys.fchmod(copy, st.st_mode & 07777) == 0 && sys.futimens(copy, times) == 0;
}

} // namespace

bool FileCopy::copy(const QString &from, const QString &to, Durability durability)
{
    const SysCalls::Table &sys = SysCalls::get();
    const QByteArray target = QFile::encodeName(to);
    const int source = openToRead(QFile::encodeName(from));
    if (source < 0)
        return false;
    struct stat st;
    int copy = -1;
    bool ok = sys.fstat(source, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        copy = sys.open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
        ok = copy >= 0 && copyBytes(copy, source, st.st_size) && copyAttributes(copy, st) &&
             (durability == Cached || sys.fsync(copy) == 0);
    }
    if (copy >= 0 && sys.close(copy) != 0)
        ok = false;
    sys.close(source);
    if (!ok && copy >= 0)
        sys.unlink(target.constData());
    return ok;
}
