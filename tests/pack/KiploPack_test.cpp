// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// kiplo-pack end to end: round trips, byte-exact output, user errors, shipping in an executable.
#include "NTreeUtil.h"
#include "PackTestSupport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace PackTest;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// One name with characters of two, three and four bytes in UTF-8. The last one lies outside the
// Basic Multilingual Plane, so QString holds it as a surrogate pair, which code working on single
// UTF-16 units could split.
const QString kOddName = QStringLiteral("\u00fcn\u00efc\u00f8d\u00e9 \u540d\u524d \U0001F600.txt");

// The tests share one pattern: build a source under m_src, run the tool as a separate process
// through runPack, then judge it by exit code, output text and the files it leaves. createArgs
// packs what makeTree wrote, so it needs makeTree to have run first; m_files then serves as the
// expected result for listing and extraction.
class KiploPackTest : public PackFixture
{
protected:
    /// A tree with an empty folder, an empty file, blanks, names outside ASCII, a hidden
    /// file, nesting, and binary content; all with fixed times.
    void makeTree()
    {
        // No file is written in here, so this folder reaches a package only if the tool records
        // folders in their own right.
        QDir().mkpath(m_src + QStringLiteral("/empty dir"));
        QDir().mkpath(m_src + QStringLiteral("/sub/deeper"));
        // Random bytes barely compress, so the packed form stays large too, and 70000 is more than
        // 64 KiB. The fixed seed makes the content the same in each run.
        QByteArray binary(70000, '\0');
        QRandomGenerator rng(7);
        for (char &c : binary)
            c = char(rng.bounded(256));
        // The verify check in CreateVerifyListExtractKeepsContentsAndTimes spells out the totals,
        // so an entry added here must be counted there as well.
        m_files = {
            {QStringLiteral("empty file"), QByteArray()},
            {QStringLiteral("name with blanks.txt"), QByteArray("blanks\n")},
            {kOddName, QByteArray("odd\n")},
            {QStringLiteral(".hidden"), QByteArray("h")},
            {QStringLiteral("sub/deeper/run.sh"), QByteArray("#!/bin/sh\nexit 0\n")},
            {QStringLiteral("sub/data.bin"), binary},
        };
        // The index follows the sorted key order of QMap, not the order of the initializer:
        // .hidden is 0, "empty file" 1, "name with blanks.txt" 2, sub/data.bin 3,
        // sub/deeper/run.sh 4 and kOddName 5. Tests that expect mtime(i) must walk m_files the
        // same way.
        int i = 0;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it, ++i) {
            // The assertions return from this function when they fail, which Google Test allows
            // only in functions returning void; makeTree must keep that return type.
            ASSERT_TRUE(writeFile(m_src + QLatin1Char('/') + it.key(), it.value()));
            ASSERT_TRUE(setTimes(m_src + QLatin1Char('/') + it.key(), mtime(i), farFuture()));
        }
        // Folders get their times after the files are written, because creating an entry changes
        // the modification time of its folder. The empty QString stands for m_src itself. Index 9
        // is used by no file, so folder times differ from file times.
        for (const QString &d : {QStringLiteral("empty dir"), QStringLiteral("sub/deeper"),
                                 QStringLiteral("sub"), QString()})
            ASSERT_TRUE(setTimes(m_src + QLatin1Char('/') + d, mtime(9), farFuture()));
    }

    // Gives each index its own second: mtime(0) is 04:05:06.789 and mtime(5) is 04:05:11.789. The
    // 789 milliseconds reveal a format or a copy that rounds to whole seconds. The index must stay
    // below 54 to keep the seconds within 59.
    static QDateTime mtime(int i) { return utc(2001, 2, 3, 4, 5, 6 + i, 789); }
    // The year 2090 lies beyond January 2038, where a signed 32-bit count of seconds since 1970
    // ends.
    static QDateTime farFuture() { return utc(2090, 1, 1, 0, 0, 0); }

    // A complete and valid command line for the tree from makeTree; only the output path varies.
    // Tests that need some package to work on use it, so an option added here affects them as
    // well.
    QStringList createArgs(const QString &out) const
    {
        // With --quiet a successful run prints nothing, which the round-trip test checks. The
        // value of --args is one list element that begins with a dash and holds quotes: it must be
        // taken as a value, not as an option, and be stored with its quotes.
        return {QStringLiteral("create"),
                QStringLiteral("--quiet"),
                QStringLiteral("--mode"),
                QStringLiteral("temp"),
                QStringLiteral("--exec"),
                QStringLiteral("sub/deeper/run.sh"),
                QStringLiteral("--args"),
                QStringLiteral("-x \"two words\""),
                QStringLiteral("-o"),
                out,
                m_src};
    }

    // Expected content by path relative to m_src, with forward slashes. Empty until makeTree runs.
    // The sorted order also fixes each file's time, so a new name shifts the times of the names
    // sorted after it.
    QMap<QString, QByteArray> m_files;
};

