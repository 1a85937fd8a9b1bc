// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer writing its files: install mode with backup, rollback and open permissions.
#include "support/InstallerCase.h"

#include <QTimeZone>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace InstallerCase;

namespace {

const QDateTime kPackagedTime(QDate(2011, 3, 4), QTime(5, 6, 7), QTimeZone::utc());

/// A payload whose root folder holds one file under a name that is not a
/// plain entry name; no packer makes one, a hostile hand does.
QByteArray hostilePayload(const QString &contentFile, const QString &name)
{
    NTreeNode root;
    root.info.is_dir = true;
    root.info.name = "pkg";
    auto *file = new NTreeNode;
    file->info.name = name;
    file->info.abs_path = contentFile;
    file->info.size = QFileInfo(contentFile).size();
    file->info.created = file->info.last_modified = file->info.last_read = kPackagedTime;
    EXPECT_TRUE(file->attach(root));
    QByteArray payload;
    QBuffer buffer(&payload);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    StreamFormat::apply(stream);
    EXPECT_TRUE(NTreeUtil::store_tree(root, stream));
    return payload;
}

TEST(Extraction, InstallModeOverwritesBacksUpAndOpensPermissions)
{
    Case c("extract-install");
    // Blanks and a quote: the permission change must take the folder as one path.
    const QString host = c.dir + "/my \"host\" folder";
    writeTree(host, {{"over.txt", "old"}, {"keep.txt", "not in the package"}, {"sub/", {}}});
    QFile::setPermissions(host + "/over.txt", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    c.recordInstallPath(host);

    const QString src = c.source(
        {{"over.txt", "new"}, {"new.txt", "added"}, {"sub/inner.txt", "inner"}, {"empty/", {}}});
    setModified(src + "/new.txt", kPackagedTime);
    c.installInstaller();
    c.writeDataBin(Package::of(installHeader("X", "7"), payloadOf(src)).bytes());

    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(host + "/over.txt"), "new");
    EXPECT_EQ(TestSupport::readFile(host + "/new.txt"), "added");
    EXPECT_EQ(TestSupport::readFile(host + "/sub/inner.txt"), "inner");
    EXPECT_EQ(TestSupport::readFile(host + "/keep.txt"), "not in the package");
    EXPECT_TRUE(QFileInfo(host + "/empty").isDir());
    EXPECT_EQ(QFileInfo(host + "/new.txt").lastModified().toUTC(), kPackagedTime);
    // Everything below the destination is open to everybody, the folder itself included.
    EXPECT_EQ(TestSupport::modeOf(host), 0777u);
    for (const QString &entry : snapshot(host).keys())
        EXPECT_EQ(TestSupport::modeOf(host + "/" + entry), 0777u) << entry.toStdString();

    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] needRestore:  true")) << r.describe();
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe extractFiles] dstDirPath: \"" + host + "\""));
    EXPECT_TRUE(r.hasDebug(" backupFile path: \"" + host + "/sub\""));
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Enter removeBackup()"));
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Enter restoreFiles()"));
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave execTheAuto(): No auto-executed file!"));
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()"));
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

TEST(Extraction, DestinationFolderIsCreatedWithItsParents)
{
    Case c("extract-new-destination");
    const QString host = c.dir + "/not/yet/there";
    c.recordInstallPath(host);
    c.installInstaller();
    c.writeDataBin(
        Package::of(installHeader("X", "1"), payloadOf(c.source({{"a.txt", "a"}}))).bytes());

    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(host + "/a.txt"), "a");
}

struct RollbackCase
{
    const char *name;
    /// Lays out the host folder before the run (and may add setup lines).
    std::function<void(Case &c, const QString &host)> arrange;
    std::vector<std::pair<QString, QByteArray>> package;
    /// The warning that names why nothing was installed.
    std::function<QString(const QString &host)> warning;
    /// The host is a small tmpfs inside the namespace: compare copies made there.
    bool hostOnSmallTmpfs;
};

