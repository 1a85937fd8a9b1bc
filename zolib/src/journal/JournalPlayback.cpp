// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Puts a host back as a journal's plan found it, from the originals in the store.
#include "JournalPlayback.h"

#include "FSHelper.h"
#include "FileCopy.h"
#include "LogMessage.h"
#include "SymLink.h"
#include "platform/SysCalls.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path, struct stat *status = nullptr)
{
    struct stat st;
    return SysCalls::get().lstat(native(path).constData(), status ? status : &st) == 0;
}

// What stands at `path` and was made by the run: a file or a link, never a folder.
bool removeAdded(const QString &path)
{
    struct stat st;
    if (!exists(path, &st))
        return errno == ENOENT || errno == ENOTDIR;
    if (S_ISDIR(st.st_mode))
        return false;
    return SysCalls::get().unlink(native(path).constData()) == 0;
}

bool giveAttributes(const QString &path, const InstallJournal::Attributes &attributes)
{
    const SysCalls::Table &sys = SysCalls::get();
    const int fd =
        sys.open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const struct timespec times[2] = {{attributes.accessed[0], attributes.accessed[1]},
                                      {attributes.modified[0], attributes.modified[1]}};
    // Owner before mode: a change of owner clears set-id bits.
    const bool ok = (sys.fchown(fd, attributes.owner, attributes.group) == 0 || errno == EPERM) &&
                    sys.fchmod(fd, attributes.mode) == 0 && sys.futimens(fd, times) == 0;
    sys.close(fd);
    return ok;
}

bool putBackEntry(const InstallJournal::Entry &entry, const QString &path, const QString &stored,
                  JournalPlayback::Counts &counts, JournalPlayback::NewFolders newFolders)
{
    using Kind = InstallJournal::Kind;
    if (entry.kind == Kind::Folder) {
        if (entry.existed)
            return giveAttributes(path, entry.attributes);
        // A folder the host's program filled since stays, with what it holds.
        if (newFolders == JournalPlayback::NewFolders::Go &&
            SysCalls::get().rmdir(native(path).constData()) == 0)
            ++counts.removed;
        return true;
    }
    if (entry.kind == Kind::File)
        SysCalls::get().unlink(native(FSHelper::staging_path(path)).constData());
    struct stat now;
    // Never replaced: the original is where it was, with every other name it has.
    if (entry.kind == Kind::File && entry.existed && exists(path, &now) &&
        quint64(now.st_dev) == entry.device && quint64(now.st_ino) == entry.inode)
        return true;
    if (entry.existed && exists(stored)) {
        if (!JournalPlayback::move(stored, path))
            return false;
        ++counts.putBack;
        return true;
    }
    if (entry.existed)
        return true;
    struct stat st;
    const bool there = exists(path, &st);
    // A link entry that is not a link now was never replaced by this run.
    if (!there || (entry.kind == Kind::Link && !S_ISLNK(st.st_mode)))
        return true;
    if (!removeAdded(path))
        return false;
    ++counts.removed;
    return true;
}

} // namespace

QString JournalPlayback::storedPath(const QString &store, int index)
{
    return store + QLatin1Char('/') + QString::number(index);
}

bool JournalPlayback::move(const QString &from, const QString &to)
{
    const SysCalls::Table &sys = SysCalls::get();
    if (sys.rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: a whole copy beside, then one rename, then the source goes.
    const QString beside = FSHelper::staging_path(to);
    sys.unlink(native(beside).constData());
    bool copied = false;
    if (const std::optional<QByteArray> target = SymLink::target(from))
        copied = SymLink::create(*target, beside);
    else
        copied = FileCopy::copy(from, beside, FileCopy::Synced);
    if (!copied || sys.rename(native(beside).constData(), native(to).constData()) != 0) {
        sys.unlink(native(beside).constData());
        return false;
    }
    return sys.unlink(native(from).constData()) == 0;
}

bool JournalPlayback::rollBack(const InstallJournal &journal, const QString &store, Counts *counts,
                               NewFolders newFolders)
{
    Counts local;
    Counts &done = counts ? *counts : local;
    bool ok = true;
    for (int i = int(journal.entries.size()) - 1; i >= 0; --i) {
        const InstallJournal::Entry &entry = journal.entries.at(i);
        const QString path = journal.pathOf(entry.relative);
        const QString stored = storedPath(store, i);
        if (putBackEntry(entry, path, stored, done, newFolders))
            continue;
        ok = false;
        ++done.failed;
        done.failedPaths << path;
        logWarning() << "[JournalPlayback::rollBack] Failed to put back" << path
                     << qt_error_string(errno);
        if (exists(stored))
            logWarning() << "[JournalPlayback::rollBack] Its original is kept at" << stored;
    }
    return ok;
}