// Takes one package through each reading command. The steps that produce something for later ones
// use ASSERT, since checks on a package or folder that was never made would only add noise.
TEST_F(KiploPackTest, CreateVerifyListExtractKeepsContentsAndTimes)
{
    makeTree();
    const QString pkg = path(QStringLiteral("data.bin"));
    Result r = runPack(createArgs(pkg));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.isEmpty() && r.err.isEmpty()) << describe(r);

    r = runPack({QStringLiteral("verify"), pkg});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // The four folders are "empty dir", "sub", "sub/deeper" and the root of the tree, which counts
    // too.
    EXPECT_TRUE(r.out.contains(QStringLiteral("ok ($temp, 4 folders, 6 files"))) << describe(r);

    r = runPack({QStringLiteral("list"), pkg});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("auto-exec file:   sub/deeper/run.sh")))
        << describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("auto-exec args:   -x \"two words\"")))
        << describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("mode:             $temp"))) << describe(r);
    int i = 0;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it, ++i) {
        // Rebuilds the listing line: size right-aligned in 12 columns, time left-aligned in 24,
        // then the path. An ISO time with milliseconds and Z is exactly 24 characters. For .hidden
        // this gives "f", a blank, eleven blanks of padding, "1", then "2001-02-03T04:05:06.789Z
        // .hidden".
        const QString line = QStringLiteral("f %1 %2 %3")
                                 .arg(it.value().size(), 12)
                                 .arg(mtime(i).toString(Qt::ISODateWithMs), -24)
                                 .arg(it.key());
        EXPECT_TRUE(r.out.contains(line)) << line.toStdString() << "\n" << describe(r);
    }
    // A folder's line ends in a slash; the newline in the pattern makes sure that nothing follows
    // it.
    EXPECT_TRUE(r.out.contains(QStringLiteral(" empty dir/\n"))) << describe(r);

    // The target does not exist yet, so extract has to create it.
    const QString out = path(QStringLiteral("out"));
    r = runPack({QStringLiteral("extract"), pkg, out});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    i = 0;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it, ++i) {
        const QString file = out + QLatin1Char('/') + it.key();
        EXPECT_EQ(readFile(file), it.value()) << it.key().toStdString();
        // To the millisecond the payload carries.
        EXPECT_EQ(QFileInfo(file).lastModified().toUTC(), mtime(i)) << it.key().toStdString();
    }
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/empty dir")).isDir());
    EXPECT_TRUE(QDir(out + QStringLiteral("/empty dir")).isEmpty());
    // The loop above finds missing or altered files; comparing the two listings also finds entries
    // that extraction added.
    EXPECT_EQ(entriesBelow(out), entriesBelow(m_src));
}

// With a file as SOURCE there is no folder to be relative to, so --exec names the file by its bare
// name, and extraction puts it directly into the target folder.
TEST_F(KiploPackTest, SingleFileSourceBecomesARootFile)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("setup.sh")), "#!/bin/sh\n"));
    const QString pkg = path(QStringLiteral("one.bin"));
    Result r = runPack({QStringLiteral("create"), QStringLiteral("--mode"), QStringLiteral("temp"),
                        QStringLiteral("--exec"), QStringLiteral("setup.sh"), QStringLiteral("-o"),
                        pkg, path(QStringLiteral("setup.sh"))});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    r = runPack({QStringLiteral("verify"), pkg});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    r = runPack({QStringLiteral("extract"), pkg, path(QStringLiteral("out"))});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(readFile(path(QStringLiteral("out/setup.sh"))), QByteArray("#!/bin/sh\n"));
}