// The export writes a folder's entries in descending name order, so the
// failing entry is named to come last, after files were added and overwritten.
const std::vector<RollbackCase> kRollbackCases = {
    {"file_where_the_package_has_a_folder",
     [](Case &, const QString &host) {
         writeTree(host, {{"x_old.txt", "old"}, {"a_dir", "a file, not a folder"}});
     },
     {{"y_new.txt", "new"}, {"x_old.txt", "new"}, {"a_dir/inner.txt", "inner"}},
     [](const QString &) { return QString("[Kiplo.exe extractFiles] Failed to export the tree!"); },
     false},
    {"folder_where_the_package_has_a_file",
     [](Case &, const QString &host) {
         writeTree(host, {{"x_old.txt", "old"}, {"a_dir/kept.txt", "kept"}});
     },
     {{"y_new.txt", "new"}, {"x_old.txt", "new"}, {"a_dir", "a file now"}},
     [](const QString &host) {
         return "[Kiplo.exe backupFiles] Failed to back up the file: \"" + host + "/a_dir\"";
     },
     false},
    // Found before the first write: the line says how much room is needed and free.
    {"disk_too_small",
     [](Case &c, const QString &host) {
         c.addSetup("mount -t tmpfs -o size=256k kiplo-small-host '" + host + "'\nprintf old > '" +
                    host + "/x_old.txt'\ncp -a '" + host + "' '" + c.dir + "/host-before'");
         c.addAfter("cp -a '" + host + "' '" + c.dir + "/host-after'");
     },
     {{"y_new.txt", "new"}, {"x_old.txt", "new"}, {"a_big.bin", QByteArray(1 << 20, 'x')}},
     [](const QString &host) {
         return "[Kiplo.exe extractFiles] Too little room in \"" + host + "\" bytes free:";
     },
     true},
    {"fifo_at_a_file_path",
     [](Case &, const QString &host) {
         writeTree(host, {{"x_old.txt", "old"}});
         ASSERT_EQ(::mkfifo(QFile::encodeName(host + "/pipe").constData(), 0644), 0);
     },
     {{"y_new.txt", "new"}, {"x_old.txt", "new"}, {"pipe", "data"}},
     [](const QString &host) {
         return "[Kiplo.exe backupFiles] Failed to back up the file: \"" + host + "/pipe\"";
     },
     false},
    {"symlink_at_a_file_path",
     [](Case &c, const QString &host) {
         writeTree(host, {{"x_old.txt", "old"}});
         TestSupport::writeFile(c.dir + "/outside.txt", "outside the host");
         ASSERT_TRUE(QFile::link(c.dir + "/outside.txt", host + "/link.txt"));
     },
     {{"y_new.txt", "new"}, {"x_old.txt", "new"}, {"link.txt", "through the link"}},
     [](const QString &host) {
         return "[Kiplo.exe backupFiles] Failed to back up the file: \"" + host + "/link.txt\"";
     },
     false},
};

class RollbackTest : public testing::TestWithParam<RollbackCase>
{
};

TEST_P(RollbackTest, FailedInstallLeavesTheHostAsItWas)
{
    const RollbackCase &param = GetParam();
    Case c(QStringLiteral("rollback-") + param.name);
    const QString host = c.host();
    QDir().mkpath(host);
    param.arrange(c, host);
    if (testing::Test::HasFatalFailure())
        return;
    c.recordInstallPath(host);
    const QMap<QString, QString> before = snapshot(host);
    c.installInstaller();
    c.writeDataBin(
        Package::of(installHeader("X", "1"), payloadOf(c.source(param.package))).bytes());

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 6) << r.describe();
    const QString warning = param.warning(host);
    EXPECT_TRUE(warning.endsWith(':') ? r.hasRecordStartingWith(" Warning: " + warning)
                                      : r.hasWarning(warning))
        << r.describe();
    if (param.hostOnSmallTmpfs) {
        ASSERT_TRUE(QFileInfo(c.dir + "/host-after").isDir()) << r.describe();
        EXPECT_EQ(snapshot(c.dir + "/host-after"), snapshot(c.dir + "/host-before"));
        EXPECT_EQ(TestSupport::readFile(c.dir + "/host-after/x_old.txt"), "old");
    } else {
        EXPECT_EQ(snapshot(host), before) << r.describe();
    }
    EXPECT_FALSE(QFile::exists(host + "/y_new.txt"));
    if (QFile::exists(c.dir + "/outside.txt")) {
        EXPECT_EQ(TestSupport::readFile(c.dir + "/outside.txt"), "outside the host");
    }
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Leave extractFiles()"));
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()"));
    // The backups went with the store.
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Rollback, RollbackTest, testing::ValuesIn(kRollbackCases),
                         [](const testing::TestParamInfo<RollbackCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Extraction, NameLeavingTheDestinationIsRefused)
{
    for (const bool installMode : {true, false}) {
        SCOPED_TRACE(installMode ? "install mode" : "temporary mode");
        Case c(installMode ? "extract-escape-install" : "extract-escape-temp");
        writeTree(c.host(), {{"x_old.txt", "old"}});
        c.recordInstallPath(c.host());
        const QMap<QString, QString> before = snapshot(c.host());
        TestSupport::writeFile(c.dir + "/content", "escaped");
        const QByteArray payload = hostilePayload(c.dir + "/content", "../escape.txt");
        c.installInstaller();
        c.writeDataBin(
            Package::of(installMode ? installHeader("X", "1") : tempHeader("run.sh"), payload)
                .bytes());

        const Result r = c.run();
        EXPECT_EQ(r.exitCode, 6) << r.describe();
        EXPECT_FALSE(QFile::exists(c.dir + "/escape.txt"));
        EXPECT_EQ(snapshot(c.host()), before);
        // In temporary mode the name would have pointed into /tmp itself.
        EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
    }
}

