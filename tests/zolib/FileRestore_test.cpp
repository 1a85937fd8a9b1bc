// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The rollback store: faithful copies, putting them back, refusals, and its private folder.
#include "FileRestore.h"
#include "HostJournal.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::EnvGuard;
using TestSupport::LogCapture;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::SmallTmpfs;
using TestSupport::writeFile;

// Exercises the rollback store on real files: a test stores some paths, damages them the way an
// installation would, restores, and then compares content, modes, times and the captured log. The
// store pairs a list of original paths with copies kept in a temporary folder of its own, and the
// tests look into both lists and that folder directly. A path that held nothing is recorded too,
// so that a rollback can delete what appeared there. Log texts are compared exactly, so their
// order and trailing blanks matter. The printer below shows strings readably in failed
// comparisons, and sits in the global namespace because argument lookup for QString searches
// there.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Rebuilds a logged line that ends in a path: the text, a blank, the path in double quotes and a
// trailing blank. For /t/a it ends in: file "/t/a" and one more blank. The path goes in as it is,
// without escaping.
QString warning(const char *text, const QString &path)
{
    return QString::fromUtf8(text) + QStringLiteral(" \"") + path + QStringLiteral("\" ");
}

// These two are completed with a path by warning(). kOpenFailed names no path, so it is a whole
// line already and carries its own trailing blank.
const char kStoreFailed[] = "[FileRestore::storeFile] Failed to store the file";
const char kRestoreAllFailed[] = "[FileRestore::restoreAllFiles] Failed to restore the file";
const QString kOpenFailed =
    QStringLiteral("[FileRestore::storeFile] Failed to open a temporary file! ");

// Hidden and System entries are asked for as well, so that a leftover with a leading dot or an
// unusual file type cannot escape the checks for an empty store.
QStringList storeContents(const FileRestore &store)
{
    return QDir(store.storeDirPath)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The mode is set after the bytes are written, so the umask has no say in it and a mode such as
// 0444 cannot block the write. If writing fails, chmod is not tried and the result is false.
bool writeFileWithMode(const QString &path, const QByteArray &bytes, mode_t mode)
{
    return writeFile(path, bytes) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

class FileRestoreTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with paths below a
    // folder that was never made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }

    // GoogleTest builds a new fixture object for each test, so each one gets its own empty folder,
    // which is deleted with its content when the fixture goes.
    QTemporaryDir dir;
};

TEST_F(FileRestoreTest, RestoringPutsBackContentAndPermissionBits)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        mode_t mode;
    };
    // The binary case passes its length of 4 because a plain C string would end at the leading
    // zero byte; repeated 5000 times it gives 20000 bytes. The set-id case needs care in the
    // store, since writing to a file or changing its owner can clear those bits, so the mode has
    // to come last. Reading the file of mode 0 takes a user who bypasses permission bits, such as
    // root.
    const std::vector<Case> cases = {
        {"plain.txt", "plain text\n", 0644},
        {"tool.sh", "#!/bin/sh\nexit 0\n", 0755},
        {"secret", "only mine", 0600},
        {"empty", "", 0640},
        {"binary", QByteArray("\0\1\2\xff", 4).repeated(5000), 0444},
        {"set-id", "#!/bin/sh\n", 06750},
        {"no bits", "none", 0},
    };
    FileRestore store;
    LogCapture capture;
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFileWithMode(path(c.name), c.bytes, c.mode)) << c.name;
        EXPECT_TRUE(store.storeFile(path(c.name))) << c.name;
    }
    EXPECT_TRUE(capture.warnings().isEmpty());
    ASSERT_EQ(store.oriFileList.size(), int(cases.size()));
    ASSERT_EQ(store.storeFileList.size(), int(cases.size()));
    // The folder path is escaped because it contains dots, which would otherwise match any
    // character. A copy is called kfr, a dot, six letters or digits, and _t.
    const QRegularExpression copyForm(QRegularExpression::escape(store.storeDirPath) +
                                      QStringLiteral("/kfr\\.[A-Za-z0-9]{6}_t"));
    for (const QString &copy : store.storeFileList)
        EXPECT_TRUE(copyForm.match(copy).hasMatch()) << copy.toStdString();
    // A set drops duplicates, so equal sizes prove that no two originals share a copy.
    EXPECT_EQ(QSet<QString>(store.storeFileList.begin(), store.storeFileList.end()).size(),
              int(cases.size()));

    // What a failed installation leaves behind: changed, re-moded or deleted files.
    for (const Case &c : cases) {
        // The old file is removed first because some of the modes forbid writing to it. Only
        // plain.txt has mode 0644, so it alone stays deleted; the other six come back with wrong
        // content and mode 0666.
        QFile::remove(path(c.name));
        if (c.mode != 0644) {
            ASSERT_TRUE(writeFileWithMode(path(c.name), "overwritten", 0666));
        }
    }
    EXPECT_TRUE(store.restoreAllFiles());
    for (const Case &c : cases) {
        EXPECT_EQ(readFile(path(c.name)), c.bytes) << c.name;
        EXPECT_EQ(modeOf(path(c.name)), unsigned(c.mode)) << c.name;
    }
    EXPECT_TRUE(capture.warnings().isEmpty());

    // The copies stay until they are dropped: restoring again works as well.
    ASSERT_TRUE(writeFile(path("plain.txt"), "again"));
    EXPECT_TRUE(store.restoreAllFiles());
    EXPECT_EQ(readFile(path("plain.txt")), cases.front().bytes);
}

