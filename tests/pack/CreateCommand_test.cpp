// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// kiplo-pack create: the --exec path, the times stored, reproducible packages, what the scan
// reports.
#include "NTreeUtil.h"
#include "PackTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <sys/stat.h>

using namespace PackTest;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

/// The tree a package carries, read back with the library's own reader.
std::unique_ptr<NTreeNode> packagedTree(const QString &package)
{
    // The buffer has to outlive the stream reading from it, and it is used again to cut out the
    // compressed payload.
    const QByteArray bytes = readFile(package);
    QDataStream in(bytes);
    StreamFormat::apply(in);
    ExHeader header;
    in >> header;
    // The payload begins where the header ended, at the stream's current position, and runs for
    // dataLength bytes.
    const QByteArray payload = qUncompress(bytes.mid(in.device()->pos(), header.dataLength));
    QDataStream tree(payload);
    // Stream settings belong to one stream, so the second one needs them as well.
    StreamFormat::apply(tree);
    // The caller owns the tree, and with it every record that records() points to. The result may
    // be null, which callers check before use.
    return std::unique_ptr<NTreeNode>(NTreeUtil::build_tree(tree));
}

// Collects the root's record and those of everything below it, going through first_child and next
// with a stack instead of recursion. The pointers lead into the tree and are valid only as long as
// it lives.
std::vector<const KFileInfo *> records(const NTreeNode &root)
{
    std::vector<const KFileInfo *> result;
    std::vector<const NTreeNode *> pending{&root};
    while (!pending.empty()) {
        const NTreeNode *node = pending.back();
        pending.pop_back();
        result.push_back(&node->info);
        // The sibling is pushed before the child, so the child is popped first: a root holding a
        // and c, with b inside a, gives root, a, b, c. The root's own next is not followed, which
        // keeps the walk inside this tree.
        if (node != &root && node->next)
            pending.push_back(node->next);
        if (node->first_child)
            pending.push_back(node->first_child);
    }
    return result;
}

// Reads the header alone; the payload is neither unpacked nor checked, so the tests run verify
// separately.
QString autoExecFileOf(const QString &package)
{
    const QByteArray bytes = readFile(package);
    QDataStream in(bytes);
    StreamFormat::apply(in);
    ExHeader header;
    in >> header;
    return header.autoExecFile;
}

QDateTime accessTime(const QString &path)
{
    struct stat st;
    // A failed stat gives an invalid time, which equals none of the times the tests set.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QDateTime();
    // QDateTime counts in milliseconds, so the nanoseconds are cut down: 5 s and 1,999,999 ns
    // become 5001 ms. UTC matches the times the tests compare with.
    return QDateTime::fromMSecsSinceEpoch(
        qint64(st.st_atim.tv_sec) * 1000 + st.st_atim.tv_nsec / 1000000, Qt::UTC);
}

// An environment holding this one variable. The value stays text so that malformed ones such as
// "1.5" can be handed to the packer too.
QProcessEnvironment epoch(const QString &value)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SOURCE_DATE_EPOCH"), value);
    return environment;
}

// Builds a small tree with known times and the arguments to pack it. The tree has five entries
// counting the source folder: run.sh, sub, sub/x.sh and sub/empty are the other four.
class CreateCommandTest : public PackFixture
{
protected:
    /// run.sh, sub/x.sh and an empty folder, modified in 2020 and read in `accessed`.
    void makeTree(const QDateTime &accessed)
    {
        // File systems stamp with a coarse clock, a little behind the precise one.
        m_madeAt = QDateTime::currentDateTimeUtc().addSecs(-2);
        // This also makes sub, which must exist before sub/x.sh is written.
        ASSERT_TRUE(QDir().mkpath(m_src + QStringLiteral("/sub/empty")));
        for (const QString &file : m_files)
            ASSERT_TRUE(writeFile(m_src + QLatin1Char('/') + file, "#!/bin/sh\nexit 0\n"));
        // Comes last, since creating the files and folders stamps them with the current time.
        setAllTimes(accessed);
    }

