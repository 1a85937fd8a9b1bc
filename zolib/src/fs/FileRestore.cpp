// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Keeps copies of files about to be overwritten, to put them back if installing fails.
#include "FileRestore.h"

#include "LogMessage.h"
#include "TemporaryDir.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

int findEntry(const QStringList &paths, const QString &path)
{
    for (int i = 0; i < paths.size(); ++i) {
        if (paths.at(i).compare(path, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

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
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = sys.write(to, buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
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

// A copy takes the source's own mode bits: QFile::copy would set the ones the
// toolkit reports for the running user, for root every file reads as
// writable, so a read-only file would come back writable, and set-id bits
// would never come along. The copy is made where nothing is, and never
// through a link; a failed copy leaves nothing behind.
bool copyWithMode(const QString &from, const QString &to)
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
        ok = copy >= 0 && copyBytes(copy, source, st.st_size) && copyAttributes(copy, st);
    }
    if (copy >= 0 && sys.close(copy) != 0)
        ok = false;
    sys.close(source);
    if (!ok && copy >= 0)
        sys.unlink(target.constData());
    return ok;
}

bool removeFile(const QString &path)
{
    return SysCalls::get().unlink(QFile::encodeName(path).constData()) == 0;
}

// "kfrtemp." and six letters or digits, drawn anew for every attempt.
QString storeFolderName(const QString &tempPath)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = tempPath + QStringLiteral("/kfrtemp.");
    for (int i = 0; i < 6; ++i)
        name +=
            QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    return name;
}

} // namespace

FileRestore::FileRestore()
{
    // The store is private to this run: nobody else can plant or read copies
    // in it. The toolkit answers an empty path for a TMPDIR that does not
    // exist; the store is then left unset and every storeFile fails.
    const QString tempPath = QDir::tempPath();
    if (tempPath.isEmpty())
        return;
    storeDirPath = TemporaryDir::try_new_dir([&tempPath] { return storeFolderName(tempPath); });
}

FileRestore::~FileRestore()
{
    if (keepCopies) {
        logWarning() << "[FileRestore] Files that could not be put back keep their copies in"
                     << storeDirPath;
        return;
    }
    removeAllStores();
    if (!storeDirPath.isEmpty())
        SysCalls::get().rmdir(QFile::encodeName(storeDirPath).constData());
}

QString FileRestore::nextCopyPath()
{
    // Six letters and digits, as the names always had: "kfr.000001_t".
    const QString number =
        QString::number(++copyNumber, 36).rightJustified(6, QLatin1Char('0')).right(6);
    return storeDirPath + QStringLiteral("/kfr.") + number + QStringLiteral("_t");
}

bool FileRestore::storeFile(const QString &path)
{
    // No copy could be made in a store folder that is gone, and nothing
    // should be recorded as safe then either.
    struct stat store;
    if (storeDirPath.isEmpty() ||
        SysCalls::get().lstat(QFile::encodeName(storeDirPath).constData(), &store) != 0 ||
        !S_ISDIR(store.st_mode)) {
        logWarning() << "[FileRestore::storeFile] Failed to open a temporary file!";
        return false;
    }

    struct stat st;
    if (SysCalls::get().lstat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        logWarning() << "[FileRestore::storeFile] Failed to store the file" << path;
        // Nothing there: the entry lets restoring remove what installing adds.
        // Anything else means we cannot tell, and a rollback could destroy it.
        if (error != ENOENT && error != ENOTDIR)
            return false;
        oriFileList.append(path);
        storeFileList.append(nextCopyPath());
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        // A link, a folder or a device cannot be put back by a file copy:
        // recording it would let a rollback delete the original for good.
        logWarning() << "[FileRestore::storeFile] Failed to store the file" << path;
        return false;
    }

    // The copy never overwrites: a name someone put in our folder anyway is
    // passed over.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString storePath = nextCopyPath();
        if (QFileInfo::exists(storePath))
            continue;
        if (!copyWithMode(path, storePath)) {
            logWarning() << "[FileRestore::storeFile] Failed to store the file" << path;
            return false;
        }
        oriFileList.append(path);
        storeFileList.append(storePath);
        heldStorePaths.insert(storePath);
        return true;
    }
    logWarning() << "[FileRestore::storeFile] Failed to open a temporary file!";
    return false;
}

bool FileRestore::restoreAllFiles()
{
    // What the install added goes first: on a full disk it holds the room
    // that the originals need to come back.
    const int count = oriFileList.size();
    for (int i = 0; i < count; ++i) {
        if (!heldStorePaths.contains(storeFileList.at(i)))
            removeFile(oriFileList.at(i));
    }
    bool result = true;
    for (int i = 0; i < count; ++i) {
        const QString &original = oriFileList.at(i);
        const QString &copy = storeFileList.at(i);
        if (heldStorePaths.contains(copy) && putBack(copy, original))
            continue;
        logWarning() << "[FileRestore::restoreAllFiles] Failed to restore the file" << original;
        result = false;
        if (heldStorePaths.contains(copy)) {
            // The copy is then the only one left: it must outlive this object.
            logWarning() << "[FileRestore::restoreAllFiles] Its copy is kept at" << copy;
            keepCopies = true;
        }
    }
    return result;
}

bool FileRestore::putBack(const QString &copy, const QString &original)
{
    // The copy goes in beside the original and is renamed over it, so the
    // path never lacks a whole file; only where there is no room for both
    // does the original (the install's version) make way first.
    const QString beside = QFileInfo(original).dir().filePath(QStringLiteral(".kfr-restore.") +
                                                              QFileInfo(copy).fileName());
    const QByteArray besidePath = QFile::encodeName(beside);
    // Never made over an entry of the host's: a name taken sends us the slow way.
    if (copyWithMode(copy, beside)) {
        if (SysCalls::get().rename(besidePath.constData(),
                                   QFile::encodeName(original).constData()) == 0)
            return true;
        removeFile(beside);
    }
    removeFile(original);
    return copyWithMode(copy, original);
}

void FileRestore::removeAllStores()
{
    const int count = oriFileList.size();
    for (int i = 0; i < count; ++i) {
        oriFileList.removeFirst();
        const QString storePath = storeFileList.takeFirst();
        if (heldStorePaths.remove(storePath))
            removeFile(storePath);
    }
}

bool FileRestore::restoreFile(const QString &path)
{
    const int i = findEntry(oriFileList, path);
    if (i < 0)
        return false;
    if (copyWithMode(storeFileList.at(i), oriFileList.at(i)))
        return true;
    logWarning() << "[FileRestore::restoreFile] Failed to restore the file" << path;
    return false;
}

void FileRestore::removeStore(const QString &path)
{
    const int i = findEntry(oriFileList, path);
    if (i < 0)
        return;
    oriFileList.removeAt(i);
    const QString storePath = storeFileList.takeAt(i);
    if (heldStorePaths.remove(storePath))
        removeFile(storePath);
}
