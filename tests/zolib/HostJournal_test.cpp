// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The host's journal: a run stopped after any of its steps is undone exactly by the next
// one, a finished one is finished, one installer at a time, and nothing planted is trusted.
#include "FSHelper.h"
#include "FaultInjector.h"
#include "HostJournal.h"
#include "StreamFormat.h"
#include "SymLink.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::EnvGuard;
using TestSupport::LogCapture;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::writeFile;

// Runs HostJournal against real files and compares the host folder before and after. The fixture
// builds a host with unusual modes, owners, times and a hard link, and steps() lists an upgrade as
// separate closures: plan, note and keep paths, begin writing, write, then take the links' places.
// Destroying a journal without ending it stands for a stopped run, and startNext() is the run that
// finds what it left. FaultInjector makes chosen system calls fail to force the copying store or
// the fallback folder. The tests change owners and use /var/lib/kiplo, so they need root.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Gives the bytes of a path for the system calls. Callers take constData() of the temporary, which
// is valid until the end of that full expression, so the pointer must not be stored.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

/// Everything a put-back must give back: kind, content, mode, owner, times, link count
/// and target.
QMap<QString, QString> snapshot(const QString &root, bool linkCounts = true)
{
    // Keyed by the path relative to the root, so a file that is missing or left over makes two
    // snapshots differ just as changed content does.
    QMap<QString, QString> result;
    // Hidden and System bring in dot files, special files and links whose target is gone. Links to
    // folders are listed but not entered, since following them was not asked for.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The root itself is included, under the key ".", so its own mode and time are compared. This
    // also lets the function describe a single file, such as other-name, for which the iterator
    // yields nothing.
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : std::as_const(paths)) {
        struct stat st;
        // lstat describes a link itself and not the file it points to.
        if (::lstat(native(path).constData(), &st) != 0)
            continue;
        // The mode is printed in octal with its type bits, so a regular file with mode 04750 reads
        // 104750. Folders always show 0 links, because their count can change with their
        // subfolders. Access and change times are left out: reading a file may move the first, and
        // the second cannot be set back.
        QString text = QStringLiteral("mode %1 owner %2:%3 links %4 mtime %5.%6 ")
                           .arg(st.st_mode, 0, 8)
                           .arg(st.st_uid)
                           .arg(st.st_gid)
                           .arg(S_ISDIR(st.st_mode) || !linkCounts ? 0 : st.st_nlink)
                           .arg(st.st_mtim.tv_sec)
                           .arg(st.st_mtim.tv_nsec);
        // Links are compared by their target text and regular files by a hash; other kinds have
        // just the line above.
        if (S_ISLNK(st.st_mode))
            text += QString::fromUtf8(SymLink::target(path).value_or("?"));
        else if (S_ISREG(st.st_mode))
            text += QString::fromLatin1(
                QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex());
        result.insert(QDir(root).relativeFilePath(path), text);
    }
    return result;
}

// The odd nanoseconds make a restore that keeps whole seconds only show up in a snapshot. Links
// are not followed. A failed ASSERT leaves this helper but does not stop the caller.
void setTimes(const QString &path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 111}, {seconds, 222}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

/// Writes `bytes` at `path` as the export of an upgrade does.
bool replaceWith(const QString &path, const QByteArray &bytes)
{
    // QBuffer needs a pointer to an array it may modify, so the constant argument is copied first.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    StreamFormat::apply(stream);
    // A fixed time, different from those SetUp gives to the originals, so a replaced file that was
    // not put back also differs in its time.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1600000000);
    return FSHelper::replace_file(path, stream, bytes.size(), when, when);
}