/// The payload of a root folder holding `count` empty folders and one file,
/// written straight from the format: importing so wide a folder would take
/// the test far longer than the installer.
QByteArray wideFolderPayload(int count)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    StreamFormat::apply(out);
    const auto record = [&out](bool parent, bool prev, bool next, bool child, bool isDir,
                               const QString &name, qint64 size) {
        for (const bool present : {parent, prev, next, child})
            out << (present ? "x" : static_cast<const char *>(nullptr));
        out << isDir << name << kPackagedTime << kPackagedTime << kPackagedTime << size;
    };
    record(false, false, false, true, true, "pkg", 0);
    for (int i = 0; i < count; ++i)
        record(true, i > 0, true, false, true, QString("d%1").arg(i, 6, 10, QChar('0')), 0);
    record(true, true, false, false, false, "last.txt", 4);
    payload += "last";
    return payload;
}

TEST(Extraction, BackupWalksAVeryWideFolderOnASmallStack)
{
    Case c("extract-wide-folder");
    constexpr int kEntries = 20000;
    // So many folders are made and removed fastest in memory; what the test
    // needs of them is copied out before the namespace ends.
    QDir().mkpath(c.host());
    c.addSetup("mount -t tmpfs kiplo-wide-host '" + c.host() + "'");
    c.addAfter("cp '" + c.host() + "/last.txt' '" + c.kept() + "/' || true\n" + "ls '" + c.host() +
               "' | wc -l > '" + c.kept() + "/count.txt'");
    c.recordInstallPath(c.host());
    c.installInstaller();
    c.writeDataBin(Package::of(installHeader("X", "1"), wideFolderPayload(kEntries)).bytes());
    // One stack frame per sibling would need far more than this.
    c.setRun("( ulimit -s 512 && exec \"$KCASE/app/Kiplo\" ) </dev/null >\"$KCASE/stdout.txt\" "
             "2>\"$KCASE/stderr.txt\"; rc=$?");

    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe().substr(0, 4000);
    EXPECT_EQ(TestSupport::readFile(c.kept() + "/last.txt"), "last");
    EXPECT_EQ(TestSupport::readFile(c.kept() + "/count.txt").trimmed().toInt(), kEntries + 1);
    EXPECT_EQ(r.log.count(" Debug: [Kiplo.exe] Enter backupFiles() "), kEntries + 2);
    EXPECT_EQ(r.log.count(" Debug: [Kiplo.exe] Leave backupFiles() "), kEntries + 2);
}

} // namespace

// The originals of an upgrade stay beside the host, linked: a temporary folder with room for
// the unpacked payload alone is enough, however large the files it replaces.
TEST(Extraction, AnUpgradeNeedsNoRoomForItsOriginalsInTheTemporaryFolder)
{
    Case c("extract-upgrade-small-tmp");
    const QByteArray oldBig = TestSupport::randomBytes(3 << 20, 5);
    writeTree(c.host(), {{"big.bin", oldBig}, {"small.txt", "old small"}});
    const QByteArray newBig = TestSupport::randomBytes(1 << 20, 6);
    c.recordInstallPath(c.host());
    c.installInstaller();
    c.writeDataBin(
        Package::of(installHeader("X", "1"),
                    payloadOf(c.source({{"big.bin", newBig}, {"small.txt", "new small"}})))
            .bytes());
    // Room for the 1 MiB payload and the log, not for a copy of the 3 MiB file it replaces.
    c.addSetup("mount -t tmpfs -o size=2m kiplo-small-tmp /tmp");
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.host() + "/big.bin"), newBig);
    EXPECT_EQ(TestSupport::readFile(c.host() + "/small.txt"), "new small");
    EXPECT_FALSE(QFileInfo::exists(c.dir + "/.host.kiplo"));
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