    // Puts both times of every entry back to known values, so a test can call it again after reads
    // have moved the access times. Files come first, then folders from the inside out, and the
    // empty name is the source folder itself. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void setAllTimes(const QDateTime &accessed)
    {
        for (const QString &entry :
             m_files + QStringList{QStringLiteral("sub/empty"), QStringLiteral("sub"), QString()})
            ASSERT_TRUE(setTimes(m_src + QLatin1Char('/') + entry, modified(), accessed));
    }

    /// Reads every file whole, as a build or a checksum run would between two packings.
    void readAllFiles()
    {
        // The check for content makes sure bytes were really read, as a file that failed to open
        // would not have its access time moved.
        for (const QString &file : m_files)
            ASSERT_FALSE(readFile(m_src + QLatin1Char('/') + file).isEmpty());
    }

    // Extra options go in front of the source, which stays the last argument. An option that takes
    // a value needs it as the next entry of `more`. Unlike the names in m_files, `out` is used as
    // given, so callers pass a full path.
    QStringList tempArgs(const QString &out, const QStringList &more = QStringList()) const
    {
        return QStringList{QStringLiteral("create"),
                           QStringLiteral("--mode"),
                           QStringLiteral("temp"),
                           QStringLiteral("--exec"),
                           QStringLiteral("run.sh"),
                           QStringLiteral("-o"),
                           out} +
               more + QStringList{m_src};
    }

    // Lies between the latest times used by the tests: a limit in 2001 lowers it, one in 2095 does
    // not.
    static QDateTime modified() { return utc(2020, 1, 1, 0, 0, 0); }
    static QDateTime farFuture() { return utc(2090, 1, 1, 0, 0, 0); }

    // Lower bound for the creation times in a package, which a test cannot set on disk. makeTree()
    // fills it in before creating anything.
    QDateTime m_madeAt;
    // Names below m_src. Files a test adds on its own are not in here, so setAllTimes() and
    // readAllFiles() pass them by.
    const QStringList m_files{QStringLiteral("run.sh"), QStringLiteral("sub/x.sh")};
};

TEST_F(CreateCommandTest, ExecPathsWithLeadingDotsNameTheSameFile)
{
    makeTree(farFuture());
    struct Case
    {
        const char *name;
        QString exec;
        int exitCode;
        QString stored; ///< the header's auto-executable file, on success
        const char *message;
    };
    // Leading "./" parts, repeated slashes included, must vanish from the stored name. Exit code 1
    // stands for a path that is malformed in itself, 2 for a well-formed one that the source does
    // not hold. The messages quote the path after the leading part is gone, as in "../run.sh" for
    // "./../run.sh", while "./" alone is quoted whole.
    const std::vector<Case> cases = {
        {"plain name", QStringLiteral("run.sh"), 0, QStringLiteral("run.sh"), ""},
        {"dot slash", QStringLiteral("./run.sh"), 0, QStringLiteral("run.sh"), ""},
        {"dot slash into a folder", QStringLiteral("./sub/x.sh"), 0, QStringLiteral("sub/x.sh"),
         ""},
        {"repeated dot slashes", QStringLiteral(".//././sub/x.sh"), 0, QStringLiteral("sub/x.sh"),
         ""},
        {"dot slash alone", QStringLiteral("./"), 1, QString(),
         "the auto-executable path \"./\" is not a relative path of plain names"},
        {"dot in the middle", QStringLiteral("sub/./x.sh"), 1, QString(),
         "is not a relative path of plain names"},
        {"dot slash then parent", QStringLiteral("./../run.sh"), 1, QString(),
         "the auto-executable path \"../run.sh\" is not a relative path of plain names"},
        {"absolute", QStringLiteral("/run.sh"), 1, QString(),
         "is not a relative path of plain names"},
        {"dot slash to a missing file", QStringLiteral("./missing.sh"), 2, QString(),
         "the --exec file \"missing.sh\" is not a file in it"},
    };
    const QString out = path(QStringLiteral("p.bin"));
    for (const Case &c : cases) {
        // Without this, a package from the previous case could pass for the output of this one, or
        // make a refused case look as if it had written something.
        QFile::remove(out);
        const Result r =
            runPack({QStringLiteral("create"), QStringLiteral("--mode"), QStringLiteral("temp"),
                     QStringLiteral("--exec"), c.exec, QStringLiteral("-o"), out, m_src});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << describe(r);
        if (c.exitCode == 0) {
            EXPECT_EQ(autoExecFileOf(out), c.stored) << c.name;
            // The stored name alone does not show that it leads to a file in the package, so the
            // whole package is verified too.
            EXPECT_EQ(runPack({QStringLiteral("verify"), out}).exitCode, 0) << c.name;
        } else {
            // Only part of the message is compared, since some cases give just its common ending.
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("kiplo-pack: ")) &&
                        r.err.contains(QString::fromUtf8(c.message)))
                << c.name << "\n"
                << describe(r);
            EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
        }
    }

    // A single file as the source: the package's only file is named as given.
    ASSERT_TRUE(writeFile(path(QStringLiteral("setup.sh")), "#!/bin/sh\n"));
    const Result r =
        runPack({QStringLiteral("create"), QStringLiteral("--mode"), QStringLiteral("temp"),
                 QStringLiteral("--exec"), QStringLiteral("./setup.sh"), QStringLiteral("-o"),
                 path(QStringLiteral("one.bin")), path(QStringLiteral("setup.sh"))});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(autoExecFileOf(path(QStringLiteral("one.bin"))), QStringLiteral("setup.sh"));
}