// Holds the host folder, the snapshots taken before a run, and what the latest startNext()
// reported.
class HostJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The space in the name also passes through the journal folder's name and the recorded
        // paths.
        host = tmp.path() + "/Oxa desk.app";
        ASSERT_TRUE(QDir().mkpath(host + "/sub"));
        ASSERT_TRUE(writeFile(host + "/a.txt", "old a"));
        ASSERT_TRUE(writeFile(host + "/sub/b.bin", TestSupport::randomBytes(70 * 1024, 3)));
        ASSERT_TRUE(writeFile(host + "/keep.txt", "not in the package"));
        // Named like the new folder "new", but beside it: it must be kept like any other.
        ASSERT_TRUE(writeFile(host + "/new.txt", "old new.txt"));
        // A second name of an overwritten file, outside the host: it keeps the old content.
        ASSERT_EQ(::link(native(host + "/a.txt").constData(),
                         native(tmp.path() + "/other-name").constData()),
                  0);
        ASSERT_TRUE(SymLink::create("a.txt", host + "/current"));
        // The owner is changed before the mode, because Linux clears the set-user-ID bit on a
        // change of owner; in the other order 04750 would end as 0750.
        ASSERT_EQ(::chown(native(host + "/a.txt").constData(), 1000, 1000), 0);
        ASSERT_EQ(::chmod(native(host + "/a.txt").constData(), 04750), 0);
        ASSERT_EQ(::chmod(native(host + "/sub").constData(), 0750), 0);
        // Times come after all the creating and linking, since adding an entry to a folder moves
        // that folder's modification time.
        setTimes(host + "/a.txt", 1500000000);
        setTimes(host + "/sub/b.bin", 1500000001);
        setTimes(host + "/sub", 1500000002);
        setTimes(host, 1500000003);
        before = snapshot(host);
        beforeOther = snapshot(tmp.path() + "/other-name");
        // The variants without link counts are for runs that copy the originals, where a file and
        // its second name end up as separate files.
        beforeWithoutLinks = snapshot(host, false);
        otherWithoutLinks = snapshot(tmp.path() + "/other-name", false);
    }

    /// The steps of an upgrade, in the order extraction takes them.
    std::vector<std::function<bool(HostJournal &)>> steps()
    {
        const QString h = host;
        // Order and position matter, as tests run a prefix of this list. Entries 1 to 11 are the
        // plan, 12 is beginWriting, and 13 to 15 replace a.txt, d.txt and sub/b.bin, so "the first
        // 15" means a host changed halfway. Each link's place is kept directly before the link is
        // made.
        return {
            [h](HostJournal &j) { return j.plan(true); },
            [h](HostJournal &j) { return j.noteFolder(h); },
            [h](HostJournal &j) { return j.keepFile(h + "/a.txt"); },
            [h](HostJournal &j) { return j.keepFile(h + "/d.txt"); },
            [h](HostJournal &j) { return j.noteFolder(h + "/sub"); },
            [h](HostJournal &j) { return j.keepFile(h + "/sub/b.bin"); },
            [h](HostJournal &j) { return j.noteFolder(h + "/new"); },
            [h](HostJournal &j) { return j.keepFile(h + "/new/e.txt"); },
            [h](HostJournal &j) { return j.noteFolder(h + "/new/deeper"); },
            [h](HostJournal &j) { return j.keepFile(h + "/new/deeper/f.txt"); },
            [h](HostJournal &j) { return j.keepFile(h + "/new.txt"); },
            [](HostJournal &j) { return j.beginWriting(); },
            [h](HostJournal &) { return replaceWith(h + "/a.txt", "new a"); },
            [h](HostJournal &) { return replaceWith(h + "/d.txt", "added d"); },
            [h](HostJournal &) { return replaceWith(h + "/sub/b.bin", "new b"); },
            [h](HostJournal &) { return ::chmod(native(h + "/sub").constData(), 0700) == 0; },
            [h](HostJournal &) { return QDir().mkdir(h + "/new"); },
            [h](HostJournal &) { return replaceWith(h + "/new/e.txt", "added e"); },
            [h](HostJournal &) { return QDir().mkdir(h + "/new/deeper"); },
            [h](HostJournal &) { return replaceWith(h + "/new/deeper/f.txt", "added f"); },
            [h](HostJournal &) { return replaceWith(h + "/new.txt", "new new.txt"); },
            // A staging file that a kill left half-written.
            [h](HostJournal &) {
                // No planned path has this name, so undoing the run has to clear it away as well;
                // otherwise it would appear as an extra entry in the snapshot.
                return writeFile(FSHelper::staging_path(h + "/sub/b.bin"), "half");
            },
            [h](HostJournal &j) { return j.keepLinkPlace(h + "/current"); },
            [h](HostJournal &) { return SymLink::create("d.txt", h + "/current"); },
            [h](HostJournal &j) { return j.keepLinkPlace(h + "/latest"); },
            [h](HostJournal &) { return SymLink::create("new", h + "/latest"); },
        };
    }

    HostJournal::Started startNext()
    {
        // The callback counts the permission passes. The journal is destroyed on return, so checks
        // made after this call see what its ending left on disk, and the problem text must be
        // copied out before that.
        HostJournal journal(host, [this](const QString &) { ++permissionPasses; });
        const HostJournal::Started started = journal.start(0);
        problem = journal.problem();
        return started;
    }

    // The expected place: in the host's parent folder, with a leading dot and the ending ".kiplo"
    // around the host's own name.
    QString journalFolder() const { return tmp.path() + "/.Oxa desk.app.kiplo"; }

    QTemporaryDir tmp;
    QString host;
    QMap<QString, QString> before;
    QMap<QString, QString> beforeOther;
    QMap<QString, QString> beforeWithoutLinks;
    QMap<QString, QString> otherWithoutLinks;
    int permissionPasses = 0;
    QString problem;
};