namespace {

/// A package whose stream is damaged in its very last byte (the check value that
/// ends it) under a checksum that matches. `padding` bytes after the payload's
/// contents, which no reader asks for, let every file be written before the
/// damage shows.
QByteArray brokenAtItsEnd(const Header &header, const QByteArray &payload, int padding)
{
    Package package = Package::of(header, payload + QByteArray(padding, '\0'));
    package.block[package.block.size() - 1] =
        static_cast<char>(package.block[package.block.size() - 1] ^ 1);
    package.dataCheckSum = static_cast<qint64>(byteSum(package.block));
    return package.bytes();
}

struct LateFailureCase
{
    const char *name;
    bool installMode;
    /// Bytes after the contents, with the stream's last byte damaged; -1 for a sound package.
    int padding;
    /// Options given to the installer; empty for none.
    const char *arguments;
    /// The warning that shows how far the writing got; null when nothing may be written.
    const char *extractionWarning;
    /// Shell run in the case's namespace before the installer.
    const char *setup;
};

const char *const kTakenBack = "[Kiplo.exe extractFiles] The payload turned out damaged after "
                               "its files were written; they are taken back";
const char *const kExportFailed = "[Kiplo.exe extractFiles] Failed to export the tree!";

const LateFailureCase kLateFailureCases[] = {
    // The last file's end never comes: the write fails, as on a full disk.
    {"upgrade_short_of_its_last_bytes", true, 0, "", kExportFailed, ""},
    {"upgrade_whole_then_damaged", true, 512 * 1024, "", kTakenBack, ""},
    {"temporary_folder_short_of_its_last_bytes", false, 0, "", kExportFailed, ""},
    {"temporary_folder_whole_then_damaged", false, 512 * 1024, "", kTakenBack, ""},
    // The user keeps that folder, so nothing is written there before the stream is known whole.
    {"folder_given_by_target", false, 512 * 1024, "--target \"$KCASE/out\"", nullptr, ""},
    // A sound package whose payload outgrows the temporary folder while the host is
    // written: room for the first 256 KiB the inflation writes, not for the rest.
    {"upgrade_with_a_full_temporary_folder", true, -1, "", kExportFailed,
     "mount -o remount,size=400k /tmp"},
};

class LateFailureTest : public testing::TestWithParam<LateFailureCase>
{
};

TEST_P(LateFailureTest, NothingOfThePayloadStays)
{
    const LateFailureCase &param = GetParam();
    Case c(QStringLiteral("late-failure-") + param.name);
    const QString host = c.host();
    writeTree(host, {{"over.txt", "old"}, {"keep.txt", "not in the package"}, {"sub/", {}}});
    setModified(host + "/over.txt", kPackagedTime);
    c.recordInstallPath(host);
    const QMap<QString, QString> before = snapshot(host);
    // Written in descending name order: the large file last, after the others.
    const QString src = c.source({{"run.sh", c.argvScript()},
                                  {"over.txt", "new"},
                                  {"new.txt", "added"},
                                  {"sub/inner.txt", "inner"},
                                  {"a_large.bin", TestSupport::randomBytes(600 * 1024, 3)}});
    c.installInstaller();
    const Header header = param.installMode ? installHeader("X", "1") : tempHeader("run.sh");
    c.writeDataBin(param.padding < 0 ? Package::of(header, payloadOf(src)).bytes()
                                     : brokenAtItsEnd(header, payloadOf(src), param.padding));
    if (*param.setup)
        c.addSetup(QString::fromLatin1(param.setup));
    if (*param.arguments)
        c.setRun("\"$KCASE/app/Kiplo\" " + QString::fromLatin1(param.arguments) +
                 " </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"; rc=$?");

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 4) << r.describe();
    EXPECT_TRUE(r.hasWarning("[Kiplo.exe detachData] Failed to uncompress the data!"))
        << r.describe();
    EXPECT_TRUE(r.standardError.contains("stage 4 of 7")) << r.describe();
    if (param.extractionWarning)
        EXPECT_TRUE(r.hasWarning(param.extractionWarning)) << r.describe();
    else
        EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Enter extractFiles()")) << r.describe();
    // The host as it was, times included; the program never ran.
    EXPECT_EQ(snapshot(host), before) << r.describe();
    EXPECT_EQ(QFileInfo(host + "/over.txt").lastModified().toUTC(), kPackagedTime);
    EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
    const QDir out(c.dir + "/out");
    EXPECT_TRUE(!out.exists() || out.isEmpty()) << r.describe();
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()")) << r.describe();
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(LateFailure, LateFailureTest, testing::ValuesIn(kLateFailureCases),
                         [](const testing::TestParamInfo<LateFailureCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