// Every time of every record: the latest time caps all three, the option wins over the
// environment, and a bad value stops before anything is written.
TEST_F(CreateCommandTest, LatestTimeOptionsAndEnvironment)
{
    // Access times in the future stay where they are while the files are packed.
    makeTree(farFuture());
    // This is 1,000,000,000 seconds after the start of 1970, the count most cases below use.
    const QDateTime t2001 = utc(2001, 9, 9, 1, 46, 40);
    struct Case
    {
        const char *name;
        // Handed to tempArgs() as they are, each value following its option.
        QStringList options;
        QString sourceDateEpoch; ///< null: not set
        int exitCode;
        QDateTime latest; ///< invalid: times as found on disk
        // Set for --no-atime: the record's read time must then equal its modification time, after
        // any limit has been applied.
        bool accessAsModified;
        const char *message;
    };
    const QString mtime = QStringLiteral("--mtime");
    const QString noAtime = QStringLiteral("--no-atime");
    // Some of the values worked out: 03:46:40 at +02:00 is 01:46:40 UTC; 2,000,000 seconds are 23
    // days and 12,800 seconds, so 24 January 1970, 03:33:20; 253402300800 is the first second of
    // the year 10000, one past the last accepted. The variable takes bare digits only, so "@100"
    // is refused there although --mtime accepts the at sign.
    const std::vector<Case> cases = {
        {"no option", {}, QString(), 0, QDateTime(), false, ""},
        {"seconds", {mtime, QStringLiteral("1000000000")}, QString(), 0, t2001, false, ""},
        {"at seconds", {mtime, QStringLiteral("@1000000000")}, QString(), 0, t2001, false, ""},
        {"ISO 8601 UTC",
         {mtime, QStringLiteral("2001-09-09T01:46:40Z")},
         QString(),
         0,
         t2001,
         false,
         ""},
        {"ISO 8601 with an offset",
         {mtime, QStringLiteral("2001-09-09T03:46:40+02:00")},
         QString(),
         0,
         t2001,
         false,
         ""},
        {"ISO 8601 without an offset is UTC",
         {mtime, QStringLiteral("2001-09-09T01:46:40")},
         QString(),
         0,
         t2001,
         false,
         ""},
        {"ISO 8601 date",
         {mtime, QStringLiteral("2001-09-09")},
         QString(),
         0,
         utc(2001, 9, 9, 0, 0, 0),
         false,
         ""},
        {"later than every time changes none",
         {mtime, QStringLiteral("2095-01-01T00:00:00Z")},
         QString(),
         0,
         QDateTime(),
         false,
         ""},
        {"environment", {}, QStringLiteral("1000000000"), 0, t2001, false, ""},
        {"empty environment is unset", {}, QStringLiteral(""), 0, QDateTime(), false, ""},
        {"option wins over environment",
         {mtime, QStringLiteral("@2000000")},
         QStringLiteral("1000000000"),
         0,
         utc(1970, 1, 24, 3, 33, 20),
         false,
         ""},
        {"option wins over a bad environment",
         {mtime, QStringLiteral("1000000000")},
         QStringLiteral("yesterday"),
         0,
         t2001,
         false,
         ""},
        {"no access time", {noAtime}, QString(), 0, QDateTime(), true, ""},
        {"no access time and a latest time",
         {noAtime, mtime, QStringLiteral("1000000000")},
         QString(),
         0,
         t2001,
         true,
         ""},
        {"word",
         {mtime, QStringLiteral("yesterday")},
         QString(),
         1,
         QDateTime(),
         false,
         "--mtime \"yesterday\" is not a time"},
        {"negative seconds",
         {mtime, QStringLiteral("@-5")},
         QString(),
         1,
         QDateTime(),
         false,
         "--mtime \"@-5\" is not a time"},
        {"before 1970",
         {mtime, QStringLiteral("1969-12-31T23:59:59Z")},
         QString(),
         1,
         QDateTime(),
         false,
         "is not a time"},
        {"beyond year 9999",
         {mtime, QStringLiteral("253402300800")},
         QString(),
         1,
         QDateTime(),
         false,
         "is not a time"},
        {"empty", {mtime, QString()}, QString(), 1, QDateTime(), false, "is not a time"},
        {"fractional environment",
         {},
         QStringLiteral("1.5"),
         1,
         QDateTime(),
         false,
         "SOURCE_DATE_EPOCH \"1.5\" is not a count of seconds"},
        {"environment with an at sign",
         {},
         QStringLiteral("@100"),
         1,
         QDateTime(),
         false,
         "SOURCE_DATE_EPOCH \"@100\" is not a count of seconds"},
    };
    const QString out = path(QStringLiteral("p.bin"));
    for (const Case &c : cases) {
        QFile::remove(out);
        // The timeout and the empty list are spelled out only to reach the environment parameter.
        // The test is for null, not for empty, because a variable that is set to nothing is a case
        // of its own and must reach the packer.
        const Result r =
            runPack(tempArgs(out, c.options), 60000, QStringList(),
                    c.sourceDateEpoch.isNull() ? QProcessEnvironment() : epoch(c.sourceDateEpoch));
        // Stops the test on a mismatch, as the lines below read the package or count on its
        // absence.
        ASSERT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << describe(r);
        if (c.exitCode != 0) {
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("kiplo-pack: ")) &&
                        r.err.contains(QString::fromUtf8(c.message)))
                << c.name << "\n"
                << describe(r);
            EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
            continue;
        }
        // Must stay alive through the loop over infos, whose pointers lead into it.
        const std::unique_ptr<NTreeNode> root = packagedTree(out);
        ASSERT_TRUE(root) << c.name;
        const std::vector<const KFileInfo *> infos = records(*root);
        // The source folder and the four entries makeTree() puts in it. A missing record would
        // otherwise go unnoticed, since the loop only checks those it finds.
        ASSERT_EQ(infos.size(), 5u) << c.name;
        for (const KFileInfo *info : infos) {
            // The limit can stand in for the capped time because each valid `latest` in the table
            // is before 2020. The case with a limit in 2095 changes nothing and therefore leaves
            // `latest` invalid.
            const QDateTime modifiedNow = c.latest.isValid() ? c.latest : modified();
            // --no-atime is looked at first: alone it gives 2020, together with the 2001 limit it
            // gives 2001. Without it the read time is the limit if there is one, else the 2090 set
            // on disk.
            const QDateTime readNow = c.accessAsModified   ? modifiedNow
                                      : c.latest.isValid() ? c.latest
                                                           : farFuture();
            EXPECT_EQ(info->last_modified, modifiedNow)
                << c.name << " " << info->name.toStdString();
            EXPECT_EQ(info->last_read, readNow) << c.name << " " << info->name.toStdString();
            // The creation time is the birth or the last status change: moments ago.
            if (c.latest.isValid())
                EXPECT_EQ(info->created, c.latest) << c.name;
            else
                EXPECT_GE(info->created, m_madeAt) << c.name;
        }
    }
}