// Stops a run after each possible number of steps, with each kind of store, and compares the host
// after the next start. The rounds share one host, so a round that restores wrongly also disturbs
// those after it.
TEST_F(HostJournalTest, ARunStoppedAfterAnyStepIsUndoneExactlyByTheNext)
{
    LogCapture quiet;
    for (const bool copies : {false, true}) {
        const auto all = steps();
        // The upper bound is included: with 26 steps there are 27 rounds per store. The last one
        // has made all its writes but never called finishWriting, so it must still be undone.
        for (size_t taken = 0; taken <= all.size(); ++taken) {
            SCOPED_TRACE(
                (copies ? "copying store, steps taken: " : "linking store, steps taken: ") +
                std::to_string(taken));
            {
                // The process ends without a word: its journal is all that is left.
                FaultInjector injector;
                // EXDEV is the answer of link() across file systems. Failing the first call with
                // it makes the journal copy its originals instead of linking them. The injector
                // ends with this block, so the next start runs without faults.
                if (copies)
                    injector.failAt(FaultInjector::Link, 1, EXDEV);
                HostJournal journal(host, {});
                ASSERT_EQ(journal.start(0), HostJournal::Started::Ready);
                for (size_t i = 0; i < taken; ++i)
                    ASSERT_TRUE(all[i](journal)) << "step " << i;
            }
            ASSERT_EQ(startNext(), HostJournal::Started::Ready) << problem.toStdString();
            // A copy cannot bring back a second name of a file once the file was replaced:
            // that name keeps the original, and the path gets a file of its own.
            EXPECT_EQ(snapshot(host, !copies), copies ? beforeWithoutLinks : before);
            // With a linking store the count is compared too, which shows that a.txt and this name
            // are one file again. In the copying rounds both counts read 0.
            EXPECT_EQ(snapshot(tmp.path() + "/other-name", !copies),
                      copies ? otherWithoutLinks : beforeOther);
            EXPECT_FALSE(QFileInfo::exists(journalFolder()));
            // An undone run must not trigger the permission pass; it belongs to a run that is
            // completed.
            EXPECT_EQ(permissionPasses, 0);
        }
    }
}

// finishWriting() is the dividing line: once it has succeeded, the next start completes the run
// and keeps the new files instead of restoring the old ones.
TEST_F(HostJournalTest, ARunStoppedAfterItsLastWriteIsFinished)
{
    LogCapture quiet;
    {
        HostJournal journal(host, {});
        ASSERT_EQ(journal.start(0), HostJournal::Started::Ready);
        for (const auto &step : steps())
            ASSERT_TRUE(step(journal));
        // The block ends without dropStore() or end(), so the journal with its finished mark stays
        // on disk for the next run.
        ASSERT_TRUE(journal.finishWriting());
    }
    const QMap<QString, QString> installed = snapshot(host);
    ASSERT_EQ(startNext(), HostJournal::Started::Ready) << problem.toStdString();
    EXPECT_EQ(snapshot(host), installed);
    EXPECT_EQ(readFile(host + "/a.txt"), "new a");
    // The first journal was given an empty callback, so this one pass was made by the run that
    // completed it.
    EXPECT_EQ(permissionPasses, 1);
    EXPECT_FALSE(QFileInfo::exists(journalFolder()));
}

