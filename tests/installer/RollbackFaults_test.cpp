// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Installs over a host while one file system call fails, for every call of every kind in turn.
#include "Extraction.h"
#include "FaultInjector.h"
#include "FileRestore.h"
#include "HostJournal.h"
#include "PackageStages.h"
#include "RunState.h"
#include "support/InstallerCase.h"

#include <QTemporaryDir>

#include <cerrno>

namespace {

using InstallerCase::snapshot;

/// What a folder holds, contents only: the permission pass of a finished
/// install sets every mode anyway.
QMap<QString, QString> contents(const QString &root)
{
    QMap<QString, QString> result = snapshot(root);
    for (QString &value : result)
        value = value.section(QStringLiteral(" mode "), 0, 0);
    return result;
}

/// A failed install may leave the folders it made (empty); nothing else may differ.
QMap<QString, QString> withoutNewFolders(QMap<QString, QString> after,
                                         const QMap<QString, QString> &before)
{
    for (auto it = after.begin(); it != after.end();) {
        if (!before.contains(it.key()) && it.value().startsWith(QStringLiteral("dir ")))
            it = after.erase(it);
        else
            ++it;
    }
    return after;
}

/// Whether the install reads a finished payload file, or one still being inflated.
class RollbackFaults : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        const QString source = tmp.path() + "/new";
        // Overwrites of every size the writer has a path for (small, and large
        // enough for the kernel copy), an added file, an added folder.
        InstallerCase::writeTree(source, {{"a.txt", "new a"},
                                          {"sub/b.bin", TestSupport::randomBytes(300 * 1024, 1)},
                                          {"sub/c.txt", "new c"},
                                          {"d.txt", "added d"},
                                          {"newdir/e.txt", "added e"}});
        payloadPath = tmp.path() + "/payload.bin";
        const QByteArray payload = InstallerCase::payloadOf(source);
        ASSERT_TRUE(TestSupport::writeFile(payloadPath, payload));
        block = InstallerCase::Package::of(InstallerCase::installHeader("X", "1"), payload).block;
        host = tmp.path() + "/host";
    }

    void resetHost()
    {
        QDir(host).removeRecursively();
        QDir(tmp.path() + "/.host.kiplo").removeRecursively();
        InstallerCase::writeTree(host, {{"a.txt", "old a"},
                                        {"sub/b.bin", TestSupport::randomBytes(20 * 1024, 2)},
                                        {"sub/c.txt", "old c"},
                                        {"keep.txt", "not in the package"}});
        ::chmod(QFile::encodeName(host + "/a.txt").constData(), 0640);
    }

    bool install()
    {
        RunState state;
        state.hdr.targetDirPath = QStringLiteral("$install");
        state.dataFilePath = payloadPath;
        state.dstDirPath = host;
        FileRestore store;
        state.fileRestore = &store;
        const bool streaming = GetParam();
        if (streaming) {
            // As the installer's run has it: the block inflates on its thread while the
            // files are written, and a failure collects the inflation as main does.
            EXPECT_TRUE(state.inflation.open());
            state.inflation.start(block.constData(), block.size());
            state.writeWhileInflating = true;
            EXPECT_TRUE(detachData(state));
        }
        const bool ok = extractFiles(state);
        if (streaming) {
            EXPECT_TRUE(collectInflation(state));
            QFile::remove(state.dataFilePath);
        }
        return ok;
    }

    QTemporaryDir tmp;
    QString payloadPath;
    QByteArray block;
    QString host;
};

TEST_P(RollbackFaults, EachFailingCallLeavesTheHostAsItWasOrTheNewVersionWhole)
{
    TestSupport::LogCapture quiet;
    resetHost();
    const QMap<QString, QString> before = snapshot(host);
    ASSERT_TRUE(install());
    const QMap<QString, QString> installed = contents(host);
    ASSERT_NE(installed, contents(tmp.path() + "/no-such-folder"));

    struct Fault
    {
        FaultInjector::Kind kind;
        int error;
        /// The install must succeed all the same.
        bool absorbed = false;
    };
    const Fault faults[] = {
        {FaultInjector::Open, ENOSPC},
        {FaultInjector::Write, ENOSPC},
        {FaultInjector::SendFile, EIO},
        // A file system where the kernel cannot copy: the copies go through a buffer.
        {FaultInjector::SendFile, EINVAL, true},
        {FaultInjector::Close, EIO},
        {FaultInjector::Fstat, EIO},
        {FaultInjector::Lstat, EIO},
        {FaultInjector::Fchmod, EPERM},
        {FaultInjector::Fchmodat, EPERM},
        {FaultInjector::Futimens, EPERM},
        // The first is the journal's folder beside the host: root's state folder serves.
        {FaultInjector::Mkdir, ENOSPC},
        {FaultInjector::Rename, EIO},
        {FaultInjector::Rename, ENOSPC},
        {FaultInjector::Link, EIO},
        // A file system without hard links: the originals are copied.
        {FaultInjector::Link, EXDEV, true},
        {FaultInjector::Link, EPERM, true},
        {FaultInjector::Fsync, EIO},
        {FaultInjector::Syncfs, EIO},
        {FaultInjector::Flock, ENOLCK},
        {FaultInjector::Write, EDQUOT},
        {FaultInjector::Unlink, EIO},
        // Flags that cannot be read, or set, change nothing a regular file needs.
        {FaultInjector::Fcntl, EBADF, true},
        // The store's folder outlives the run; the host is whole.
        {FaultInjector::Rmdir, EBUSY, true},
    };
    int rolledBack = 0;
    for (const Fault &fault : faults) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(FaultInjector::name(fault.kind)) + " call " +
                         std::to_string(n) + " fails");
            resetHost();
            bool ok = false;
            bool fired = false;
            {
                FaultInjector injector;
                injector.failAt(fault.kind, n, fault.error);
                ok = install();
                fired = injector.fired();
            }
            if (!fired)
                break; // past the last call of this kind
            EXPECT_TRUE(ok || !fault.absorbed);
            // Whatever the run could not undo itself, the next one does.
            EXPECT_EQ(HostJournal(host, {}).start(0), HostJournal::Started::Ready);
            if (ok) {
                EXPECT_EQ(contents(host), installed);
            } else {
                ++rolledBack;
                EXPECT_EQ(withoutNewFolders(snapshot(host), before), before);
            }
            EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/.host.kiplo/journal"));
        }
    }
    // Without failed installs the loop above would have proved nothing.
    EXPECT_GT(rolledBack, 0);
}

INSTANTIATE_TEST_SUITE_P(Payload, RollbackFaults, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "StillInflating" : "Finished");
                         });

} // namespace