// A missing path is a valid thing to store: storeFile logs the failure text yet returns true, and
// records the path without making a copy. On rollback that record means the path must end up
// empty.
TEST_F(FileRestoreTest, APathWithNothingThereIsEmptiedAgainOnRestore)
{
    FileRestore store;
    const QString added = path("added.txt");
    LogCapture capture;
    EXPECT_TRUE(store.storeFile(added));
    EXPECT_EQ(capture.warnings(), QStringList{warning(kStoreFailed, added)});
    EXPECT_EQ(store.oriFileList, QStringList{added});
    EXPECT_TRUE(storeContents(store).isEmpty());

    // A path below a file cannot hold anything either.
    ASSERT_TRUE(writeFile(path("plain"), "x"));
    EXPECT_TRUE(store.storeFile(path("plain/below")));

    ASSERT_TRUE(writeFile(added, "made by the installation"));
    capture.clear();
    // False although the rollback did its work: a path without a copy counts as not restored, even
    // when the file there was deleted as intended. Callers cannot read false as damage without
    // looking at the log.
    EXPECT_FALSE(store.restoreAllFiles());
    EXPECT_FALSE(QFileInfo::exists(added));
    EXPECT_EQ(capture.warnings(), (QStringList{warning(kRestoreAllFailed, added),
                                               warning(kRestoreAllFailed, path("plain/below"))}));
    // Clearing the path below must not touch the plain file that stands where its parent folder
    // would be.
    EXPECT_EQ(readFile(path("plain")), QByteArray("x"));
}

// Storing a path again does not keep the first state. After first, second and third were written
// in turn, with copies taken of the first two, the rollback must end on second.
TEST_F(FileRestoreTest, SamePathStoredTwiceEndsWithTheLaterCopy)
{
    FileRestore store;
    const QString file = path("twice.txt");
    ASSERT_TRUE(writeFile(file, "first"));
    ASSERT_TRUE(store.storeFile(file));
    ASSERT_TRUE(writeFile(file, "second"));
    ASSERT_TRUE(store.storeFile(file));
    ASSERT_TRUE(writeFile(file, "third"));
    EXPECT_TRUE(store.restoreAllFiles());
    EXPECT_EQ(readFile(file), QByteArray("second"));
}

TEST_F(FileRestoreTest, RemovingTheStoresMakesRestoringChangeNothing)
{
    FileRestore store;
    // A store that never recorded anything restores successfully and can be emptied without harm.
    EXPECT_TRUE(store.restoreAllFiles());
    store.removeAllStores();

    const QString file = path("kept.txt");
    ASSERT_TRUE(writeFile(file, "original"));
    ASSERT_TRUE(store.storeFile(file));
    ASSERT_TRUE(store.storeFile(path("new.txt")));
    ASSERT_TRUE(writeFile(file, "installed"));
    ASSERT_TRUE(writeFile(path("new.txt"), "installed"));

    // Dropping the stores commits the installation. The record for new.txt must go along with the
    // copy of kept.txt, or the later rollback would delete a file that is meant to stay.
    store.removeAllStores();
    EXPECT_TRUE(store.oriFileList.isEmpty());
    EXPECT_TRUE(store.storeFileList.isEmpty());
    EXPECT_TRUE(storeContents(store).isEmpty());
    LogCapture capture;
    EXPECT_TRUE(store.restoreAllFiles());
    EXPECT_EQ(readFile(file), QByteArray("installed"));
    EXPECT_EQ(readFile(path("new.txt")), QByteArray("installed"));
    EXPECT_TRUE(capture.warnings().isEmpty());
}