// Counts the syncfs calls made by finishWriting(). With no original kept there is nothing to give
// up and no flush is expected; one kept original, file or link place, is enough for a single
// flush.
TEST(HostJournalFlush, TheHostIsFlushedBeforeTheEndOnlyWhenOriginalsAreKept)
{
    LogCapture quiet;
    struct Row
    {
        const char *name;
        bool overwrites;
        bool replacesLinkPlace;
        int flushes;
    };
    const Row rows[] = {
        {"every path new", false, false, 0},
        {"a file overwritten", true, false, 1},
        {"a link's place taken", false, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString host = tmp.path() + "/Host";
        ASSERT_TRUE(QDir().mkpath(host));
        if (row.overwrites) {
            ASSERT_TRUE(writeFile(host + "/app.cfg", "old"));
        }
        if (row.replacesLinkPlace) {
            ASSERT_TRUE(writeFile(host + "/current", "old"));
        }
        HostJournal journal(host, {});
        ASSERT_EQ(journal.start(0), HostJournal::Started::Ready);
        ASSERT_TRUE(journal.plan(false));
        // Called in each row, whether or not the file exists. The row decides if there is an
        // original to keep at that path.
        ASSERT_TRUE(journal.keepFile(host + "/app.cfg"));
        ASSERT_TRUE(journal.keepFile(host + "/new.txt"));
        ASSERT_TRUE(journal.beginWriting());
        ASSERT_TRUE(writeFile(host + "/app.cfg", "new"));
        ASSERT_TRUE(writeFile(host + "/new.txt", "new"));
        ASSERT_TRUE(journal.keepLinkPlace(host + "/current"));
        // No fault is set; the injector serves as a counter. It is created just before
        // finishWriting(), so that the count is about that call and not the steps before it.
        FaultInjector count;
        ASSERT_TRUE(journal.finishWriting());
        EXPECT_EQ(count.calls(FaultInjector::Syncfs), row.flushes);
        // The store goes before the journal ends, the order in which a completed run finishes.
        journal.dropStore();
        journal.end();
    }
}

// The same undo as after a stopped run, but made by the journal that is still open, and with a
// different result for the folders the run created.
TEST_F(HostJournalTest, ARollbackInTheRunPutsTheHostBackAndEndsTheJournal)
{
    LogCapture quiet;
    HostJournal journal(host, {});
    ASSERT_EQ(journal.start(0), HostJournal::Started::Ready);
    for (const auto &step : steps())
        ASSERT_TRUE(step(journal));
    ASSERT_TRUE(journal.rollBack());
    // The folders the run made stay, empty, as a failed install has always left them.
    EXPECT_TRUE(QDir(host + "/new/deeper").isEmpty());
    // The files and the staging leftover are gone, so the one entry left in "new" is the folder
    // inside it.
    EXPECT_EQ(QDir(host + "/new").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"deeper"});
    // rmdir removes empty folders only, so the inner one goes first. Removing "new" then changes
    // the host's modification time, which is why that is set again before the comparison.
    QDir().rmdir(host + "/new/deeper");
    QDir().rmdir(host + "/new");
    setTimes(host, 1500000003);
    EXPECT_EQ(snapshot(host), before);
    EXPECT_FALSE(QFileInfo::exists(journalFolder() + "/journal"));
}

// While one journal object is alive, a second one for the same host must get Busy, and its
// destruction must not release the first one's lock.
TEST_F(HostJournalTest, OneInstallerAHostAtATime)
{
    LogCapture quiet;
    // Held by pointer so that the test can end it midway with reset(). The empty callback is
    // spelled out with its type because make_unique cannot work out the type of a plain {}.
    auto first = std::make_unique<HostJournal>(host, HostJournal::PermissionPass());
    ASSERT_EQ(first->start(0), HostJournal::Started::Ready);
    {
        HostJournal second(host, {});
        EXPECT_EQ(second.start(200), HostJournal::Started::Busy);
        EXPECT_TRUE(second.problem().contains(QStringLiteral("another installer")));
    }
    // The second one's ending frees nothing of the first's.
    EXPECT_TRUE(QFileInfo::exists(journalFolder() + "/lock"));
    // Nothing was planned, so ending the first journal removes its folder as well, and the host is
    // free for the next start.
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(journalFolder()));
    EXPECT_EQ(startNext(), HostJournal::Started::Ready);
}