// The streaming writer must give exactly what compressing the whole payload in memory
// with the library's format would give.
TEST_F(KiploPackTest, OutputEqualsTheInMemoryPackage)
{
    makeTree();
    const QString pkg = path(QStringLiteral("data.bin"));
    // The in-memory package has no trailer; the bytes before create's trailer are the same.
    const Result r = runPack(
        {QStringLiteral("create"), QStringLiteral("--no-trailer"), QStringLiteral("--mode"),
         QStringLiteral("install"), QStringLiteral("--version-name"), QStringLiteral("Oxa"),
         QStringLiteral("--version-number"), QStringLiteral("120"), QStringLiteral("--config"),
         QStringLiteral("Contents/cfg.xml"), QStringLiteral("-o"), pkg, m_src});
    ASSERT_EQ(r.exitCode, 0) << describe(r);

    // Reads the same folder that create has just packed. Both sides take names, times and contents
    // from the disk, so nothing may touch m_src between the two.
    std::unique_ptr<NTreeNode> root(NTreeUtil::import_tree(m_src));
    ASSERT_TRUE(root);
    QByteArray payload;
    {
        // The inner scope ends the stream and closes the buffer before the payload is compressed.
        QBuffer buffer(&payload);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        // Stream settings change the bytes QDataStream writes, so they must be applied before the
        // tree is stored.
        StreamFormat::apply(out);
        ASSERT_TRUE(NTreeUtil::store_tree(*root, out));
    }
    // These fields mirror the options given above: --mode install becomes "$install" as the target
    // folder, and the others are taken over as text. Change both places together.
    ExHeader h;
    h.targetDirPath = QStringLiteral("$install");
    h.versionName = QStringLiteral("Oxa");
    h.versionNumber = QStringLiteral("120");
    h.configFileRelativePath = QStringLiteral("Contents/cfg.xml");
    const QByteArray expected = packageAround(h, qCompress(payload));
    const QByteArray actual = readFile(pkg);
    // Sizes come first because a differing length is the more telling message. The contents are
    // compared inside EXPECT_TRUE, so a mismatch does not print tens of thousands of bytes.
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

// Packs one unchanged tree twice under two names. Anything that varies between runs, such as the
// current time, the output path or the order of folder entries, must not reach the package.
TEST_F(KiploPackTest, SameTreeGivesIdenticalBytes)
{
    makeTree();
    const QString a = path(QStringLiteral("a.bin"));
    const QString b = path(QStringLiteral("b.bin"));
    ASSERT_EQ(runPack(createArgs(a)).exitCode, 0);
    ASSERT_EQ(runPack(createArgs(b)).exitCode, 0);
    const QByteArray first = readFile(a);
    // Without a lower bound, two empty byte arrays would compare equal and the test would pass on
    // nothing.
    EXPECT_GT(first.size(), 100);
    EXPECT_TRUE(first == readFile(b));
}

// A table of failing calls. The expected codes follow a pattern: 1 for a wrong command line, 2 for
// a source, package or image that cannot be used, 3 for trouble with the place to write to. New
// cases should keep to it.
TEST_F(KiploPackTest, UserErrorsExitNonZeroAndWriteNothing)
{
    makeTree();
    // Serves as a readable file that is no package, and the folder "full" as an extraction target
    // that is already in use.
    ASSERT_TRUE(writeFile(path(QStringLiteral("notapackage")), "just text, no marker"));
    QDir().mkpath(path(QStringLiteral("full")));
    ASSERT_TRUE(writeFile(path(QStringLiteral("full/x")), "x"));
    const QString out = path(QStringLiteral("out.bin"));
    const QString o = QStringLiteral("-o");
    const QString mode = QStringLiteral("--mode");
    const QString exec = QStringLiteral("--exec");
    const QString run = QStringLiteral("sub/deeper/run.sh");
    // Leaves out --version-number on purpose: one case uses it as it is to provoke the missing
    // option, the others add a number of their own.
    const QStringList install = {mode,
                                 QStringLiteral("install"),
                                 QStringLiteral("--version-name"),
                                 QStringLiteral("X"),
                                 QStringLiteral("--config"),
                                 QStringLiteral("c.xml")};
    // The name only labels a failure. The message is a part of the expected error text, not the
    // whole of it, so wording around it may change.
    struct Case
    {
        const char *name;
        QStringList args;
        int exitCode;
        const char *message;
    };
    // Each case should be wrong in one respect, or an earlier check may answer instead. Some sit
    // right at a limit: 4294967296 is one more than 32 bits can hold, and "Temp" and "sub/RUN.sh"
    // differ from valid values only in case. Extracting "notapackage" into "full" expects code 3,
    // not the 2 that verify gives for the same file, so the target folder has to be judged before
    // the package.
    const std::vector<Case> cases = {
        {"no command", {}, 1, "a command is required"},
        {"unknown command", {QStringLiteral("pack")}, 1, "unknown command"},
        {"unknown option",
         {QStringLiteral("create"), QStringLiteral("--bogus"), m_src},
         1,
         "Unknown option 'bogus'"},
        {"option without its value", {QStringLiteral("create"), m_src, o}, 1, "Missing value"},
        {"no mode", {QStringLiteral("create"), o, out, m_src}, 1, "--mode install or --mode temp"},
        {"bad mode",
         {QStringLiteral("create"), mode, QStringLiteral("Temp"), exec, run, o, out, m_src},
         1,
         "--mode must be install or temp"},
        {"two sources",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, run, o, out, m_src, m_src},
         1,
         "1 argument expected, 2 given"},
        {"temp without auto-executable file",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), o, out, m_src},
         1,
         "--mode temp needs --exec"},
        {"install without version number",
         QStringList{QStringLiteral("create")} + install + QStringList{o, out, m_src}, 1,
         "--mode install needs --version-name, --version-number and --config"},
        {"version number with a dot",
         QStringList{QStringLiteral("create")} + install +
             QStringList{QStringLiteral("--version-number"), QStringLiteral("1.2"), o, out, m_src},
         1, "the version number \"1.2\" is not a decimal number"},
        {"version number beyond 32 bits",
         QStringList{QStringLiteral("create")} + install +
             QStringList{QStringLiteral("--version-number"), QStringLiteral("4294967296"), o, out,
                         m_src},
         1, "is not a decimal number"},
        {"auto-executable path leaving the tree",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, QStringLiteral("../run.sh"),
          o, out, m_src},
         1,
         "is not a relative path of plain names"},
        {"auto-executable path with a double quote",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, QStringLiteral("a\"b.sh"),
          o, out, m_src},
         1,
         "holds a double quote"},
        {"arguments without a file",
         QStringList{QStringLiteral("create")} + install +
             QStringList{QStringLiteral("--version-number"), QStringLiteral("1"),
                         QStringLiteral("--args"), QStringLiteral("-x"), o, out, m_src},
         1, "--args needs --exec"},
        {"output inside the source",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, run, o,
          m_src + QStringLiteral("/sub/p.bin"), m_src},
         1,
         "lies inside the folder being packed"},
        {"output over the file being packed",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, QStringLiteral("run.sh"), o,
          m_src + QLatin1Char('/') + run, m_src + QLatin1Char('/') + run},
         1,
         "is the file being packed"},
        {"missing source",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, run, o, out,
          path(QStringLiteral("nothing"))},
         2,
         "nothing: no such file or folder"},
        {"auto-executable file not in the tree",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec,
          QStringLiteral("sub/RUN.sh"), o, out, m_src},
         2,
         "the --exec file \"sub/RUN.sh\" is not a file in it"},
        {"auto-executable path naming a folder",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, QStringLiteral("sub"), o,
          out, m_src},
         2,
         "the --exec file \"sub\" is not a file in it"},
        {"output folder missing",
         {QStringLiteral("create"), mode, QStringLiteral("temp"), exec, run, o,
          path(QStringLiteral("no/such/dir/p.bin")), m_src},
         3,
         "no/such/dir/p.bin"},
        {"verify without a marker",
         {QStringLiteral("verify"), path(QStringLiteral("notapackage"))},
         2,
         "no package marker found"},
        {"list of a missing package",
         {QStringLiteral("list"), path(QStringLiteral("nothing.bin"))},
         2,
         "cannot open"},
        {"extract into a folder that is not empty",
         {QStringLiteral("extract"), path(QStringLiteral("notapackage")),
          path(QStringLiteral("full"))},
         3,
         "not empty"},
        {"append without output",
         {QStringLiteral("append"), QStringLiteral("/bin/true"),
          path(QStringLiteral("notapackage"))},
         1,
         "append needs -o OUT"},
    };
    // EXPECT instead of ASSERT lets the remaining cases run after one fails. The check for the
    // output file is made after each case, so a leftover is blamed on the case that first left it.
    for (const Case &c : cases) {
        const Result r = runPack(c.args);
        EXPECT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << describe(r);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.name << "\n" << describe(r);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kiplo-pack: "))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
    }
    // Nothing but what the fixture made: no temporary files left behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("full"), QStringLiteral("notapackage"),
                           QStringLiteral("src")}));
    // The refused extraction must leave the folder's earlier content as it was and add nothing to
    // it.
    EXPECT_EQ(entriesBelow(path(QStringLiteral("full"))), QStringList{QStringLiteral("x")});
}

