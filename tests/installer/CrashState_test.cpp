// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Power cuts: every state the disk may legally hold after a cut during an upgrade, or during
// the recovery that follows one, is recovered into the old version or the new one, whole.
#include "CrashRecorder.h"
#include "CrashStates.h"
#include "FaultInjector.h"
#include "HostJournal.h"
#include "PermissionPass.h"
#include "support/InProcessInstall.h"
#include "support/InstallerCase.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

namespace {

int fromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

/// Everything a version is made of: kind, mode, content, modification time, link target.
QMap<QString, QString> versionOf(const QString &host)
{
    QMap<QString, QString> result;
    QDirIterator it(host, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{host};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : std::as_const(paths)) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString text = QStringLiteral("mode %1 ").arg(st.st_mode & 07777, 0, 8);
        if (S_ISLNK(st.st_mode))
            text += "link " + QFileInfo(path).symLinkTarget();
        else if (S_ISDIR(st.st_mode))
            text += "dir";
        else
            text +=
                QStringLiteral("file %1 mtime %2.%3")
                    .arg(QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(path),
                                                                      QCryptographicHash::Sha1)
                                                 .toHex()))
                    .arg(st.st_mtim.tv_sec)
                    .arg(st.st_mtim.tv_nsec);
        result.insert(QDir(host).relativeFilePath(path), text);
    }
    return result;
}

/// The paths where `a` and `b` differ, a few of them.
QString differences(const QMap<QString, QString> &a, const QMap<QString, QString> &b)
{
    QStringList paths;
    QSet<QString> all(a.keyBegin(), a.keyEnd());
    all.unite(QSet<QString>(b.keyBegin(), b.keyEnd()));
    for (const QString &path : std::as_const(all)) {
        if (a.value(path) != b.value(path))
            paths << path + " (" + a.value(path, "none") + " / " + b.value(path, "none") + ")";
    }
    paths.sort();
    return paths.mid(0, 4).join("; ");
}

class CrashState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        const QString source = tmp.path() + "/new";
        // Overwrites small and large, an added file, an added folder with a file.
        InstallerCase::writeTree(source, {{"a.txt", "new a"},
                                          {"sub/b.bin", TestSupport::randomBytes(100 * 1024, 1)},
                                          {"sub/c.txt", "new c"},
                                          {"d.txt", "added d"},
                                          {"newdir/e.txt", "added e"}});
        payloadPath = tmp.path() + "/payload.bin";
        ASSERT_TRUE(TestSupport::writeFile(payloadPath, InstallerCase::payloadOf(source)));
        root = tmp.path() + "/disk";
        host = root + "/host";
    }

    void writeOldHost()
    {
        QDir(root).removeRecursively();
        InstallerCase::writeTree(host, {{"a.txt", "old a"},
                                        {"sub/b.bin", TestSupport::randomBytes(20 * 1024, 2)},
                                        {"sub/c.txt", "old c"},
                                        {"keep.txt", "not in the package"}});
        ::chmod(QFile::encodeName(host + "/a.txt").constData(), 0640);
    }

    bool install() { return InstallerCase::installInProcess(payloadPath, host); }

    /// Runs recovery as the next installer would: an empty answer when it ended Ready.
    QString recover()
    {
        HostJournal journal(host, [](const QString &h) { PermissionPass::run(h); });
        const HostJournal::Started started = journal.start(0);
        return started == HostJournal::Started::Ready
                   ? QString()
                   : QStringLiteral("recovery refused: ") + journal.problem();
    }

    /// What is wrong with the disk after a recovery; empty when the host is one version,
    /// whole, and nothing of the run is left.
    QString verdict(const QMap<QString, QString> &old, const QMap<QString, QString> &newer)
    {
        const QMap<QString, QString> now = versionOf(host);
        if (now != old && now != newer)
            return QStringLiteral("neither version: against the old %1; against the new %2")
                .arg(differences(now, old), differences(now, newer));
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            if (name.startsWith(".kiplo-new.") || name.startsWith(".kfr-restore.") ||
                name == ".host.kiplo")
                return QStringLiteral("left over: ") + it.filePath();
        }
        return QString();
    }

    /// Lays out each state, recovers it and checks it; the number of states that failed.
    int failuresOver(const FsRecord &record, const std::vector<CrashPoint> &points,
                     const QMap<QString, QString> &old, const QMap<QString, QString> &newer,
                     const char *what)
    {
        int failures = 0;
        for (const CrashPoint &point : points) {
            QString why;
            if (!CrashStates::materialise(CrashStates::build(record, point), root, &why)) {
                ADD_FAILURE() << what << ", " << point.name().toStdString() << ": "
                              << why.toStdString();
                ++failures;
                continue;
            }
            QString wrong = recover();
            if (wrong.isEmpty())
                wrong = verdict(old, newer);
            if (wrong.isEmpty())
                continue;
            if (++failures <= 5)
                ADD_FAILURE() << what << ", " << point.name().toStdString() << ": "
                              << wrong.toStdString();
        }
        std::printf("crash states of %s: %zu, failures: %d\n", what, points.size(), failures);
        return failures;
    }

    /// The upgrade from the old host to the new one, step by step.
    FsRecord recordUpgrade()
    {
        writeOldHost();
        old = versionOf(host);
        FsRecord record;
        {
            CrashRecorder recorder(root);
            EXPECT_TRUE(install());
            record = recorder.take();
        }
        newer = versionOf(host);
        EXPECT_NE(newer, old);
        EXPECT_TRUE(record.gaps.isEmpty()) << record.gaps.join('\n').toStdString();
        return record;
    }

    QTemporaryDir tmp;
    QString payloadPath;
    QString root;
    QString host;
    QMap<QString, QString> old;
    QMap<QString, QString> newer;
    quint32 seed = quint32(fromEnvironment("KIPLO_CRASH_SEED", 1));
};