// Reading the files moves their access times; a checkout packed twice must not differ.
TEST_F(CreateCommandTest, ReadsBetweenTwoPackingsChangeNothingWithoutAccessTimes)
{
    // Access times no later than the modification times move on the next read (relatime).
    makeTree(modified());
    const QString probe = m_src + QStringLiteral("/run.sh");
    readAllFiles();
    // With access times that never move, the last variant could not produce two different
    // packages, so the test would fail for a reason outside the packer.
    if (accessTime(probe) == modified())
        GTEST_SKIP() << "reading does not move access times on this file system (noatime)";

    struct Variant
    {
        const char *name;
        QStringList options;
        QString sourceDateEpoch;
        // Whether the two packages must match byte for byte.
        bool identical;
    };
    // The last variant is the counterpart of the others: with no option the moved access times
    // must show in the package. If it came out identical too, the first three would prove nothing.
    const std::vector<Variant> variants = {
        {"no access time", {QStringLiteral("--no-atime")}, QString(), true},
        {"latest time",
         {QStringLiteral("--mtime"), QStringLiteral("@1000000000")},
         QString(),
         true},
        {"SOURCE_DATE_EPOCH", {}, QStringLiteral("1000000000"), true},
        {"as found on disk", {}, QString(), false},
    };
    QByteArray latestByOption;
    QByteArray latestByEnvironment;
    for (const Variant &v : variants) {
        // Done once before each pair and not between the two packings. Setting times is itself a
        // status change, which can serve as the creation time and would make the packages differ
        // even with --no-atime.
        setAllTimes(modified());
        const QProcessEnvironment environment =
            v.sourceDateEpoch.isNull() ? QProcessEnvironment() : epoch(v.sourceDateEpoch);
        const QString first = path(QStringLiteral("first.bin"));
        const QString second = path(QStringLiteral("second.bin"));
        QFile::remove(first);
        QFile::remove(second);
        Result r = runPack(tempArgs(first, v.options), 60000, QStringList(), environment);
        ASSERT_EQ(r.exitCode, 0) << v.name << "\n" << describe(r);
        readAllFiles();
        // Proves that the reads did move the access time between the two packings; otherwise equal
        // packages would say nothing about the option.
        ASSERT_GT(accessTime(probe), modified()) << v.name;
        r = runPack(tempArgs(second, v.options), 60000, QStringList(), environment);
        ASSERT_EQ(r.exitCode, 0) << v.name << "\n" << describe(r);
        EXPECT_EQ(readFile(first) == readFile(second), v.identical) << v.name;
        // Kept for the comparison after the loop: the option and the variable name the same
        // second, so they must lead to the same bytes.
        if (v.options.contains(QStringLiteral("--mtime")))
            latestByOption = readFile(first);
        if (!v.sourceDateEpoch.isNull())
            latestByEnvironment = readFile(first);
    }
    // Two empty arrays would compare equal, so one of them is first shown to hold a package.
    EXPECT_FALSE(latestByOption.isEmpty());
    EXPECT_TRUE(latestByOption == latestByEnvironment);
}