TEST_F(FileRestoreTest, RestoreFileAndRemoveStoreFindPathsInAnyLetterCase)
{
    FileRestore store;
    const QString file = path("Mixed.txt");
    ASSERT_TRUE(writeFile(file, "original"));
    ASSERT_TRUE(store.storeFile(file));
    const QString otherCase = path("MIXED.TXT");

    LogCapture capture;
    // The record is found despite the other spelling, but restoreFile does not replace a file that
    // still exists, unlike restoreAllFiles. The warning names the path as the caller wrote it.
    EXPECT_FALSE(store.restoreFile(otherCase));
    EXPECT_EQ(
        capture.warnings(),
        QStringList{warning("[FileRestore::restoreFile] Failed to restore the file", otherCase)});

    ASSERT_TRUE(QFile::remove(file));
    // With the original out of the way the same call succeeds, and the file comes back under its
    // stored spelling, not the one asked for. The record stays and could be used again.
    EXPECT_TRUE(store.restoreFile(otherCase));
    EXPECT_EQ(readFile(file), QByteArray("original"));
    EXPECT_EQ(store.oriFileList.size(), 1);

    capture.clear();
    // A path that was never stored also gives false, but without a warning, so the log tells the
    // two failures apart.
    EXPECT_FALSE(store.restoreFile(path("other.txt")));
    EXPECT_TRUE(capture.warnings().isEmpty());

    store.removeStore(path("mixed.TXT"));
    EXPECT_TRUE(store.oriFileList.isEmpty());
    EXPECT_TRUE(store.storeFileList.isEmpty());
    EXPECT_TRUE(storeContents(store).isEmpty());
    // Removing a record that is already gone must simply do nothing.
    store.removeStore(file);
}

// Links, folders and pipes get the same warning as a missing path, but here storeFile returns
// false and records nothing. That difference matters: a record without a copy would make the
// rollback delete the very thing that could not be copied.
TEST_F(FileRestoreTest, WhatCannotBeCopiedFaithfullyIsRefusedAndNotRecorded)
{
    const QString target = path("target.txt");
    ASSERT_TRUE(writeFile(target, "target"));
    const QString link = path("link");
    ASSERT_TRUE(QFile::link(target, link));
    const QString dangling = path("dangling");
    ASSERT_TRUE(QFile::link(path("nothing"), dangling));
    const QString folder = path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/inside"), "inside"));
    // Opening a pipe for reading normally blocks until a writer comes, so a store that opened it
    // like a plain file would hang here instead of refusing.
    const QString fifo = path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    FileRestore store;
    for (const QString &refused : {link, dangling, folder, fifo}) {
        LogCapture capture;
        EXPECT_FALSE(store.storeFile(refused)) << refused.toStdString();
        EXPECT_EQ(capture.warnings(), QStringList{warning(kStoreFailed, refused)});
    }
    EXPECT_TRUE(store.oriFileList.isEmpty());
    EXPECT_TRUE(store.storeFileList.isEmpty());
    EXPECT_TRUE(storeContents(store).isEmpty());
    // A rollback now touches none of them.
    EXPECT_TRUE(store.restoreAllFiles());
    // Both must still be links, not plain files holding what the link pointed to.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(readFile(folder + QStringLiteral("/inside")), QByteArray("inside"));
}

TEST_F(FileRestoreTest, AFullStoreRefusesTheFileAndLeavesNoPartialCopy)
{
    const QString tmp = path("small-tmp");
    ASSERT_TRUE(QDir().mkdir(tmp));
    SmallTmpfs small(tmp, "size=64k");
    if (!small.ok())
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";
    // The store picks its folder when it is constructed, so TMPDIR has to point at the small disk
    // before that. Locals are destroyed in reverse order, so the store also goes before the mount
    // does.
    EnvGuard tmpdir("TMPDIR");
    tmpdir.set(tmp);

    // The source is 256 KiB and lies outside the 64 KiB disk, so only the copy runs out of room,
    // and does so part of the way through.
    const QString big = path("big.bin");
    ASSERT_TRUE(writeFile(big, QByteArray(256 * 1024, 'b')));
    const QString small1 = path("small.txt");
    ASSERT_TRUE(writeFile(small1, "small"));

    FileRestore store;
    ASSERT_TRUE(store.storeDirPath.startsWith(tmp + QLatin1Char('/')));
    LogCapture capture;
    EXPECT_FALSE(store.storeFile(big));
    EXPECT_EQ(capture.warnings(), QStringList{warning(kStoreFailed, big)});
    EXPECT_TRUE(store.oriFileList.isEmpty());
    EXPECT_TRUE(storeContents(store).isEmpty());

    // The partial copy is gone and its room is free again, so a refusal does not spoil the store
    // for later files.
    EXPECT_TRUE(store.storeFile(small1));
    EXPECT_EQ(store.oriFileList, QStringList{small1});
}