TEST_F(CrashState, APowerCutAnywhereInAnUpgradeIsRecoveredIntoTheOldOrTheNewVersion)
{
    TestSupport::LogCapture quiet;
    const FsRecord record = recordUpgrade();
    ASSERT_FALSE(HasFailure());
    const int count = fromEnvironment("KIPLO_CRASH_STATES", 48);
    EXPECT_EQ(
        failuresOver(record, CrashStates::plan(record, count, seed), old, newer, "an upgrade"), 0);
}

TEST_F(CrashState, APowerCutWhileAFailedUpgradeRollsBackIsRecoveredIntoTheOldVersion)
{
    TestSupport::LogCapture quiet;
    writeOldHost();
    old = versionOf(host);
    FsRecord record;
    {
        // The third rename of the run fails: the run puts the originals back itself.
        FaultInjector injector;
        injector.failAt(FaultInjector::Rename, 3, EIO);
        CrashRecorder recorder(root);
        EXPECT_FALSE(install());
        record = recorder.take();
        EXPECT_TRUE(injector.fired());
    }
    ASSERT_TRUE(record.gaps.isEmpty()) << record.gaps.join('\n').toStdString();
    // A failed run leaves the folders it made, empty, as it always has; a recovery after a
    // cut removes them. Either is the old version.
    const QMap<QString, QString> failed = versionOf(host);
    QDir(host).rmdir("newdir");
    ASSERT_TRUE(versionOf(host) == old) << differences(versionOf(host), old).toStdString();
    const int count = fromEnvironment("KIPLO_CRASH_RECOVERY_STATES", 24);
    EXPECT_EQ(failuresOver(record, CrashStates::plan(record, count, seed), old, failed,
                           "a failed upgrade's rollback"),
              0);
}

TEST_F(CrashState, APowerCutDuringARecoveryIsRecoveredByTheNextRun)
{
    TestSupport::LogCapture quiet;
    const FsRecord upgrade = recordUpgrade();
    ASSERT_FALSE(HasFailure());
    // Where the run is cut decides the recovery's work: before the journal says every write
    // is done, it puts the old version back; after, it finishes the new one.
    auto firstAfter = [&upgrade](size_t from, FsOp::Kind kind) {
        for (size_t i = from; i < upgrade.ops.size(); ++i) {
            if (upgrade.ops[i].kind == kind)
                return i;
        }
        return upgrade.ops.size();
    };
    const size_t firstFlush = firstAfter(0, FsOp::Syncfs);
    ASSERT_LT(firstFlush, upgrade.ops.size());
    const struct
    {
        const char *name;
        /// The run is killed after this many steps.
        size_t killedAt;
        bool toOld;
    } runs[] = {
        {"a recovery that puts the old version back", firstFlush, true},
        // Just past the record that says every write is done: the store is still full and
        // the permission pass not run.
        {"a recovery that finishes the new version", firstAfter(firstFlush, FsOp::Fsync) + 1,
         false},
    };
    const int count = fromEnvironment("KIPLO_CRASH_RECOVERY_STATES", 24);
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        QString why;
        ASSERT_TRUE(CrashStates::materialise(
            CrashStates::build(upgrade, {run.killedAt, CrashPoint::Everything, 0}), root, &why))
            << why.toStdString();
        FsRecord recovery;
        {
            CrashRecorder recorder(root);
            ASSERT_EQ(recover(), QString());
            recovery = recorder.take();
        }
        ASSERT_TRUE(recovery.gaps.isEmpty()) << recovery.gaps.join('\n').toStdString();
        ASSERT_TRUE(versionOf(host) == (run.toOld ? old : newer))
            << differences(versionOf(host), run.toOld ? old : newer).toStdString();
        EXPECT_EQ(
            failuresOver(recovery, CrashStates::plan(recovery, count, seed), old, newer, run.name),
            0);
    }
}

} // namespace