TEST_F(CreateCommandTest, EveryLetterCaseClashIsNamedAtOnce)
{
    makeTree(farFuture());
    // Needs a file system that tells letter case apart, or these names would fall together into
    // fewer files.
    for (const QString &name :
         {QStringLiteral("index.html"), QStringLiteral("Index.html"), QStringLiteral("INDEX.html"),
          QStringLiteral("sub/Read Me"), QStringLiteral("sub/read me"), QStringLiteral("link")})
        ASSERT_TRUE(writeFile(m_src + QLatin1Char('/') + name, "x"));
    // A link is left out, so it clashes with nothing.
    ASSERT_EQ(::symlink("run.sh", QFile::encodeName(m_src + QStringLiteral("/LINK")).constData()),
              0);
    const QString out = path(QStringLiteral("p.bin"));
    const Result r = runPack(tempArgs(out));
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    const QString tail =
        QStringLiteral(" differ only in letter case; package names ignore case: rename one");
    // Each pair gets its own line, so three spellings of index.html give three lines. Capitals
    // sort before small letters, and the clashes of the source folder come before those in sub.
    // The order counts, as the lists are compared whole.
    const QStringList expected = {
        m_src + QStringLiteral(": INDEX.html and Index.html") + tail,
        m_src + QStringLiteral(": INDEX.html and index.html") + tail,
        m_src + QStringLiteral(": Index.html and index.html") + tail,
        m_src + QStringLiteral("/sub: Read Me and read me") + tail,
    };
    QStringList errors;
    // Warnings are taken out, for instance about entries left out; all that remains must be the
    // expected errors and nothing more.
    for (const QString &line : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QStringLiteral("kiplo-pack: warning: ")))
            errors << line;
    QStringList prefixed;
    for (const QString &line : expected)
        prefixed << QStringLiteral("kiplo-pack: ") + line;
    EXPECT_EQ(errors, prefixed) << describe(r);
    // The user should see file names, not the name of an internal class.
    EXPECT_FALSE(r.err.contains(QStringLiteral("NTreeNode"))) << describe(r);
    EXPECT_FALSE(QFileInfo::exists(out));

    // The same names in different folders are no clash.
    for (const QString &name : {QStringLiteral("Index.html"), QStringLiteral("INDEX.html"),
                                QStringLiteral("sub/read me")})
        ASSERT_TRUE(QFile::remove(m_src + QLatin1Char('/') + name));
    // What remains is index.html at the top and INDEX.html in sub, which differ in case but not
    // within one folder. sub/Read Me is left without a partner.
    ASSERT_TRUE(writeFile(m_src + QStringLiteral("/sub/INDEX.html"), "y"));
    EXPECT_EQ(runPack(tempArgs(out)).exitCode, 0);
}