// Help and version texts are requested output, so they belong on standard output with exit code 0,
// even for a command whose required arguments are absent.
TEST_F(KiploPackTest, HelpAndVersion)
{
    Result r = runPack({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Example:")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Exit codes:")));
    r = runPack({QStringLiteral("create"), QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: kiplo-pack create [options] SOURCE")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("--version-number <N>")));
    r = runPack({QStringLiteral("--version")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("kiplo-pack ")));
    // The parser lists --help-all beside --help; it must not end in a usage error.
    r = runPack({QStringLiteral("list"), QStringLiteral("--help-all")});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: kiplo-pack list [options] PACKAGE")));
}

// Root reads everything, so the unreadable file is tried as nobody.
TEST_F(KiploPackTest, UnreadableFileIsAnErrorNotASilentGap)
{
    // Stays empty for an ordinary user, who is already stopped by the file's permissions. For
    // root, the prefix makes setpriv start the tool with user and group 65534 and no supplementary
    // groups.
    QStringList prefix;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "setpriv is missing; root would read the file anyway";
        prefix = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                  QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    }
    makeTree();
    const QString secret = m_src + QStringLiteral("/sub/secret.txt");
    ASSERT_TRUE(writeFile(secret, "s"));
    // Write permission alone denies reading to the owner as well, so the test also works when the
    // tool runs as the user who made the file.
    ASSERT_TRUE(QFile::setPermissions(secret, QFileDevice::WriteOwner));
    // The other user must be able to enter this folder and create a file in it. Otherwise the run
    // could fail over the output instead of the unreadable source, and the missing output file
    // would prove nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0777), 0);
    const QString out = path(QStringLiteral("p.bin"));
    const Result r = runPack(createArgs(out), 60000, prefix);
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    // The message has to name the file, so that the user knows which entry stopped the run.
    EXPECT_TRUE(r.err.contains(QStringLiteral("secret.txt: cannot be read"))) << describe(r);
    EXPECT_FALSE(QFileInfo::exists(out));
}