// Each case starts from a private folder with a valid journal and then spoils one property, so the
// refusal can be traced to that property.
TEST_F(HostJournalTest, WhatAnotherUserCouldHavePlantedIsRefusedAndLeftAlone)
{
    LogCapture quiet;
    // A journal that would remove a.txt: a playback of it would destroy the host's file.
    const QByteArray journal = [this] {
        // Built with the journal's own record functions, so it would parse. A refusal therefore
        // has to come from the check of owner, mode and kind, not from a format error.
        InstallJournal planted;
        planted.hostPath = host;
        InstallJournal::Entry entry;
        entry.relative = QStringLiteral("a.txt");
        planted.entries = {entry};
        return planted.headerRecord() + planted.entryRecord(0) + InstallJournal::plannedRecord();
    }();
    const struct
    {
        const char *name;
        std::function<void(const QString &folder)> plant;
    } cases[] = {
        {"a folder open to others",
         [](const QString &folder) { ::chmod(native(folder).constData(), 0755); }},
        {"a folder of another user",
         [](const QString &folder) { ::chown(native(folder).constData(), 1000, 1000); }},
        {"a journal of another user",
         [](const QString &folder) {
             ::chown(native(folder + "/journal").constData(), 1000, 1000);
         }},
        {"a journal others may write",
         [](const QString &folder) { ::chmod(native(folder + "/journal").constData(), 0666); }},
        {"a journal that is a link",
         [](const QString &folder) {
             ::rename(native(folder + "/journal").constData(),
                      native(folder + "/real").constData());
             ::symlink("real", native(folder + "/journal").constData());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused start leaves the folder as it is, so the state of the previous case is cleared
        // first.
        QDir(journalFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(journalFolder()));
        // The mode given by mkdir depends on the umask, so it is set explicitly; otherwise the
        // base state might already be refused.
        ASSERT_EQ(::chmod(native(journalFolder()).constData(), 0700), 0);
        ASSERT_TRUE(QDir().mkdir(journalFolder() + "/store"));
        ASSERT_TRUE(writeFile(journalFolder() + "/journal", journal));
        ::chmod(native(journalFolder() + "/journal").constData(), 0600);
        c.plant(journalFolder());
        QMap<QString, QString> planted = snapshot(journalFolder());
        EXPECT_EQ(startNext(), HostJournal::Started::Refused);
        EXPECT_TRUE(problem.contains(QStringLiteral("not private"))) << problem.toStdString();
        EXPECT_EQ(snapshot(host), before);
        // The lock in a folder that is ours is ours too; all else stays as planted.
        QMap<QString, QString> after = snapshot(journalFolder());
        // The lock may be added by the refused start itself, and adding it changes the folder's
        // own time, so both the lock and the "." entry are left out of the comparison.
        after.remove(QStringLiteral("lock"));
        after.remove(QStringLiteral("."));
        planted.remove(QStringLiteral("."));
        EXPECT_EQ(after, planted);
    }
    // A link in the folder's place is refused too, and never followed.
    QDir(journalFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(tmp.path() + "/elsewhere"));
    ASSERT_TRUE(SymLink::create("elsewhere", journalFolder()));
    EXPECT_EQ(startNext(), HostJournal::Started::Refused);
    // Still empty: not even a lock file was written through the link.
    EXPECT_TRUE(QDir(tmp.path() + "/elsewhere").isEmpty());
}

// Here the plan's end is on disk and files were already replaced, so a journal that cannot be read
// must stop the run. Dropping it, as with a torn plan, would leave the host half changed.
TEST_F(HostJournalTest, AJournalThatCannotBePlayedBackStopsTheRunAndChangesNothing)
{
    LogCapture quiet;
    {
        HostJournal journal(host, {});
        ASSERT_EQ(journal.start(0), HostJournal::Started::Ready);
        const auto all = steps();
        for (size_t i = 0; i < 15; ++i)
            ASSERT_TRUE(all[i](journal));
    }
    const QMap<QString, QString> mixed = snapshot(host);
    const QByteArray whole = readFile(journalFolder() + "/journal");
    ASSERT_FALSE(whole.isEmpty());

    QByteArray damaged = whole;
    // Flips the lowest bit of the third byte of the second line. The header stays intact, so the
    // damage lies in a record.
    damaged[whole.indexOf('\n') + 3] ^= 1;
    ASSERT_TRUE(writeFile(journalFolder() + "/journal", damaged));
    EXPECT_EQ(startNext(), HostJournal::Started::Damaged);
    EXPECT_TRUE(problem.contains(QStringLiteral("damaged"))) << problem.toStdString();
    EXPECT_EQ(snapshot(host), mixed);

    ASSERT_TRUE(writeFile(journalFolder() + "/journal", whole));
    // The journal is whole again, but the originals it refers to are gone. This has to be noticed
    // before anything is put back, as the unchanged snapshot below confirms.
    ASSERT_TRUE(QDir().rename(journalFolder() + "/store", tmp.path() + "/store-aside"));
    EXPECT_EQ(startNext(), HostJournal::Started::Damaged);
    EXPECT_TRUE(problem.contains(QStringLiteral("store"))) << problem.toStdString();
    EXPECT_EQ(snapshot(host), mixed);

    // Mended, it plays back.
    ASSERT_TRUE(QDir().rename(tmp.path() + "/store-aside", journalFolder() + "/store"));
    EXPECT_EQ(startNext(), HostJournal::Started::Ready) << problem.toStdString();
    EXPECT_EQ(snapshot(host), before);
}

// The opposite of a damaged journal with a complete plan: without the plan's end no file was
// replaced yet, so the rest can be dropped whatever state it is in.
TEST_F(HostJournalTest, APlanTornByAPowerCutBeforeItsEndIsDroppedAndTheNextRunGoesOn)
{
    const auto all = steps();
    // Everything up to the plan's end: the journal holds the plan without its end.
    const size_t planSteps = 11;
    QByteArray plan;
    {
        LogCapture quiet;
        HostJournal journal(host, {});
        ASSERT_EQ(journal.start(0), HostJournal::Started::Ready);
        for (size_t i = 0; i < planSteps; ++i)
            ASSERT_TRUE(all[i](journal));
        ASSERT_TRUE(journal.beginWriting());
        // Read while the journal is still open, since its ending could change what is on disk.
        plan = readFile(journalFolder() + "/journal");
    }
    const QByteArray end = InstallJournal::plannedRecord();
    ASSERT_TRUE(plan.endsWith(end));
    // Cutting off the end record gives the exact bytes of a plan that stopped just before its end.
    plan.chop(end.size());
    const qsizetype firstLine = plan.indexOf('\n') + 1;
    // The replaced bytes keep the length of the plan in the first three cases: zeros over the
    // first half, a header of the letter x, and "#" in place of the third byte of the first
    // record.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        // The second write of the plan reached the disk, the first is a hole.
        {"a hole before the last record",
         QByteArray(plan.size() / 2, '\0') + plan.mid(plan.size() / 2)},
        {"garbage in the header", QByteArray(firstLine, 'x') + plan.mid(firstLine)},
        {"a damaged record in the middle",
         plan.left(firstLine + 2) + "#" + plan.mid(firstLine + 3)},
        {"the plan whole, its end never written", plan},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(journalFolder() + "/journal", c.bytes));
        ::chmod(native(journalFolder() + "/journal").constData(), 0600);
        LogCapture log;
        ASSERT_EQ(startNext(), HostJournal::Started::Ready) << problem.toStdString();
        EXPECT_EQ(snapshot(host), before);
        EXPECT_FALSE(QFileInfo::exists(journalFolder()));
        // The warning shows that the leftover plan was found and dropped; a start that found no
        // journal would also return Ready.
        const QString warnings = log.warnings().join('\n');
        EXPECT_TRUE(warnings.contains(QStringLiteral("had not changed the host")))
            << warnings.toStdString();
        // Ready for the next case: the plan's folder and store as the run left them.
        ASSERT_TRUE(QDir().mkdir(journalFolder()));
        ASSERT_EQ(::chmod(native(journalFolder()).constData(), 0700), 0);
        ASSERT_TRUE(QDir().mkdir(journalFolder() + "/store"));
    }
}