TEST_F(FileRestoreTest, AVanishedStoreFolderMakesStoringFail)
{
    FileRestore store;
    ASSERT_TRUE(QDir().rmdir(store.storeDirPath));
    const QString file = path("file.txt");
    ASSERT_TRUE(writeFile(file, "x"));
    // The absent path is tried too: it normally gives true without a copy, but must fail once the
    // store has no folder to work in.
    for (const QString &p : {file, path("absent.txt")}) {
        LogCapture capture;
        EXPECT_FALSE(store.storeFile(p));
        EXPECT_EQ(capture.warnings(), QStringList{kOpenFailed});
    }
    EXPECT_TRUE(store.oriFileList.isEmpty());
}

TEST_F(FileRestoreTest, TheStoreFolderIsPrivateNewPerObjectAndRemovedAfterwards)
{
    // A folder of the old fixed name, planted by someone else, is never used.
    const QString planted = QDir::tempPath() + QStringLiteral("/kfrtemp");
    ASSERT_TRUE(QDir().mkpath(planted));
    // mkpath is subject to the umask, so the open mode is set explicitly.
    ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0777), 0);
    const QRegularExpression form(QRegularExpression::escape(QDir::tempPath()) +
                                  QStringLiteral("/kfrtemp\\.[A-Za-z0-9]{6}$"));

    QString firstPath;
    QString secondPath;
    {
        FileRestore first;
        FileRestore second;
        firstPath = first.storeDirPath;
        secondPath = second.storeDirPath;
        EXPECT_TRUE(form.match(firstPath).hasMatch()) << firstPath.toStdString();
        EXPECT_TRUE(form.match(secondPath).hasMatch()) << secondPath.toStdString();
        EXPECT_NE(firstPath, secondPath);
        for (const QString &p : {firstPath, secondPath}) {
            EXPECT_TRUE(QFileInfo(p).isDir() && !QFileInfo(p).isSymLink());
            EXPECT_EQ(modeOf(p), 0700u);
        }
        const QString file = path("file.txt");
        ASSERT_TRUE(writeFile(file, "x"));
        ASSERT_TRUE(first.storeFile(file));
        // An absent path leaves no file in the folder, hence one entry below after two calls to
        // storeFile. The folders must vanish at the end of this block although the copy was never
        // dropped.
        ASSERT_TRUE(first.storeFile(path("absent")));
        EXPECT_EQ(storeContents(first).size(), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(firstPath));
    EXPECT_FALSE(QFileInfo::exists(secondPath));
    EXPECT_TRUE(QDir(planted).isEmpty());
    QDir().rmdir(planted);
}

TEST_F(FileRestoreTest, AMissingTemporaryFolderLeavesTheStoreUnset)
{
    // With no folder, a copy path made of an empty folder name, a slash and a file name would
    // point into the root folder. Comparing the listing before and after shows that nothing landed
    // there.
    const QStringList rootBefore =
        QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EnvGuard tmpdir("TMPDIR");
    tmpdir.set(path("missing"));
    {
        FileRestore store;
        EXPECT_TRUE(store.storeDirPath.isEmpty());
        LogCapture capture;
        EXPECT_FALSE(store.storeFile(path("absent")));
        EXPECT_EQ(capture.warnings(), QStringList{kOpenFailed});
    }
    EXPECT_EQ(QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              rootBefore);
}

} // namespace

// The planted name has the form the store uses for its own copies, so a copy that merely opened
// such a name for writing could destroy it. The store must pick a free name instead.
TEST_F(FileRestoreTest, ACopyNeverOverwritesAFileAlreadyInTheStore)
{
    FileRestore store;
    const QString planted = store.storeDirPath + QStringLiteral("/kfr.000001_t");
    ASSERT_TRUE(writeFile(planted, "planted"));
    const QString file = path("file.txt");
    ASSERT_TRUE(writeFile(file, "original"));
    ASSERT_TRUE(store.storeFile(file));
    ASSERT_EQ(store.storeFileList.size(), 1);
    EXPECT_NE(store.storeFileList.first(), planted);
    EXPECT_EQ(readFile(planted), QByteArray("planted"));
    EXPECT_EQ(readFile(store.storeFileList.first()), QByteArray("original"));
    // The test made this file, so the test also takes it out before the store ends.
    QFile::remove(planted);
}

