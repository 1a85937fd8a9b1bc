// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Another user swaps a folder of the host for a link at every moment of an install and of the
// next run's recovery: nothing outside the host changes.
#include "FaultInjector.h"
#include "HostJournal.h"
#include "PackageStages.h"
#include "platform/ConfinedRoots.h"
#include "support/InProcessInstall.h"
#include "support/InstallerCase.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A folder's entries, modes and contents, one line each, as a failure shows them.
std::string snapshot(const QString &root)
{
    std::string text;
    const QMap<QString, QString> entries = InstallerCase::snapshot(root);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        text += (it.key() + QLatin1Char(' ') + it.value() + QLatin1Char('\n')).toStdString();
    return text;
}

class HostileRaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        const QString source = tmp.path() + "/new";
        InstallerCase::writeTree(source, {{"a.txt", "new a"},
                                          {"sub/b.txt", "new b"},
                                          {"sub/c.txt", "new c"},
                                          {"sub/deeper/d.txt", "new d"},
                                          {"sub/added.txt", "added"}});
        payloadPath = tmp.path() + "/payload.bin";
        ASSERT_TRUE(TestSupport::writeFile(payloadPath, InstallerCase::payloadOf(source)));
        host = tmp.path() + "/host";
        // A folder only root may read, with a file only root may read: what the user wants
        // root to write, open or remove for her.
        outside = tmp.path() + "/outside";
        InstallerCase::writeTree(outside, {{"b.txt", "root's b"},
                                           {"c.txt", "root's c"},
                                           {"deeper/d.txt", "root's d"},
                                           {"secret", "root's secret"}});
        for (const char *name : {"b.txt", "c.txt", "deeper/d.txt", "secret"})
            ::chmod(QFile::encodeName(outside + "/" + name).constData(), 0600);
        ::chmod(QFile::encodeName(outside + "/deeper").constData(), 0700);
        ::chmod(QFile::encodeName(outside).constData(), 0700);
        outsideBefore = snapshot(outside);
        ASSERT_FALSE(outsideBefore.empty());
    }

    void TearDown() override { ConfinedRoots::releaseAll(); }

    void resetHost(bool upgrade)
    {
        QDir(host).removeRecursively();
        QDir(tmp.path() + "/.host.kiplo").removeRecursively();
        if (upgrade)
            InstallerCase::writeTree(host, {{"a.txt", "old a"},
                                            {"sub/b.txt", "old b"},
                                            {"sub/c.txt", "old c"},
                                            {"sub/deeper/d.txt", "old d"},
                                            {"keep.txt", "not in the package"}});
        else
            QDir().mkpath(host + "/sub");
        // Everybody may make and rename entries in an installed host.
        ::chmod(QFile::encodeName(host).constData(), 0777);
        ::chmod(QFile::encodeName(host + "/sub").constData(), 0777);
    }

    /// The user's move: her link where the host's folder was.
    void swapSubForLink() const
    {
        const QByteArray sub = QFile::encodeName(host + "/sub");
        const QByteArray moved = QFile::encodeName(host + "/moved-away");
        if (::rename(sub.constData(), moved.constData()) == 0)
            ::symlink(QFile::encodeName(outside).constData(), sub.constData());
    }

    bool install() { return InstallerCase::installInProcess(payloadPath, host); }

    QTemporaryDir tmp;
    QString payloadPath;
    QString host;
    QString outside;
    std::string outsideBefore;
};

TEST_F(HostileRaces, AFolderSwappedForALinkAtAnyCallNeverLetsTheRunActOutsideTheHost)
{
    TestSupport::LogCapture quiet;
    // Every kind of call an install, its rollback and its permission pass make on a path.
    const FaultInjector::Kind kinds[] = {FaultInjector::Open,     FaultInjector::Lstat,
                                         FaultInjector::Statx,    FaultInjector::Mkdir,
                                         FaultInjector::Rename,   FaultInjector::Link,
                                         FaultInjector::Unlink,   FaultInjector::Rmdir,
                                         FaultInjector::Fchmodat, FaultInjector::Utimensat};
    int trials = 0;
    int refused = 0;
    for (const bool upgrade : {true, false}) {
        for (const FaultInjector::Kind kind : kinds) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(upgrade ? "upgrade, " : "first install, ") +
                             "the folder swapped before " + FaultInjector::name(kind) + " call " +
                             std::to_string(n));
                resetHost(upgrade);
                bool ok = false;
                bool fired = false;
                {
                    FaultInjector injector;
                    injector.beforeCall(kind, n, [this] { swapSubForLink(); });
                    ok = install();
                    fired = injector.fired();
                }
                if (!fired)
                    break;
                ++trials;
                refused += ok ? 0 : 1;
                // The next run plays back whatever the interrupted one left, beneath the
                // host too.
                HostJournal(host, {}).start(0);
                ASSERT_EQ(snapshot(outside), outsideBefore);
            }
        }
    }
    // The swaps must have come at moments the run noticed, or nothing was tried.
    EXPECT_GT(trials, 20);
    EXPECT_GT(refused, 0);
}

} // namespace