TEST_F(CreateCommandTest, EntriesLeftOutAreCountedInOneLineAndNamedWhenVerbose)
{
    makeTree(farFuture());
    // symlink and mkfifo take bytes in the file system's encoding, not a QString.
    const QByteArray src = QFile::encodeName(m_src);
    ASSERT_EQ(::symlink("run.sh", (src + "/file link").constData()), 0);
    ASSERT_EQ(::symlink("sub", (src + "/sub/folder link").constData()), 0);
    // Opening a pipe that has no writer blocks, so the packer has to recognise it by its type and
    // not by trying to read it.
    ASSERT_EQ(::mkfifo((src + "/sub/pipe").constData(), 0600), 0);
    const QString out = path(QStringLiteral("p.bin"));
    // Shared by both runs: without --verbose a hint is appended to it, with --verbose it stands
    // alone as the last line.
    const QString summary = QStringLiteral("kiplo-pack: warning: %1: 2 symbolic links and 1 "
                                           "special file (device, socket or pipe) left out")
                                .arg(m_src);

    // Only the format without a trailer leaves the links out.
    const QString noTrailer = QStringLiteral("--no-trailer");
    Result r = runPack(tempArgs(out, {noTrailer}));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // The whole error output is compared, so a second line for any single entry would fail here.
    EXPECT_EQ(r.err, summary + QStringLiteral("; --verbose names each\n"));

    r = runPack(tempArgs(out, {noTrailer, QStringLiteral("--verbose")}));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three entries and the summary.
    ASSERT_EQ(lines.size(), 4) << describe(r);
    EXPECT_EQ(lines.takeLast(), summary);
    // Sorted because the test does not fix the order in which the scan meets the entries; only the
    // summary has a fixed place, at the end.
    lines.sort();
    EXPECT_EQ(
        lines,
        (QStringList{
            QStringLiteral("kiplo-pack: warning: %1/file link: symbolic link left out").arg(m_src),
            QStringLiteral("kiplo-pack: warning: %1/sub/folder link: symbolic link "
                           "left out")
                .arg(m_src),
            QStringLiteral("kiplo-pack: warning: %1/sub/pipe: neither a file nor a "
                           "folder; left out")
                .arg(m_src)}));
    // What was left out is not in the package, and what was kept is.
    r = runPack({QStringLiteral("list"), out});
    // One word covers both links, as "file link" and "folder link" contain it.
    EXPECT_FALSE(r.out.contains(QStringLiteral("link"))) << describe(r);
    EXPECT_FALSE(r.out.contains(QStringLiteral("pipe"))) << describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("sub/x.sh"))) << describe(r);
}