namespace {

// Uses lstat, so a link is described itself and not its target. The structure starts from zeros,
// so a failed call does not hand back leftover stack bytes.
struct stat statOf(const QString &file)
{
    struct stat st
    {
    };
    ::lstat(QFile::encodeName(file).constData(), &st);
    return st;
}

/// Writes `file` until the disk is full; false when not even one byte fitted.
bool fillUp(const QString &file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(64 * 1024, 'f');
    qint64 total = 0;
    // QFile buffers, so write alone can accept bytes the disk has no room for; flush forces them
    // out and shows the full disk. The total grows only when both succeed.
    for (qint64 n; (n = out.write(chunk)) > 0 && out.flush();)
        total += n;
    return total > 0;
}

} // namespace

// An undone install leaves no trace: a program or a backup tool that looks at
// a file's times or owner sees the file that was there.
TEST_F(FileRestoreTest, RestoringPutsBackOwnerGroupAndTimes)
{
    const QString file = path("owned.txt");
    ASSERT_TRUE(writeFileWithMode(file, "original", 0640));
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 1000, 1000), 0);
    }
    // Index 0 is the access time and index 1 the modification time. The access time is the older
    // one, a case in which many mounts update it on reading, so the store must not pick up a time
    // changed by its own copying.
    const struct timespec past[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), past, 0), 0);

    FileRestore store;
    ASSERT_TRUE(store.storeFile(file));
    // Deleting and writing anew gives a file with fresh owner and times, so nothing checked below
    // can have survived by itself.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(writeFileWithMode(file, "installed", 0777));
    EXPECT_TRUE(store.restoreAllFiles());

    // The attributes are taken before the content is read, because reading may move the access
    // time.
    const struct stat st = statOf(file);
    EXPECT_EQ(readFile(file), QByteArray("original"));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, past[1].tv_nsec);
    EXPECT_EQ(st.st_atim.tv_sec, past[0].tv_sec);
    if (root) {
        EXPECT_EQ(st.st_uid, 1000u);
        EXPECT_EQ(st.st_gid, 1000u);
    }
}

// An install that filled the disk: the files it added hold the room the
// originals need, so they go first, and no original is removed before its
// copy is back in place.
TEST_F(FileRestoreTest, AFullDiskDuringRollbackLosesNoOriginal)
{
    const QString host = path("host");
    ASSERT_TRUE(QDir().mkdir(host));
    SmallTmpfs small(host, "size=8m");
    if (!small.ok())
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";
    const QString big = host + QStringLiteral("/big.bin");
    QByteArray original(3 * 1024 * 1024, '\0');
    // The first term repeats every 256 bytes, so the second adds the page number: byte 0 is 0 and
    // byte 4096 is 1. A page restored to the wrong place therefore shows.
    for (int i = 0; i < original.size(); ++i)
        original[i] = char(i * 7 + i / 4096);
    ASSERT_TRUE(writeFile(big, original));
    const QString added = host + QStringLiteral("/added.bin");

    FileRestore store;
    ASSERT_TRUE(store.storeFile(big));
    ASSERT_TRUE(store.storeFile(added));
    // What the failed install left: the big file shrunk, then a new file up to the brim.
    ASSERT_TRUE(writeFile(big, "tiny"));
    // The disk has 8 MiB and the original needs 3 MiB, which this file now occupies. It was stored
    // after big.bin, so a rollback working strictly in stored order would find no room.
    ASSERT_TRUE(fillUp(added));

    LogCapture capture;
    // The result is not checked, since the added path alone makes it false.
    store.restoreAllFiles();
    EXPECT_EQ(readFile(big), original);
    EXPECT_FALSE(QFileInfo::exists(added));
    EXPECT_FALSE(capture.warnings().contains(warning(kRestoreAllFailed, big)));
    // Hidden entries are listed too, so a temporary file left beside the original would show.
    EXPECT_EQ(QDir(host).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("big.bin")});
}

