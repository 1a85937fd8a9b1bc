// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// One installer a host at a time, and journals the next run must not trust or cannot play back.
#include "InstallJournal.h"
#include "support/InstallerCase.h"

using namespace InstallerCase;

namespace {

/// A host at version 119 and a package of version 120 in app/data.bin.
void arrangeUpgrade(Case &c)
{
    // keep.txt is not in the package, so it shows whether an install leaves foreign files alone,
    // while bin/tool shows whether it replaced its own.
    writeTree(c.host(), {{"bin/tool", "old tool"}, {"keep.txt", "keep"}});
    c.hostVersion("Oxa", "119");
    c.recordInstallPath(c.host());
    c.installInstaller();
    // The package brings its own version file saying 120, so an installer that comes second meets
    // a host already upgraded by the first.
    c.writeDataBin(Package::of(installHeader("Oxa", "120"),
                               payloadOf(c.source({{"bin/tool", "new tool"},
                                                   {"Oxa.cfg/OxaSysConfiguration.xml",
                                                    "<OxaSysConfiguration><AppVersion><key "
                                                    "name=\"Oxa\"><integer>120</integer></key>"
                                                    "</AppVersion></OxaSysConfiguration>"}})))
                       .bytes());
}

QString journalFolder(const Case &c)
{
    // A hidden folder beside the host, not in it, so snapshots of the host do not include it. It
    // holds the lock, the journal and the store.
    return c.dir + "/.host.kiplo";
}

TEST(HostLock, TwoInstallersStartedTogetherTakeTurns)
{
    Case c("lock-two-at-once");
    arrangeUpgrade(c);
    // The first installer runs in the background and either may get the lock first, so both must
    // succeed. rc is taken before `wait`, which would overwrite $? with the first one's status.
    c.setRun("\"$KCASE/app/Kiplo\" -q </dev/null >/dev/null 2>\"$KCASE/first.txt\" &\n"
             "first=$!\n"
             "\"$KCASE/app/Kiplo\" -q </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"\n"
             "rc=$?\n"
             "wait $first; echo $? > \"$KCASE/first-exit\"\n");
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.dir + "/first-exit").trimmed(), "0")
        << TestSupport::readFile(c.dir + "/first.txt").toStdString();
    EXPECT_EQ(TestSupport::readFile(c.host() + "/bin/tool"), "new tool");
    EXPECT_EQ(TestSupport::readFile(c.host() + "/keep.txt"), "keep");
    // Whichever installer finishes last must leave no journal folder behind.
    EXPECT_FALSE(QFileInfo::exists(journalFolder(c)));
}

TEST(HostLock, AnInstallerThatFindsTheHostBusyForTheWholeWaitChangesNothing)
{
    Case c("lock-busy");
    arrangeUpgrade(c);
    const QMap<QString, QString> before = snapshot(c.host());
    // Another installer holds the lock from before this one starts until after it ended,
    // however slowly a busy machine runs either (bounded, should the run never end).
    c.addSetup("mkdir -m 700 \"$KCASE/.host.kiplo\"\n"
               "flock \"$KCASE/.host.kiplo/lock\" sh -c 'touch \"$KCASE/held\"; i=0; "
               "while [ ! -e \"$KCASE/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; "
               "i=$((i+1)); done' &\n"
               "holder=$!\n"
               "i=0\n"
               "while [ ! -e \"$KCASE/held\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); "
               "done\n");
    // Releasing the holder only after the installer has ended keeps the lock taken throughout. The
    // `held` file appears once flock has the lock, and each loop gives up after 1200 rounds of
    // 0.05 s, about 60 s.
    c.addAfter("touch \"$KCASE/release\"\nwait $holder");
    QProcessEnvironment environment;
    // One second is far below the holder's 60, so the installer gives up first and the test stays
    // quick.
    environment.insert("KIPLO_LOCK_WAIT_SECONDS", "1");
    const Result r = c.run(environment);
    // A busy host has its own exit code, although the message names stage 5; a journal that is
    // refused in the same stage gives 5, as the next test expects.
    EXPECT_EQ(r.exitCode, 75) << r.describe();
    EXPECT_TRUE(r.hasWarning("[Kiplo.exe getTargetFolder] Another installer is installing into \"" +
                             c.host() + "\""))
        << r.describe();
    EXPECT_TRUE(r.standardError.contains("stage 5 of 7 (choosing the destination) failed: another "
                                         "installer is installing into"))
        << r.describe();
    EXPECT_EQ(snapshot(c.host()), before);
    // The holder's lock file stays for the holder.
    EXPECT_TRUE(QFileInfo::exists(journalFolder(c) + "/lock"));
}