// A file that yields fewer bytes than its size says is named with the cause, not just
// "cannot be read". Attribute files in /sys report 4096 bytes and hold a few.
TEST_F(CreateCommandTest, FileShorterThanItsSizeIsNamed)
{
    QString attribute;
    for (const char *candidate :
         {"/sys/devices/system/cpu/online", "/sys/kernel/profiling", "/sys/power/state"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        // The size reported and the bytes actually read are both checked, since an attribute may
        // be absent, unreadable or different on another kernel. The first one that fits is used.
        if (info.isFile() && info.isReadable() && info.size() == 4096 &&
            readFile(info.filePath()).size() < 4096) {
            attribute = info.filePath();
            break;
        }
    }
    // Depends on the machine and not on the packer, so the test is skipped, not failed.
    if (attribute.isEmpty())
        GTEST_SKIP() << "no readable /sys attribute file that reports 4096 bytes";
    // With a single file as the source, its bare name is the path inside the package, and --exec
    // has to name that.
    const QString name = QFileInfo(attribute).fileName();
    const QString out = path(QStringLiteral("p.bin"));
    const Result r =
        runPack({QStringLiteral("create"), QStringLiteral("--mode"), QStringLiteral("temp"),
                 QStringLiteral("--exec"), name, QStringLiteral("-o"), out, attribute});
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("kiplo-pack: %1: fewer bytes can be read than its "
                                              "size of 4096 bytes")
                                   .arg(attribute)))
        << describe(r);
    // The shortfall only shows once the content is being read, and even then no partial package
    // may be left behind.
    EXPECT_FALSE(QFileInfo::exists(out));
}

// A folder that cannot be made is named with what stands in the way.
TEST_F(CreateCommandTest, ExtractNamesWhatStopsTheFolder)
{
    makeTree(farFuture());
    const QString pkg = path(QStringLiteral("p.bin"));
    ASSERT_EQ(runPack(tempArgs(pkg)).exitCode, 0);
    // A plain file where the path needs a folder: neither "in" nor "out" can be made below it.
    ASSERT_TRUE(writeFile(path(QStringLiteral("afile")), "x"));
    const Result r =
        runPack({QStringLiteral("extract"), pkg, path(QStringLiteral("afile/in/out"))});
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    // The message carries both the folder asked for and the part of the path that blocks it, which
    // is afile and not the missing "in" after it.
    EXPECT_TRUE(r.err.contains(QStringLiteral("afile/in/out: cannot create the folder: %1 is not a "
                                              "folder")
                                   .arg(path(QStringLiteral("afile")))))
        << describe(r);
    // The file in the way keeps its content; extract must not replace it to make room.
    EXPECT_EQ(readFile(path(QStringLiteral("afile"))), QByteArray("x"));
}

} // namespace