// Computes the expected folder independently of the journal. The first 16 hex digits of the
// SHA-256 of the host's path tell hosts apart, and a later run gets the same name from the same
// path.
QString fallbackFor(const QString &base, const QString &host)
{
    return base + "/journal." +
           QString::fromLatin1(
               QCryptographicHash::hash(native(host), QCryptographicHash::Sha256).toHex().left(16));
}

// A journal written in the fallback folder must still be found by a later run that is able to make
// its own folder beside the host.
TEST_F(HostJournalTest, WhereNoFolderCanBeMadeBesideTheHostRootsStateFolderServes)
{
    const QString base = QStringLiteral("/var/lib/kiplo");
    LogCapture log;
    {
        FaultInjector injector;
        // Only the first mkdir fails, the one beside the host; those needed for the fallback go
        // through.
        injector.failAt(FaultInjector::Mkdir, 1, EACCES);
        HostJournal journal(host, {});
        ASSERT_EQ(journal.start(0), HostJournal::Started::Ready) << journal.problem().toStdString();
        EXPECT_EQ(journal.folderPath(), fallbackFor(base, host));
        EXPECT_EQ(modeOf(journal.folderPath()), 0700u);
        const auto all = steps();
        // Stops after the three files were replaced, so the next start has real changes to undo.
        for (size_t i = 0; i < 15; ++i)
            ASSERT_TRUE(all[i](journal));
    }
    EXPECT_TRUE(log.warnings().join('\n').contains(fallbackFor(base, host)));
    // The next run makes its folder beside the host, and still finds the journal. That
    // folder is on another file system: originals were copied, so a second name of an
    // overwritten file keeps the original and the path gets a file of its own.
    ASSERT_EQ(startNext(), HostJournal::Started::Ready) << problem.toStdString();
    EXPECT_EQ(snapshot(host, false), beforeWithoutLinks);
    // The host's own journal folder is removed, while the shared base folder stays.
    EXPECT_TRUE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A folder under this name in the temporary directory must be neither used nor changed, with or
// without the fallback in play.
TEST_F(HostJournalTest, ANameTakenByAnotherUserInTheTemporaryFolderBlocksNothing)
{
    LogCapture quiet;
    // The name the journal's fallback once had, taken by a user who may write /tmp.
    const QString planted =
        fallbackFor(QDir::tempPath(), host).replace("/journal.", "/kiplo-journal.");
    ASSERT_TRUE(QDir().mkdir(planted));
    ASSERT_EQ(::chown(native(planted).constData(), 1000, 1000), 0);
    ASSERT_TRUE(writeFile(planted + "/journal", "K 1 %2Fetc 1 00000000\n"));
    for (const bool besideFails : {false, true}) {
        SCOPED_TRACE(besideFails ? "no folder beside the host" : "a folder beside the host");
        FaultInjector injector;
        if (besideFails)
            injector.failAt(FaultInjector::Mkdir, 1, EACCES);
        HostJournal journal(host, {});
        EXPECT_EQ(journal.start(0), HostJournal::Started::Ready) << journal.problem().toStdString();
        EXPECT_EQ(journal.folderPath(),
                  besideFails ? fallbackFor("/var/lib/kiplo", host) : journalFolder());
    }
    // The planted file still has its bytes.
    EXPECT_EQ(readFile(planted + "/journal"), "K 1 %2Fetc 1 00000000\n");
    // This folder lies outside the fixture's temporary folder, so it is not removed together with
    // it.
    QDir(planted).removeRecursively();
}

// The base folder of the fallback must belong to root and be closed to writing by others. If it
// isn't, a run that needs it is refused, while one that can work beside the host is not affected.
TEST_F(HostJournalTest, AFolderOfJournalsThatOthersCouldWriteIsNeverUsed)
{
    LogCapture quiet;
    // This is the real system folder, so its owner and mode are put back at the end of the test
    // for those that follow.
    const QByteArray base = "/var/lib/kiplo";
    const struct
    {
        const char *name;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"writable by others", 0777, 0},
        {"writable by its group", 0770, 0},
        {"another user's", 0700, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(base.constData(), c.mode), 0);
        ASSERT_EQ(::chown(base.constData(), c.owner, 0), 0);
        {
            FaultInjector injector;
            injector.failAt(FaultInjector::Mkdir, 1, EACCES);
            HostJournal journal(host, {});
            EXPECT_EQ(journal.start(0), HostJournal::Started::Refused);
            EXPECT_TRUE(journal.problem().contains(QString::fromLatin1(base)))
                << journal.problem().toStdString();
        }
        // The refusal comes before anything is created in the folder.
        EXPECT_TRUE(QDir(QString::fromLatin1(base))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                        .isEmpty());
        // Beside the host all goes on: that folder is neither used nor read.
        EXPECT_EQ(startNext(), HostJournal::Started::Ready) << problem.toStdString();
        EXPECT_EQ(snapshot(host), before);
    }
    ASSERT_EQ(::chown(base.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(base.constData(), 0700), 0);
}

// Runs the journal in a child process as an ordinary user, for whom the fallback lies under
// XDG_STATE_HOME or, without a usable value, under .local/state in the home folder.
TEST(HostJournalFallback, AnotherUsersJournalGoesToTheirOwnStateFolder)
{
    LogCapture quiet;
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The child runs as the user nobody: it may look into the test's folder, not write it.
    ASSERT_EQ(::chmod(native(tmp.path()).constData(), 0755), 0);
    const uid_t nobody = 65534;
    const QString home = tmp.path() + "/home";
    const QString host = tmp.path() + "/Host";
    // Both folders belong to the child's user, but their parent stays root's, which is what makes
    // a folder beside the host impossible without any injected fault.
    for (const QString &folder : {home, host}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(native(folder).constData(), nobody, nobody), 0);
    }
    // A relative XDG_STATE_HOME is treated like an unset one, so the last two rows expect the same
    // base folder.
    const struct
    {
        const char *name;
        const char *xdgStateHome;
        QString base;
    } cases[] = {
        {"XDG_STATE_HOME set", "/state", home + "/state/kiplo"},
        {"XDG_STATE_HOME unset", nullptr, home + "/.local/state/kiplo"},
        {"XDG_STATE_HOME not absolute", "state", home + "/.local/state/kiplo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard homeVariable("HOME");
        EnvGuard state("XDG_STATE_HOME");
        homeVariable.set(home);
        // A value with a leading slash is appended to the test's home folder; the relative one is
        // passed on as it stands.
        if (!c.xdgStateHome)
            state.unset();
        else if (c.xdgStateHome[0] == '/')
            state.set(home + QString::fromLatin1(c.xdgStateHome));
        else
            state.set(QString::fromLatin1(c.xdgStateHome));
        const QString expected = fallbackFor(c.base, host);
        // Nothing can be made beside the host: its folder is root's.
        const int result = TestSupport::runWithoutThreads([&host, &expected] {
            // The body runs in another process, so it reports through its result instead of gtest
            // checks: 1 for a failed start, 2 for a wrong folder or mode, 3 for a plan that could
            // not be written.
            HostJournal journal(host, {});
            if (journal.start(0) != HostJournal::Started::Ready)
                return 1;
            if (journal.folderPath() != expected || modeOf(expected) != 0700u)
                return 2;
            // The plan is completed but not ended, so a journal is left for the second child to
            // find.
            return journal.plan(false) && journal.beginWriting() ? 0 : 3;
        });
        EXPECT_EQ(result, 0);
        struct stat st;
        ASSERT_EQ(::lstat(native(c.base).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
        // The base folder that was made on the way must be as private as the journal's own folder
        // in it.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // The journal left by the child is found there by the next run of that user.
        EXPECT_TRUE(QFileInfo::exists(expected + "/journal"));
        EXPECT_EQ(TestSupport::runWithoutThreads([&host] {
                      HostJournal journal(host, {});
                      return journal.start(0) == HostJournal::Started::Ready ? 0 : 1;
                  }),
                  0);
        // The second child's start dealt with the leftover plan and removed its folder, so the
        // next row begins without one.
        EXPECT_FALSE(QFileInfo::exists(expected));
    }
}

} // namespace
