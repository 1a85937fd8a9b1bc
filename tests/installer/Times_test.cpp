// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Times and hard links from kiplo-pack to the disk: files to the millisecond, folders and links
// with theirs, one file under two names, in every way a package is written out.
#include "support/InstallerCase.h"

#include "PackageDigest.h"
#include "PackageFile.h"
#include "PackageTrailer.h"
#include "SymLink.h"
#include "TrailerHardLinks.h"
#include "TrailerLinkTimes.h"

#include <QDirIterator>

#include <fcntl.h>
#include <sys/stat.h>

using namespace InstallerCase;

namespace {

int runPacker(const QStringList &arguments, QString *err = nullptr)
{
    QProcess packer;
    packer.start(packerPath(), QStringList{arguments.first(), "--quiet"} + arguments.mid(1));
    if (!packer.waitForFinished(120000))
        return -1;
    if (err)
        *err = QString::fromUtf8(packer.readAllStandardError());
    return packer.exitCode();
}

// Access times in the future: the kernel's relatime then leaves them alone when the files
// and folders are read, so that what was packed can be compared with what came back.
const qint64 kAccessed = 4102444800123; // 2100-01-01T00:00:00.123Z

void setTimes(const QString &path, qint64 modifiedMs)
{
    const struct timespec times[2] = {
        {time_t(kAccessed / 1000), long(kAccessed % 1000) * 1000000},
        {time_t(modifiedMs / 1000), long(modifiedMs % 1000) * 1000000}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

/// Files with times that are not whole seconds, folders two deep with times of their own, a
/// link with its times, and one file under two names in two folders.
QString timedTree(const Case &c)
{
    const QString root = c.source({{"bin/tool", "#!/bin/sh\necho tool\n"},
                                   {"top.txt", "top"},
                                   {"sub/deep/file.bin", "deep"},
                                   {"same/first", "one file, two names"}});
    EXPECT_EQ(::link(QFile::encodeName(root + "/same/first").constData(),
                     QFile::encodeName(root + "/sub/second").constData()),
              0);
    EXPECT_TRUE(SymLink::create("deep/file.bin", root + "/sub/link"));
    setTimes(root + "/bin/tool", 1234567890001);
    setTimes(root + "/top.txt", 1300000000999);
    setTimes(root + "/sub/deep/file.bin", 1400000000500);
    setTimes(root + "/same/first", 1500000000250);
    setTimes(root + "/sub/link", 1600000000750);
    // Folders last, deepest first: their contents are made.
    setTimes(root + "/sub/deep", 1100000000111);
    setTimes(root + "/sub", 1200000000222);
    setTimes(root + "/same", 1250000000333);
    setTimes(root + "/bin", 1260000000444);
    return root;
}

QMap<QString, QString> entriesBelow(const QString &root, const QStringList &skipped);

qint64 msecs(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

/// Every entry below `root` (the root left out, and `skipped` too), one a line: kind, times to
/// the millisecond, content or target, and which entries are one file.
std::string timesBelow(const QString &root, const QStringList &skipped = {})
{
    QString lines;
    for (const auto &[path, text] : entriesBelow(root, skipped).asKeyValueRange())
        lines += path + ": " + text + "\n";
    return lines.toStdString();
}

QMap<QString, QString> entriesBelow(const QString &root, const QStringList &skipped)
{
    QMap<QString, QString> result;
    QMap<quint64, QString> firstNames;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The first name of a file is the first in name order, whatever order the walk took.
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        const QString relative = QDir(root).relativeFilePath(path);
        if (skipped.contains(relative) || skipped.contains(relative.section('/', 0, 0)))
            continue;
        struct stat st = {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QString text =
            QStringLiteral("mtime %1 atime %2 ").arg(msecs(st.st_mtim)).arg(msecs(st.st_atim));
        if (S_ISLNK(st.st_mode)) {
            text += "link " + QString::fromUtf8(SymLink::target(path).value_or(""));
        } else if (S_ISDIR(st.st_mode)) {
            text += "dir";
        } else {
            text += "file " + QString::fromUtf8(TestSupport::readFile(path));
            if (st.st_nlink > 1) {
                const QString first = firstNames.value(st.st_ino);
                if (first.isEmpty())
                    firstNames.insert(st.st_ino, relative);
                else
                    text += " same as " + first;
                text += QStringLiteral(" names %1").arg(st.st_nlink);
            }
        }
        result.insert(relative, text);
    }
    return result;
}

void runInto(Case &c, const QString &folder)
{
    c.setRun("\"$KCASE/app/Kiplo\" --noexec --target \"" + folder +
             "\" </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"; rc=$?");
}

QStringList tempPackage(const QString &out, const QString &source)
{
    return {"create", "--mode", "temp", "--exec", "bin/tool", "-o", out, source};
}

TEST(Times, TemporaryModeAndExtractGiveBackEveryTimeAndTheHardLink)
{
    Case c("times-temp");
    const QString src = timedTree(c);
    QString err;
    ASSERT_EQ(runPacker(tempPackage(c.app() + "/data.bin", src), &err), 0) << err.toStdString();
    const std::string packed = timesBelow(src);
    ASSERT_NE(packed.find("sub/second: mtime 1500000000250 atime 4102444800123 file one file, two "
                          "names same as same/first names 2\n"),
              std::string::npos)
        << packed;

    c.installInstaller();
    runInto(c, "$KCASE/out");
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(timesBelow(c.dir + "/out"), packed);

    ASSERT_EQ(runPacker({"extract", c.app() + "/data.bin", c.dir + "/extracted"}, &err), 0)
        << err.toStdString();
    EXPECT_EQ(timesBelow(c.dir + "/extracted"), packed);
}

TEST(Times, AnUpgradeGivesBackEveryTimeAndTheHardLinkThroughTheJournal)
{
    Case c("times-install");
    // Both names of the file, and a folder of the package, are there already.
    writeTree(c.host(), {{"same/first", "old first"}, {"sub/second", "old second"}});
    c.hostVersion("Oxa", "119", "Contents/OxaSysConfiguration.xml");
    c.recordInstallPath(c.host());
    const QString src = timedTree(c);
    QString err;
    ASSERT_EQ(runPacker({"create", "--mode", "install", "--version-name", "Oxa", "--version-number",
                         "120", "--config", "Contents/OxaSysConfiguration.xml", "-o",
                         c.app() + "/data.bin", src},
                        &err),
              0)
        << err.toStdString();
    c.installInstaller();
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(timesBelow(c.host(), {"Contents"}), timesBelow(src));
    // Nothing of the journal's is left beside the new files.
    for (const char *folder : {"/same", "/sub"}) {
        for (const QString &name : QDir(c.host() + folder).entryList(QDir::Hidden | QDir::Files))
            EXPECT_FALSE(name.startsWith(".kiplo-new.")) << name.toStdString();
    }
}

/// The package at `path` with its trailer changed by `change`, resealed.
QByteArray withTrailer(const QString &path, const std::function<void(PackageTrailer &)> &change)
{
    PackageFile file;
    EXPECT_TRUE(file.open(path) && file.map() && file.hasMarker());
    const QByteArray package(file.fromMarker(), file.packageSize());
    std::optional<PackageTrailer> t = PackageTrailer::parse(
        file.fromMarker() + file.packageSize(), file.sizeFromMarker() - file.packageSize());
    EXPECT_TRUE(t.has_value());
    change(*t);
    t->digest = PackageDigest::of(package.constData(), package.size(), *t);
    return package + t->serialize();
}

// A package from before the hard links and the links' times installs as it always did: copies,
// links with the time of their making; and the new sections cost an older reader nothing, since
// the bytes before them are those of the package without them.
TEST(Times, PackagesWithoutTheNewSectionsInstallCopies)
{
    Case c("times-older-package");
    const QString src = timedTree(c);
    const QString full = c.dir + "/full.bin";
    QString err;
    ASSERT_EQ(runPacker(tempPackage(full, src), &err), 0) << err.toStdString();
    c.installInstaller();
    c.writeDataBin(withTrailer(full, [](PackageTrailer &t) {
        TrailerHardLinks::write(t, {});
        TrailerLinkTimes::write(t, {});
    }));
    runInto(c, "$KCASE/older");
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const QMap<QString, QString> packed = entriesBelow(src, {});
    QMap<QString, QString> installed = entriesBelow(c.dir + "/older", {});
    EXPECT_EQ(installed.value("same/first").toStdString(),
              QString(packed.value("same/first")).remove(" names 2").toStdString());
    EXPECT_EQ(
        installed.value("sub/second").toStdString(),
        QString(packed.value("sub/second")).remove(" same as same/first names 2").toStdString());
    EXPECT_NE(installed.value("sub/link").toStdString(), packed.value("sub/link").toStdString());
    for (const QString &path : {"sub/second", "same/first", "sub/link"}) {
        installed.remove(path);
    }
    QMap<QString, QString> rest = packed;
    for (const QString &path : {"sub/second", "same/first", "sub/link"}) {
        rest.remove(path);
    }
    EXPECT_EQ(QStringList(installed.values()).join('\n').toStdString(),
              QStringList(rest.values()).join('\n').toStdString());
    EXPECT_EQ(installed.keys(), rest.keys());

    // A new package cut at the end of its block is an old one, and installs the same way.
    PackageFile file;
    ASSERT_TRUE(file.open(full) && file.map() && file.hasMarker());
    c.writeDataBin(QByteArray(file.fromMarker(), file.packageSize()));
    runInto(c, "$KCASE/cut");
    ASSERT_EQ(c.run().exitCode, 0);
    EXPECT_EQ(entriesBelow(c.dir + "/cut", {}).value("sub/second").toStdString(),
              entriesBelow(c.dir + "/older", {}).value("sub/second").toStdString());
}

} // namespace