// The payload's length field is 32-bit: a larger source is refused before anything is read.
TEST_F(KiploPackTest, PayloadOfFourGibibytesIsRefused)
{
    // This test does without makeTree, so it creates the source folder itself.
    QDir().mkpath(m_src);
    QFile big(m_src + QStringLiteral("/big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 0x100000000 is 4294967296 bytes, one more than the largest unsigned 32-bit value, so this
    // file's content alone is already over the limit.
    ASSERT_TRUE(big.resize(0x100000000LL)); // sparse: costs no space
    big.close();
    // A real file for --exec, so that a missing one cannot be the reason for exit code 2.
    ASSERT_TRUE(writeFile(m_src + QStringLiteral("/run.sh"), "x"));
    const QString out = path(QStringLiteral("p.bin"));
    const Result r = runPack({QStringLiteral("create"), QStringLiteral("--mode"),
                              QStringLiteral("temp"), QStringLiteral("--exec"),
                              QStringLiteral("run.sh"), QStringLiteral("-o"), out, m_src});
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    // The limit itself must appear in the message; it tells this refusal apart from other errors
    // with code 2.
    EXPECT_TRUE(r.err.contains(QStringLiteral("4294967295"))) << describe(r);
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(KiploPackTest, FullDiskLeavesNoOutputAndNoTemporaryFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    makeTree();
    // One mebibyte of random bytes does not shrink when compressed, so the package stays at least
    // about that large. The small disk must hold less than this for the test to mean anything.
    QByteArray noise(1 << 20, '\0');
    QRandomGenerator rng(3);
    for (char &c : noise)
        c = char(rng.bounded(256));
    ASSERT_TRUE(writeFile(m_src + QStringLiteral("/noise"), noise));
    SmallDisk disk(path(QStringLiteral("small")));
    ASSERT_TRUE(disk.mounted());
    Result r = runPack(createArgs(path(QStringLiteral("small/p.bin"))));
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("small/p.bin"))) << describe(r);
    // An empty listing covers both the named output and any temporary file the writer used on that
    // disk.
    EXPECT_EQ(entriesBelow(path(QStringLiteral("small"))), QStringList());

    // An extraction that runs out of space takes back what it made, parents included.
    const QString pkg = path(QStringLiteral("p.bin"));
    // This package is written outside the small disk, so the space runs out during extraction and
    // not before.
    ASSERT_EQ(runPack(createArgs(pkg)).exitCode, 0);
    // Neither "new" nor "inner" exists beforehand. Removing only "inner" after the failure would
    // leave "new" in the listing below.
    r = runPack({QStringLiteral("extract"), pkg, path(QStringLiteral("small/new/inner"))});
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_EQ(entriesBelow(path(QStringLiteral("small"))), QStringList());
}

// Ships a package the way an installer would: an executable with the package attached to its end.
// The package must be found there again, and the program must still work.
TEST_F(KiploPackTest, AppendedPackageKeepsExecuteBitsAndIsFound)
{
    makeTree();
    const QString installer = path(QStringLiteral("installer"));
    // A small program that exits with 0 and needs no arguments stands in for the installer.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), installer));
    // 0750 differs from the modes new files usually get, so the result can only match if append
    // copies the mode from the image.
    ASSERT_EQ(::chmod(QFile::encodeName(installer).constData(), 0750), 0);
    const QString pkg = path(QStringLiteral("data.bin"));
    ASSERT_EQ(runPack(createArgs(pkg)).exitCode, 0);
    // Junk before the package's marker must not be carried along.
    ASSERT_TRUE(writeFile(path(QStringLiteral("junk.bin")), QByteArray("junk") + readFile(pkg)));

    // With four bytes of junk in front of the package, the result must be as long as the installer
    // plus the clean package, not four bytes longer.
    const QString shipped = path(QStringLiteral("Setup"));
    Result r = runPack({QStringLiteral("append"), installer, path(QStringLiteral("junk.bin")),
                        QStringLiteral("-o"), shipped});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(TestSupport::modeOf(shipped), 0750u);
    // The appended package starts right where the image ends, so the image's size is also the
    // offset at which the marker must be reported.
    const qint64 imageSize = QFileInfo(installer).size();
    EXPECT_EQ(readFile(shipped), readFile(installer) + readFile(pkg));
    // The loader follows the program's own headers and ignores bytes after them, so the attached
    // package must not change how it runs.
    EXPECT_EQ(QProcess::execute(shipped, {}), 0) << "the copy still runs";

    r = runPack({QStringLiteral("list"), shipped});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("(marker at offset %1)").arg(imageSize)))
        << describe(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("sub/deeper/run.sh"))) << describe(r);
    r = runPack({QStringLiteral("verify"), shipped});
    EXPECT_EQ(r.exitCode, 0) << describe(r);

    // An image that already holds a marker would hide the appended package.
    r = runPack({QStringLiteral("append"), shipped, pkg, QStringLiteral("-o"),
                 path(QStringLiteral("Twice"))});
    // Code 2, because the image given as input is at fault. The offset reported is that of the
    // package already inside, which is again the size of the plain installer.
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("already holds a package marker at offset %1").arg(imageSize)))
        << describe(r);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Twice"))));
}

} // namespace
