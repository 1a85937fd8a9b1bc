// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Keeps copies of files about to be overwritten, to put them back if installing fails.
#include "FileRestore.h"

#include "FileCopy.h"
#include "HostJournal.h"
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
    // A journal's store is the journal's: it stays exactly as long as the journal does.
    if (journal)
        return;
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

void FileRestore::useJournal(HostJournal *hostJournal)
{
    journal = hostJournal;
    if (!storeDirPath.isEmpty() && oriFileList.isEmpty())
        SysCalls::get().rmdir(QFile::encodeName(storeDirPath).constData());
    storeDirPath = journal->folderPath() + QStringLiteral("/store");
}

bool FileRestore::noteFolder(const QString &path)
{
    return !journal || journal->noteFolder(path);
}

bool FileRestore::storeFile(const QString &path)
{
    if (journal) {
        bool existed = false;
        const bool kept = journal->keepFile(path, &existed);
        if (!kept || !existed)
            logWarning() << "[FileRestore::storeFile] Failed to store the file" << path;
        if (kept) {
            oriFileList.append(path);
            keptOriginal.append(existed);
        }
        return kept;
    }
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
        if (!FileCopy::copy(path, storePath)) {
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
    if (journal)
        return restoreFromJournal();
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

bool FileRestore::restoreFromJournal()
{
    QStringList notPutBack;
    bool result = journal->rollBack(&notPutBack);
    // The journal removed every file the install added, as a copy-back over an emptied path
    // always has; those had no copy to put back, and the log has always named each of them,
    // in the order they were stored, as it names an original that did not come back.
    const QSet<QString> failed(notPutBack.cbegin(), notPutBack.cend());
    for (int i = 0; i < oriFileList.size(); ++i) {
        const QString &original = oriFileList.at(i);
        if (keptOriginal.value(i) && !failed.contains(original))
            continue;
        logWarning() << "[FileRestore::restoreAllFiles] Failed to restore the file" << original;
        result = false;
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
    if (FileCopy::copy(copy, beside)) {
        if (SysCalls::get().rename(besidePath.constData(),
                                   QFile::encodeName(original).constData()) == 0)
            return true;
        removeFile(beside);
    }
    removeFile(original);
    return FileCopy::copy(copy, original);
}

void FileRestore::removeAllStores()
{
    if (journal) {
        journal->dropStore();
        oriFileList.clear();
        keptOriginal.clear();
        return;
    }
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
    // A journal keeps its originals itself, and puts them back all at once.
    if (i < storeFileList.size() && FileCopy::copy(storeFileList.at(i), oriFileList.at(i)))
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
    if (journal) {
        keptOriginal.removeAt(i);
        return;
    }
    const QString storePath = storeFileList.takeAt(i);
    if (heldStorePaths.remove(storePath))
        removeFile(storePath);
}
