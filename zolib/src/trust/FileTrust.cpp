// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Opening a file that decides what the installer does, and refusing one others could write.
#include "FileTrust.h"

#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// As many as the kernel follows in one path: more is a loop or a maze.
constexpr int kMaxLinks = 40;

const SysCalls::Table &sys()
{
    return SysCalls::get();
}

/// Closes the descriptor it holds unless it was released.
class Descriptor
{
public:
    // Takes ownership of the descriptor. A negative one, from an open that failed, may be held
    // too: callers test get() and the destructor leaves it alone.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            sys().close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    int release()
    {
        // The member is reset to -1 so that the destructor no longer closes what now belongs to
        // the caller.
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ENOTDIR counts as well: for /a/b where /a is a plain file, nothing can exist at the path.
bool isAbsence(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// Hands the outcome back so that a caller can explain and return in one statement. The outcome
// Missing is returned without it and leaves `why` untouched.
FileTrust::Outcome say(FileTrust::Outcome outcome, QString *why, const QString &text)
{
    if (why)
        *why = text;
    return outcome;
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Index 0 is a name directly below the root and -1 is no slash at all; both give "/". For
    // "/etc/nst.xml" the slash is at 4 and the folder is "/etc".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

/// The path a link at `path` leads to, made absolute against its folder; empty on failure.
QString linkTarget(const QString &path, int *error)
{
    char target[PATH_MAX];
    const ssize_t size = sys().readlink(QFile::encodeName(path).constData(), target, sizeof target);
    // readlink adds no terminator and cuts a long target silently, so a completely filled buffer
    // is taken as too long. errno means something only when the call returned -1.
    if (size < 0 || size_t(size) >= sizeof target) {
        *error = size < 0 ? errno : ENAMETOOLONG;
        return QString();
    }
    const QString text = QFile::decodeName(QByteArray(target, int(size)));
    // A relative target counts from the link's folder: "../b/key" read from /opt/a/link becomes
    // /opt/a/../b/key, then /opt/b/key.
    return QDir::cleanPath(
        text.startsWith(QLatin1Char('/')) ? text : folderOf(path) + QLatin1Char('/') + text);
}

// An inode number is unique only within its device, so both must match. statx gives the device as
// two halves, which makedev joins for the comparison with st_dev.
bool sameFile(const struct stat &opened, const struct statx &entry)
{
    return opened.st_ino == entry.stx_ino &&
           opened.st_dev == makedev(entry.stx_dev_major, entry.stx_dev_minor);
}

/// Opens the regular file that `entry` found at `path` and checks it by its handle.
FileTrust::Outcome openEntry(const QString &path, const struct statx &entry, uid_t runner, int &fd,
                             QString *why)
{
    // Never opened at all: opening a device can act on it, a pipe can wait for a writer.
    if (!S_ISREG(entry.stx_mode))
        return say(FileTrust::Unusable, why, QStringLiteral("%1 is not a regular file").arg(path));
    // Non-blocking all the same: a pipe put there since must not hold the run.
    Descriptor file(sys().open(QFile::encodeName(path).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    struct stat status;
    if (file.get() < 0 || sys().fstat(file.get(), &status) != 0) {
        // Copied at once, since later calls may change errno. It belongs to whichever of open and
        // fstat failed.
        const int error = errno;
        if (isAbsence(error))
            return FileTrust::Missing;
        // O_NOFOLLOW makes open fail with ELOOP on a link. The entry was a regular file when it
        // was examined, so the name has changed since, which is a refusal and not a mere failure
        // to open.
        return say(error == ELOOP ? FileTrust::Refused : FileTrust::Unusable, why,
                   error == ELOOP
                       ? QStringLiteral("%1 became a symbolic link while it was opened").arg(path)
                       : QStringLiteral("%1 cannot be opened: %2").arg(path, systemError(error)));
    }
    // The caller judged the folder and looked up the name for `entry`; those findings say nothing
    // about a different file.
    if (!sameFile(status, entry))
        return say(FileTrust::Refused, why,
                   QStringLiteral("%1 was replaced while it was opened").arg(path));
    if (!S_ISREG(status.st_mode))
        return say(FileTrust::Unusable, why, QStringLiteral("%1 is not a regular file").arg(path));
    // Judged from the handle's status and not from `entry`, so a change of owner or mode made
    // before the fstat counts.
    const QString unsafe =
        FileTrust::fileUnsafe(status.st_uid, status.st_gid, status.st_mode, runner);
    if (!unsafe.isEmpty())
        return say(FileTrust::Refused, why,
                   QStringLiteral("%1: %2").arg(
                       FileTrust::describe(path, status.st_uid, status.st_mode), unsafe));
    // O_NONBLOCK was wanted only for the open; the caller gets a descriptor with ordinary blocking
    // reads.
    const int flags = sys().fcntl(file.get(), F_GETFL, 0);
    if (flags >= 0)
        sys().fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Released only after the last check: each earlier return closes the file and leaves `fd` at
    // the -1 that open() stored.
    fd = file.release();
    return FileTrust::Trusted;
}

} // namespace

QString FileTrust::describe(const QString &path, uid_t owner, mode_t mode)
{
    // The mask drops the file type bits and keeps the set-id and sticky ones: 0100644 prints as
    // 0644, 041777 as 1777.
    return QStringLiteral("%1 (owner %2, mode %3)")
        .arg(path)
        .arg(owner)
        .arg(QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')));
}

QString FileTrust::fileUnsafe(uid_t owner, gid_t group, mode_t mode, uid_t runner)
{
    // The owner comes first because an owner can change the mode at will. With runner 0, a file of
    // user 1000 is refused even at 0600, while root's 0664 passes for group 0 but not for group
    // 100.
    if (owner != 0 && owner != runner)
        return QStringLiteral("owned by user %1, neither root nor the user running the installer")
            .arg(owner);
    if (mode & S_IWOTH)
        return QStringLiteral("writable by every user");
    if ((mode & S_IWGRP) && group != 0)
        return QStringLiteral("writable by group %1").arg(group);
    return QString();
}

QString FileTrust::folderUnsafe(uid_t owner, gid_t group, mode_t mode, uid_t runner,
                                bool stickyAllowed)
{
    const QString unsafe = fileUnsafe(owner, group, mode, runner);
    // In a sticky folder others may add names but not rename or remove ours.
    if (unsafe.isEmpty() || (owner != 0 && owner != runner))
        return unsafe;
    // Reached only when the owner passed, so sticky excuses write permission but never a foreign
    // owner. Root's /tmp at 1777 passes; the same mode owned by another user does not.
    if (stickyAllowed && (mode & S_ISVTX))
        return QString();
    return unsafe;
}

FileTrust::Outcome FileTrust::open(const QString &given, int &fd, QString *why)
{
    fd = -1;
    const uid_t runner = Platform::effectiveUserId();
    QString path = QFileInfo(given).absoluteFilePath();
    // Each turn examines one path and either ends or moves on to a link's target. The bound is
    // inclusive: forty links may be followed, and the forty-first path must then be something
    // other than a link.
    for (int links = 0; links <= kMaxLinks; ++links) {
        const QString folder = folderOf(path);
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        // One handle serves both the folder's status and the lookup of the name, so the rules are
        // applied to the very folder in which the entry is found.
        const Descriptor dir(sys().open(QFile::encodeName(folder).constData(),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        struct stat dirStatus;
        if (dir.get() < 0 || sys().fstat(dir.get(), &dirStatus) != 0) {
            const int error = errno;
            return isAbsence(error) ? Missing
                                    : say(Unusable, why,
                                          QStringLiteral("%1: its folder cannot be opened: %2")
                                              .arg(path, systemError(error)));
        }
        struct statx entry;
        if (name.isEmpty() ||
            sys().statx(dir.get(), name.constData(), AT_SYMLINK_NOFOLLOW,
                        STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO, &entry) != 0) {
            // An empty name, as for "/", skips the statx call, so errno would be stale; EISDIR
            // stands in and leads to Unusable.
            const int error = name.isEmpty() ? EISDIR : errno;
            return isAbsence(error) ? Missing
                                    : say(Unusable, why,
                                          QStringLiteral("%1 cannot be examined: %2")
                                              .arg(path, systemError(error)));
        }
        const QString folderWhy =
            folderUnsafe(dirStatus.st_uid, dirStatus.st_gid, dirStatus.st_mode, runner);
        if (!S_ISLNK(entry.stx_mode)) {
            // Decided before openEntry, so a file in a refused folder is never opened.
            if (!folderWhy.isEmpty())
                return say(Refused, why,
                           QStringLiteral("%1: it lies in the folder %2, %3")
                               .arg(describe(path, entry.stx_uid, entry.stx_mode),
                                    describe(folder, dirStatus.st_uid, dirStatus.st_mode),
                                    folderWhy));
            return openEntry(path, entry, runner, fd, why);
        }
        // A link's own mode means nothing; who made it, and where, does.
        const QString linkWhy = fileUnsafe(entry.stx_uid, 0, 0, runner);
        // Group and mode went in as 0, so linkWhy can only concern the owner; a link's usual 0777
        // would otherwise be refused as writable by every user.
        if (!linkWhy.isEmpty() || !folderWhy.isEmpty())
            return say(Refused, why,
                       QStringLiteral("%1: a symbolic link %2")
                           .arg(describe(path, entry.stx_uid, entry.stx_mode),
                                linkWhy.isEmpty() ? QStringLiteral("in the folder %1, %2")
                                                        .arg(describe(folder, dirStatus.st_uid,
                                                                      dirStatus.st_mode),
                                                             folderWhy)
                                                  : linkWhy));
        int error = 0;
        // The target takes the place of the path, and the next turn checks its folder and entry
        // from the start.
        path = linkTarget(path, &error);
        if (path.isEmpty())
            return isAbsence(error) ? Missing
                                    : say(Unusable, why,
                                          QStringLiteral("%1: the link cannot be read: %2")
                                              .arg(given, systemError(error)));
    }
    return say(Unusable, why, QStringLiteral("%1: too many symbolic links").arg(given));
}

FileTrust::Outcome FileTrust::open(const QString &path, QFile &file, QString *why)
{
    int fd = -1;
    const Outcome outcome = open(path, fd, why);
    if (outcome != Trusted)
        return outcome;
    // Only a label for messages: the reads go through the descriptor, which may belong to a link's
    // target.
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // QFile did not take the descriptor over, so it is still owned here and must be closed.
        sys().close(fd);
        return say(Unusable, why,
                   QStringLiteral("%1 cannot be opened: %2").arg(path, file.errorString()));
    }
    return Trusted;
}