TEST(HostLock, AJournalThatCannotBeTrustedOrPlayedBackStopsTheRunAndChangesNothing)
{
    struct Planted
    {
        const char *name;
        const char *setup;
        const char *cause;
    };
    // A journal that would remove bin/tool if it were played back.
    InstallJournal journal;
    InstallJournal::Entry entry;
    entry.relative = QStringLiteral("bin/tool");
    journal.entries = {entry};
    // Each setup spoils one thing in a journal that is otherwise good. The dd row overwrites the
    // byte at offset 5, inside the first record, and conv=notrunc keeps the rest of the file, so
    // the damage is not a short file.
    const Planted cases[] = {
        {"another user's folder", "chown 1000:1000 \"$KCASE/.host.kiplo\"\n",
         "is not private to this user"},
        {"another user's journal", "chown 1000:1000 \"$KCASE/.host.kiplo/journal\"\n",
         "is not private to this user"},
        {"a damaged journal",
         "printf 'x' | dd of=\"$KCASE/.host.kiplo/journal\" bs=1 seek=5 conv=notrunc "
         "2>/dev/null\n",
         "cannot be played back: record 1 is damaged"},
        {"a journal whose store is gone", "rmdir \"$KCASE/.host.kiplo/store\"\n",
         "cannot be played back: its store"},
    };
    for (const Planted &planted : cases) {
        SCOPED_TRACE(planted.name);
        // The index, 0 to 3, names the folder because the names contain spaces and quotes. The
        // subtraction needs `planted` to be a reference into the array, not a copy.
        Case c(QStringLiteral("lock-planted-") + QString::number(&planted - cases));
        arrangeUpgrade(c);
        // Each case has its own host folder, so the path must be set before headerRecord() builds
        // the record below.
        journal.hostPath = c.host();
        ASSERT_TRUE(QDir().mkpath(journalFolder(c) + "/store"));
        ASSERT_TRUE(TestSupport::writeFile(journalFolder(c) + "/journal",
                                           journal.headerRecord() + journal.entryRecord(0) +
                                               InstallJournal::plannedRecord()));
        // The private modes come first and the planted fault last: otherwise the folder's modes
        // alone might cause the refusal, and chmod would find no store in the row that removes it.
        c.addSetup(QStringLiteral("chmod 700 \"$KCASE/.host.kiplo\" \"$KCASE/.host.kiplo/store\"\n"
                                  "chmod 600 \"$KCASE/.host.kiplo/journal\"\n") +
                   planted.setup);
        const QMap<QString, QString> before = snapshot(c.host());
        const Result r = c.run();
        EXPECT_EQ(r.exitCode, 5) << r.describe();
        EXPECT_TRUE(r.standardError.contains(planted.cause)) << r.describe();
        EXPECT_TRUE(r.standardError.contains("nothing was changed")) << r.describe();
        EXPECT_EQ(snapshot(c.host()), before);
        // The refused journal must stay in place, as it is the only record of the unfinished
        // install.
        EXPECT_TRUE(QFileInfo::exists(journalFolder(c) + "/journal"));
    }
}

} // namespace