// Where an original cannot come back at all, its copy is the only one left:
// the store keeps it past the end of the run and the log says where.
TEST_F(FileRestoreTest, AFileThatCannotBePutBackKeepsItsCopy)
{
    const QString host = path("host");
    ASSERT_TRUE(QDir().mkdir(host));
    SmallTmpfs small(host, "size=1m");
    if (!small.ok())
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";
    const QString file = host + QStringLiteral("/file.bin");
    const QByteArray original(512 * 1024, 'o');
    ASSERT_TRUE(writeFile(file, original));

    QString copy;
    QString storeDir;
    // Declared outside the block so that it also catches what the store logs while it is
    // destroyed.
    LogCapture capture;
    {
        FileRestore store;
        storeDir = store.storeDirPath;
        ASSERT_TRUE(store.storeFile(file));
        copy = store.storeFileList.first();
        ASSERT_TRUE(writeFile(file, "tiny"));
        // Something the install did not write fills the disk, so nothing fits.
        ASSERT_TRUE(fillUp(host + QStringLiteral("/someone-else.bin")));
        EXPECT_FALSE(store.restoreAllFiles());
    }
    const QStringList warnings = capture.warnings();
    EXPECT_TRUE(warnings.contains(warning(kRestoreAllFailed, file)));
    EXPECT_TRUE(
        warnings.contains(warning("[FileRestore::restoreAllFiles] Its copy is kept at", copy)));
    EXPECT_TRUE(warnings.contains(
        warning("[FileRestore] Files that could not be put back keep their copies in", storeDir)));
    EXPECT_EQ(readFile(copy), original);
    // The copy goes first, because rmdir removes only an empty folder.
    QFile::remove(copy);
    QDir().rmdir(storeDir);
}

TEST_F(FileRestoreTest, ARollbackNamesEveryFileTheInstallAddedInTheOrderStored)
{
    const QString host = path("host");
    // Stored in this order; the ones that did not exist are what the install adds.
    const struct
    {
        const char *name;
        bool existed;
    } files[] = {{"a.txt", true},
                 {"new1.txt", false},
                 {"sub/b.txt", true},
                 {"sub/new2.txt", false},
                 {"0-first-by-name.txt", false}};
    // Both ways of keeping originals must give the same log and the same files. The last path
    // sorts first by name, so a rollback that reported in sorted order would be noticed.
    for (const bool withJournal : {false, true}) {
        SCOPED_TRACE(withJournal ? "with the host's journal" : "with copies in the store");
        QDir(host).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(host + "/sub"));
        for (const auto &f : files) {
            if (f.existed)
                ASSERT_TRUE(writeFile(host + "/" + f.name, QByteArray("old ") + f.name));
        }
        // Declared before the store, which is given a pointer to it, so the journal outlives the
        // store.
        HostJournal journal(host, {});
        FileRestore store;
        // The journal is started and planned before the store is told to use it, and storing
        // follows. beginWriting comes after the last storeFile and before the first file is
        // replaced.
        if (withJournal) {
            ASSERT_EQ(journal.start(0), HostJournal::Started::Ready);
            ASSERT_TRUE(journal.plan(false));
            store.useJournal(&journal);
        }
        LogCapture capture;
        QStringList stored;
        QStringList restored;
        for (const auto &f : files) {
            ASSERT_TRUE(store.storeFile(host + "/" + f.name)) << f.name;
            if (!f.existed) {
                stored << warning(kStoreFailed, host + "/" + f.name);
                restored << warning(kRestoreAllFailed, host + "/" + f.name);
            }
        }
        EXPECT_EQ(capture.warnings(), stored);
        ASSERT_TRUE(!withJournal || journal.beginWriting());
        // Each new file is written beside its path and renamed over it, as an upgrade does.
        for (const auto &f : files) {
            const QByteArray file = QFile::encodeName(host + "/" + f.name);
            ASSERT_TRUE(writeFile(QFile::decodeName(file + ".part"), "new"));
            ASSERT_EQ(::rename((file + ".part").constData(), file.constData()), 0);
        }
        capture.clear();
        // False because three of the five paths were added, each reported once.
        EXPECT_FALSE(store.restoreAllFiles());
        EXPECT_EQ(capture.warnings(), restored);
        for (const auto &f : files) {
            const QString file = host + "/" + f.name;
            EXPECT_EQ(QFileInfo::exists(file), f.existed) << f.name;
            if (f.existed)
                EXPECT_EQ(readFile(file), QByteArray("old ") + f.name);
        }
    }
}
