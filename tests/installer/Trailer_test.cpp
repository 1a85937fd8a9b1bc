// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Packages with a trailer, from kiplo-pack to the disk: modes, links, digest, trusted keys.
#include "support/InstallerCase.h"

#include "PackageDigest.h"
#include "PackageFile.h"
#include "PackageTrailer.h"
#include "StreamFormat.h"
#include "SymLink.h"
#include "TrailerFlags.h"

#include <QRegularExpression>
#include <QtEndian>

#include <functional>
#include <optional>

using namespace InstallerCase;

namespace {

// What one run of the packer left behind. The exit code stays -1 when the packer does not finish
// within the 120 seconds that runPacker() waits, so a comparison with 0 fails then too.
struct PackResult
{
    int exitCode = -1;
    QString err;
};

PackResult runPacker(const QStringList &arguments)
{
    QProcess packer;
    // The first argument has to be the subcommand, so the list must not be empty: {"keygen", "k"}
    // runs as keygen --quiet k.
    packer.start(packerPath(), QStringList{arguments.first(), "--quiet"} + arguments.mid(1));
    PackResult r;
    if (!packer.waitForFinished(120000))
        return r;
    r.exitCode = packer.exitCode();
    r.err = QString::fromUtf8(packer.readAllStandardError());
    return r;
}

// A macro rather than a function, so that a failed ASSERT_EQ leaves the test body itself and not
// just a helper. It is variadic because the preprocessor splits a braced list such as {"extract",
// a, b} at its commas, and __VA_ARGS__ puts the pieces together again.
#define PACK(...)                                                                                  \
    do {                                                                                           \
        const PackResult packed = runPacker(__VA_ARGS__);                                          \
        ASSERT_EQ(packed.exitCode, 0) << packed.err.toStdString();                                 \
    } while (0)

// Finds the text at the start of a line or after a space. A text that itself begins with a space,
// such as " Warning: ", therefore matches at the very start of a line or where two spaces come
// before the word.
bool logHas(const Result &r, const QString &text)
{
    for (const QString &line : r.log)
        if (line.startsWith(text) || line.contains(" " + text))
            return true;
    return false;
}

void setMode(const QString &path, int mode)
{
    // ASSERT_TRUE leaves this helper only. The calling test records the failure and goes on.
    ASSERT_TRUE(SymLink::setMode(path, mode)) << path.toStdString();
}

/// Folders 0755 and 0700, files 0644, 0755 and 0600, and three links: one to a file of the
/// tree, one up a folder, one absolute and dangling.
QString mixedTree(const Case &c, const QString &name = "source")
{
    const QString root = c.source({{"bin/tool", "#!/bin/sh\necho tool\n"},
                                   {"doc.txt", "doc"},
                                   {"private/key", "secret"},
                                   {"share/readme", "readme"}},
                                  name);
    // The modes are set one by one after the files exist, so they do not depend on the umask the
    // test runs under.
    setMode(root + "/bin", 0755);
    setMode(root + "/bin/tool", 0755);
    setMode(root + "/doc.txt", 0644);
    setMode(root + "/private", 0700);
    setMode(root + "/private/key", 0600);
    // 0750 and 0640 give the group rights that others lack. The long listing test counts on this
    // folder showing as drwxr-x---.
    setMode(root + "/share", 0750);
    setMode(root + "/share/readme", 0640);
    // A link's listed size is the length of its target, so changing a target here also changes the
    // sizes the list test expects: 8 for this one, 10 for share/up and 16 for abs.
    EXPECT_TRUE(SymLink::create("bin/tool", root + "/current"));
    EXPECT_TRUE(SymLink::create("../doc.txt", root + "/share/up"));
    EXPECT_TRUE(SymLink::create("/nonexistent/abs", root + "/abs"));
    return root;
}

/// Every entry below `root` (the root itself left out): kind, mode, link target or content.
QMap<QString, QString> entries(const QString &root, bool withModes = true)
{
    QMap<QString, QString> result;
    // Qt counts a dangling link as a system entry, so without QDir::System the link "abs" would be
    // missing from the result. Links to folders are not followed, as FollowSymlinks is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString text;
        // The link question comes first because QFileInfo::isDir() looks through a link at its
        // target. A file's text is its content followed by its octal mode: private/key of
        // mixedTree() gives "file secret 600".
        if (const std::optional<QByteArray> target = SymLink::target(path))
            text = "link " + QString::fromUtf8(*target);
        else if (QFileInfo(path).isDir())
            text = "dir";
        else
            text = "file " + QString::fromUtf8(TestSupport::readFile(path));
        // A link's text never carries a mode, so two trees compare equal whatever mode the system
        // reports for their links.
        if (withModes && !SymLink::isLink(path))
            text += " " + QString::number(SymLink::mode(path), 8);
        result.insert(QDir(root).relativeFilePath(path), text);
    }
    return result;
}

// Gives an empty string when the trees match, otherwise what diff printed, so a failed comparison
// shows the differences. Links are compared by their targets, which also lets the dangling one
// through. Modes are not looked at; entries() covers those.
QString diffNoDereference(const QString &a, const QString &b)
{
    QProcess diff;
    diff.start("diff", {"-r", "--no-dereference", a, b});
    diff.waitForFinished(60000);
    return diff.exitCode() == 0 ? QString() : QString::fromUtf8(diff.readAllStandardOutput());
}

// Sets the command but does not run it; c.run() has to follow. The folder is pasted inside double
// quotes of a shell script, so $KCASE in it is expanded by the shell when the case runs. The
// installer's exit code is handed on in rc.
void runInto(Case &c, const QString &folder = "$KCASE/out")
{
    c.setRun("\"$KCASE/app/Kiplo\" --noexec --target \"" + folder +
             "\" </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"; rc=$?");
}

// The subcommand must stay first and the options free to move: tests insert extra options at index
// 1, so "--no-trailer" gives create --no-trailer --mode temp and so on.
QStringList tempPackage(const QString &out, const QString &source)
{
    return {"create", "--mode", "temp", "--exec", "bin/tool", "-o", out, source};
}

// Version 120 is one above the 119 that prepareHost() gives the host, and both name the same
// configuration file. Change these values in both places together.
QStringList installPackage(const QString &out, const QString &source)
{
    return {"create",
            "--mode",
            "install",
            "--version-name",
            "Oxa",
            "--version-number",
            "120",
            "--config",
            "Contents/OxaSysConfiguration.xml",
            "-o",
            out,
            source};
}

void prepareHost(Case &c)
{
    c.hostVersion("Oxa", "119", "Contents/OxaSysConfiguration.xml");
    c.recordInstallPath(c.host());
}

/// The package's own bytes and where its trailer starts.
struct Split
{
    QByteArray package; ///< marker to end of block
    // What follows the block up to the end of the file; empty when the file ends with its block.
    QByteArray trailer;
};

// Cuts the file by its sizes alone and does not parse the trailer, so it works whatever those
// bytes hold. The bytes are copied out of the mapping, so the result outlives the PackageFile.
Split split(const QString &path)
{
    PackageFile file;
    // Opening, mapping and looking for the marker have to happen in this order, and && stops at
    // the first that fails. EXPECT is used because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(file.open(path) && file.map() && file.hasMarker());
    Split s;
    s.package = QByteArray(file.fromMarker(), file.packageSize());
    s.trailer = QByteArray(file.fromMarker() + file.packageSize(),
                           file.sizeFromMarker() - file.packageSize());
    return s;
}

PackageTrailer parsed(const QByteArray &bytes)
{
    const std::optional<PackageTrailer> t = PackageTrailer::parse(bytes.constData(), bytes.size());
    EXPECT_TRUE(t.has_value());
    // An unreadable trailer has already failed the test at this point; the default one merely lets
    // the function return without reading an empty optional.
    return t.value_or(PackageTrailer());
}

/// The package with `trailer`, its digest made to match whatever it now says.
QByteArray resealed(const QByteArray &package, PackageTrailer trailer)
{
    // The digest covers the trailer's contents as well as the package, so changes to the trailer
    // must be made before this call. A signature, if there is one, is not renewed. The trailer is
    // taken by value, so the caller's copy keeps its old digest.
    trailer.digest = PackageDigest::of(package.constData(), package.size(), trailer);
    return package + trailer.serialize();
}

// Sends one tree along two ways back to the disk, the installer's temporary mode and the packer's
// own extract, and holds both results against the source.
TEST(Trailer, MixedModesAndLinksInstallInTemporaryModeAndExtractBackIdentical)
{
    Case c("trailer-temp-roundtrip");
    const QString src = mixedTree(c);
    PACK(tempPackage(c.app() + "/data.bin", src));
    c.installInstaller();
    runInto(c);
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // Two comparisons, as neither tells the whole story: diff reports content and link targets in
    // readable form, while entries() adds the modes.
    EXPECT_EQ(diffNoDereference(src, c.dir + "/out"), QString());
    EXPECT_EQ(entries(c.dir + "/out"), entries(src));

    PACK({"extract", c.app() + "/data.bin", c.dir + "/extracted"});
    EXPECT_EQ(diffNoDereference(src, c.dir + "/extracted"), QString());
    EXPECT_EQ(entries(c.dir + "/extracted"), entries(src));
    // entries() leaves the root folder out, so its mode needs a check of its own.
    EXPECT_EQ(SymLink::mode(c.dir + "/extracted"), SymLink::mode(src));
}

TEST(Trailer, TheProgramKeepsItsExecuteBit)
{
    Case c("trailer-temp-exec-bit");
    const QString src = mixedTree(c);
    // The program is packed without an execute bit, so the bit seen after the installation must
    // come from the installer.
    setMode(src + "/bin/tool", 0644);
    PACK(tempPackage(c.app() + "/data.bin", src));
    c.installInstaller();
    runInto(c);
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // The owner's execute bit is added and nothing else: 0644 | 0100 = 0744. The next line shows
    // that a file which is not the program keeps its mode.
    EXPECT_EQ(SymLink::mode(c.dir + "/out/bin/tool"), 0744);
    EXPECT_EQ(SymLink::mode(c.dir + "/out/doc.txt"), 0644);
}

/// The package with its trailer's flags section replaced by `flags` (none for 0), as a
/// packer that knew no flags, or other ones, would have written it.
QByteArray withFlags(const QString &package, quint32 flags)
{
    const Split s = split(package);
    PackageTrailer t = parsed(s.trailer);
    TrailerFlags::write(t, flags);
    return resealed(s.package, t);
}

TEST(Trailer, InstallModeKeepsTheRecordedModesUnlessThePackageAsksForThePass)
{
    struct Row
    {
        const char *name;
        QStringList options;
        /// Replaces the trailer's flags when set: a package from an older packer.
        std::optional<quint32> flags;
        // Whether the run is expected to open everything up to 0777. It also decides below if
        // modes are part of the tree comparison.
        bool pass;
    };
    // The first two rows must behave alike, since keeping modes is the default. The last has no
    // option but a trailer whose flags are rewritten to 0, which has to bring the pass back.
    const std::vector<Row> rows = {
        {"trailer-install-default", {}, std::nullopt, false},
        {"trailer-install-keep", {"--keep-modes"}, std::nullopt, false},
        {"trailer-install-open", {"--open-modes"}, std::nullopt, true},
        // Made before new packages kept their modes: the pass it was made for.
        {"trailer-install-older", {}, 0u, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Case c(row.name);
        // A host file the package does not contain. Its mode tells whether the pass went over the
        // host, beyond the packed files.
        writeTree(c.host(), {{"old.txt", "old"}});
        prepareHost(c);
        const QString src = mixedTree(c);
        QStringList args = installPackage(c.app() + "/data.bin", src);
        for (const QString &option : row.options)
            args.insert(1, option);
        PACK(args);
        // Tests whether a value is set, not whether it is nonzero. Flags of 0 therefore do rewrite
        // the trailer, while nullopt leaves the packer's own bytes in place.
        if (row.flags)
            c.writeDataBin(withFlags(c.app() + "/data.bin", *row.flags));
        c.installInstaller();
        const Result r = c.run();
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        QMap<QString, QString> installed = entries(c.host(), !row.pass);
        // Takes out what was on the host beforehand, the extra file and the configuration, so that
        // what remains can be compared with the packed tree.
        installed.remove("old.txt");
        installed.remove("Contents");
        installed.remove("Contents/OxaSysConfiguration.xml");
        if (!row.pass) {
            EXPECT_EQ(installed, entries(src));
            EXPECT_NE(SymLink::mode(c.host() + "/old.txt"), 0777) << "the pass ran";
        } else {
            // After the pass the modes differ from the source by design, so the trees are compared
            // without them and 0777 is checked on chosen paths below.
            EXPECT_EQ(installed, entries(src, false));
            for (const char *path : {"bin", "bin/tool", "private", "private/key", "doc.txt"}) {
                EXPECT_EQ(SymLink::mode(c.host() + "/" + path), 0777) << path;
            }
        }
        // Again over what it installed: its own links are no obstacle.
        c.hostVersion("Oxa", "120", "Contents/OxaSysConfiguration.xml");
        const Result again = c.run();
        EXPECT_EQ(again.exitCode, 0) << again.describe();
    }
}

// Runs the same package twice on one host. The first run meets a folder where a link should go and
// must undo its work; the second, with the folder gone, must succeed.
TEST(Trailer, LinksReplaceHostEntriesWithBackupsAndRollBack)
{
    Case c("trailer-install-link-rollback");
    // "abs" and "current" can be backed up; "share/up" is a folder, which no link replaces.
    writeTree(c.host(), {{"current", "host file"}, {"share/up/inside", "kept"}});
    // This entry is a link already, with another target, so the test covers replacing a link as
    // well as replacing a file.
    SymLink::create("elsewhere", c.host() + "/abs");
    prepareHost(c);
    const QString src = mixedTree(c);
    PACK(installPackage(c.app() + "/data.bin", src));
    c.installInstaller();
    // Taken after the host and the installer are set up, so the configuration file and the other
    // preparations are not mistaken for changes made by the run.
    const QMap<QString, QString> before = snapshot(c.host());
    const Result refused = c.run();
    EXPECT_EQ(refused.exitCode, 6) << refused.describe();
    // A rollback puts files back and removes what it added, but leaves the folders it made,
    // empty, as it always has.
    QMap<QString, QString> after = snapshot(c.host());
    // keys() returns a list of its own, so removing from the map inside the loop does not disturb
    // it. Only folders that were not there before are dropped; a file or link left over would
    // still fail the comparison.
    for (const QString &path : after.keys())
        if (!before.contains(path) && after.value(path).startsWith("dir "))
            after.remove(path);
    // Both lists come in key order, so equal keys together with equal values mean the same entries
    // in the same state.
    EXPECT_EQ(QStringList(after.keys()), QStringList(before.keys()));
    EXPECT_EQ(QStringList(after.values()), QStringList(before.values()));

    // Without the folder in the way, the link takes the host file's place.
    QDir(c.host() + "/share/up").removeRecursively();
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(SymLink::target(c.host() + "/current"), QByteArray("bin/tool"));
    EXPECT_EQ(SymLink::target(c.host() + "/abs"), QByteArray("/nonexistent/abs"));
    EXPECT_EQ(SymLink::target(c.host() + "/share/up"), QByteArray("../doc.txt"));
}

TEST(Trailer, PackageCutAtTheEndOfItsBlockInstallsTheSameFiles)
{
    Case c("trailer-cut");
    const QString src = mixedTree(c);
    const QString package = c.dir + "/full.bin";
    PACK(tempPackage(package, src));
    const Split parts = split(package);
    // Without this check a package that got no trailer would make both runs install identical
    // bytes, and the test would prove nothing.
    ASSERT_FALSE(parts.trailer.isEmpty());
    c.installInstaller();

    // The two halves put together again are the package as packed. It installs first and serves as
    // the measure for the cut one.
    c.writeDataBin(parts.package + parts.trailer);
    runInto(c, "$KCASE/full");
    ASSERT_EQ(c.run().exitCode, 0);
    c.writeDataBin(parts.package);
    runInto(c, "$KCASE/cut");
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();

    // Modes are left out of both sides because they are recorded in the trailer, which the cut
    // package lacks.
    QMap<QString, QString> full = entries(c.dir + "/full", false);
    // Links are held in the trailer too, so they are dropped from the expectation: of the ten
    // entries of mixedTree(), three folders and four files remain. erase() returns the next
    // position, and that is why the loop header does not advance the iterator.
    for (auto it = full.begin(); it != full.end();)
        it = it.value().startsWith("link ") ? full.erase(it) : std::next(it);
    EXPECT_EQ(entries(c.dir + "/cut", false), full);
}

TEST(Trailer, OldFormatPackageInstalls)
{
    Case c("trailer-old-format");
    prepareHost(c);
    c.installInstaller();
    // The package is a stored file and not packed here, so this test does not depend on what the
    // present packer writes.
    QFile::copy(TestSupport::sourceDir() + "/tests/installer/data/old-format.pkg",
                c.app() + "/data.bin");
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.host() + "/bin/tool"), "old tool\n");
    EXPECT_EQ(TestSupport::readFile(c.host() + "/share/doc.txt"), "doc\n");
    // With no recorded modes to keep, the installed file has to end at 0777.
    EXPECT_EQ(SymLink::mode(c.host() + "/share/doc.txt"), 0777);
    // A package without a trailer must install without a word from the trailer check, be it a
    // warning or a debug line.
    EXPECT_FALSE(logHas(r, "[Kiplo.exe checkTrailer]")) << r.describe();
}

TEST(Trailer, InfoSaysWhetherAndByWhichKeyAPackageIsSigned)
{
    struct Row
    {
        const char *name;
        bool sign;
        bool trailer;
        const char *said; ///< empty: no line at all, as before trailers
    };
    // The signed row stops before the key's name, which is different in each run; its form is
    // checked separately at the end. The unsigned text includes the line end, so nothing may
    // follow the "no".
    for (const Row &row :
         {Row{"signed", true, true, "signed:          yes, by key "},
          Row{"unsigned", false, true, "signed:          no\n"}, Row{"old", false, false, ""}}) {
        SCOPED_TRACE(row.name);
        Case c(QStringLiteral("trailer-info-") + row.name);
        const QString src = mixedTree(c);
        // Writes the pair k.key and k.pub. The keys are made for the unsigned rows too, where they
        // go unused.
        ASSERT_EQ(runPacker({"keygen", c.dir + "/k"}).exitCode, 0);
        QStringList args = tempPackage(c.app() + "/data.bin", src);
        if (row.sign)
            args.insert(1, "--sign=" + c.dir + "/k.key");
        if (!row.trailer)
            args.insert(1, "--no-trailer");
        PACK(args);
        c.installInstaller();
        c.setRun("\"$KCASE/app/Kiplo\" --info </dev/null >\"$KCASE/stdout.txt\" "
                 "2>\"$KCASE/stderr.txt\"; rc=$?");
        const Result r = c.run();
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        const QString out = QString::fromUtf8(TestSupport::readFile(c.dir + "/stdout.txt"));
        // Looks at the first character: an empty text stands for a package about which nothing on
        // signing may be printed.
        if (*row.said) {
            EXPECT_TRUE(out.contains(QString::fromLatin1(row.said))) << out.toStdString();
        } else {
            EXPECT_FALSE(out.contains("signed:")) << out.toStdString();
        }
        if (row.sign) {
            // A key is named by exactly 16 lower-case hexadecimal digits, followed directly by the
            // line end.
            EXPECT_TRUE(out.contains(QRegularExpression("yes, by key [0-9a-f]{16}\n")))
                << out.toStdString();
        }
    }
}

/// A trailer changed by a hostile hand, at an installer that trusts no key.
struct Hostile
{
    const char *name;
    // Builds the altered file from a good package. Those that use resealed() get a matching
    // digest, so the installer must object to the content itself; those that change raw bytes
    // leave the old digest in place.
    std::function<QByteArray(const Split &)> make;
    // 3 goes with a refusal by checkTrailer, 6 with one by extractFiles, where the trailer is held
    // against the packed tree, and 0 with a warning after which the package installs.
    int exitCode;
    const char *warning; ///< the start of the warning the log must hold
};

// Adds one link and renews the digest, so that a refusal is about the link's path and not about a
// digest mismatch.
QByteArray withLink(const Split &s, const QByteArray &path)
{
    PackageTrailer t = parsed(s.trailer);
    t.links << PackageTrailer::Link{path, "target"};
    return resealed(s.package, t);
}

TEST(Trailer, HostileTrailersAreRefusedWithoutWritingOutside)
{
    const std::vector<Hostile> rows = {
        {"length_past_the_file",
         [](const Split &s) {
             QByteArray t = s.trailer;
             // The length is a big-endian 32-bit number at offset 8 of the 12-byte head. The
             // trailer's full size plus 100 reaches beyond the end of the file.
             qToBigEndian<quint32>(quint32(t.size() + 100), t.data() + 8);
             return s.package + t;
         },
         3,
         "[Kiplo.exe checkTrailer] The package's trailer is damaged, so the package is refused:"},
        {"link_with_dotdot", [](const Split &s) { return withLink(s, "share/../../escape"); }, 3,
         "[Kiplo.exe checkTrailer] The package's trailer is damaged, so the package is refused:"},
        {"link_absolute", [](const Split &s) { return withLink(s, "/tmp/escape"); }, 3,
         "[Kiplo.exe checkTrailer] The package's trailer is damaged, so the package is refused:"},
        {"link_replacing_the_destination", [](const Split &s) { return withLink(s, "."); }, 3,
         "[Kiplo.exe checkTrailer] The package's trailer is damaged, so the package is refused:"},
        {"huge_link_count",
         [](const Split &s) {
             QByteArray t = s.trailer;
             // The links section follows the modes section: type, length, count.
             const qsizetype modesBody = qFromBigEndian<quint32>(t.constData() + 14);
             // Skips the head, the modes section's type and length (2 + 4 bytes), its body, and
             // the links section's type and length. With a body of 20 bytes the count would lie at
             // 12 + 6 + 20 + 6 = 44.
             const qsizetype linksCount = 12 + 6 + modesBody + 6;
             qToBigEndian<quint32>(0xFFFFFFFFu, t.data() + linksCount);
             return s.package + t;
         },
         3,
         "[Kiplo.exe checkTrailer] The package's trailer is damaged, so the package is refused:"},
        {"digest_mismatch",
         [](const Split &s) {
             QByteArray t = s.trailer;
             // Offset 23 is the low byte of the first mode: head 12, type and length 6, count 4,
             // then the second of its two bytes. Flipping 0x02 changes the write bit for others.
             // The trailer still parses, so only the digest can show the change.
             t[12 + 6 + 4 + 1] = char(t[12 + 6 + 4 + 1] ^ 0x02);
             return s.package + t;
         },
         3, "[Kiplo.exe checkTrailer] The package's digest does not match!"},
        {"bytes_that_are_no_trailer",
         [](const Split &s) { return s.package + QByteArray("appended notes, no trailer"); }, 0,
         "[Kiplo.exe checkTrailer] The trailer cannot be read and is ignored:"},
        {"link_over_a_packed_file", [](const Split &s) { return withLink(s, "doc.txt"); }, 6,
         "[Kiplo.exe extractFiles] The trailer does not fit the tree:"},
        {"link_below_a_packed_file", [](const Split &s) { return withLink(s, "doc.txt/x"); }, 6,
         "[Kiplo.exe extractFiles] The trailer does not fit the tree:"},
        {"link_in_a_folder_not_packed", [](const Split &s) { return withLink(s, "none/x"); }, 6,
         "[Kiplo.exe extractFiles] The trailer does not fit the tree:"},
        {"a_mode_missing",
         [](const Split &s) {
             PackageTrailer t = parsed(s.trailer);
             // The shortened list is written with a matching count and digest, so the trailer is
             // sound in itself. That a mode is lacking shows only against the packed tree, hence
             // exit code 6 and not 3.
             t.modes.removeLast();
             return resealed(s.package, t);
         },
         6, "[Kiplo.exe extractFiles] The trailer does not fit the tree:"},
    };
    for (const Hostile &row : rows) {
        SCOPED_TRACE(row.name);
        Case c(QStringLiteral("trailer-hostile-") + row.name);
        const QString src = mixedTree(c);
        const QString package = c.dir + "/good.bin";
        PACK(tempPackage(package, src));
        // Packed as good.bin first and altered on the way to data.bin, so every row starts from a
        // valid package.
        c.writeDataBin(row.make(split(package)));
        c.installInstaller();
        runInto(c);
        // Looks from within the case's own script and leaves a file that the test can find
        // afterwards. The -L is needed because a link to "target" would probably dangle there, and
        // -e is false for a dangling link.
        c.addAfter(
            "if test -e /tmp/escape || test -L /tmp/escape; then touch \"$KCASE/escaped\"; fi");
        const Result r = c.run();
        EXPECT_EQ(r.exitCode, row.exitCode) << r.describe();
        EXPECT_TRUE(logHas(r, QStringLiteral(" Warning: ") + row.warning)) << r.describe();
        EXPECT_FALSE(QFileInfo::exists(c.dir + "/escaped"));
        // Where "share/../../escape" leads from the target folder: up out of share, up out of out,
        // and into the case folder.
        EXPECT_FALSE(SymLink::isLink(c.dir + "/escape"));
        if (row.exitCode == 0) {
            EXPECT_EQ(TestSupport::readFile(c.dir + "/out/doc.txt"), "doc");
            // The links come from the trailer alone, so a missing "current" shows that the
            // appended bytes were not used.
            EXPECT_FALSE(SymLink::isLink(c.dir + "/out/current")) << "the trailer was used";
        } else {
            // A refusal must come before the first packed file is written, in checkTrailer and
            // extractFiles alike.
            EXPECT_FALSE(QFileInfo::exists(c.dir + "/out/doc.txt"));
        }
    }
}

/// The package at `path` naming `program` as the file to run, with `links` added to its
/// trailer, its digest made to match.
QByteArray withProgramAndLinks(const QString &path, const QString &program,
                               const QList<PackageTrailer::Link> &links)
{
    PackageFile file;
    EXPECT_TRUE(file.open(path) && file.map() && file.hasMarker());
    ExHeader header = file.header();
    // The program's name lies in the package's header and not in its trailer, so the header has to
    // be written anew.
    header.autoExecFile = program;
    QByteArray package;
    QDataStream out(&package, QIODevice::WriteOnly);
    // The stream's settings must be in place before the header is written, or its bytes would not
    // be in the package's format. The block is then appended to the array directly, so nothing
    // more may go through the stream after that.
    StreamFormat::apply(out);
    out << header;
    package += QByteArray(file.block(), file.blockLength());
    // The original trailer is taken over with its modes, since the packed tree is unchanged; the
    // links are added to it and the digest is computed over the new header.
    PackageTrailer t = parsed(split(path).trailer);
    t.links += links;
    return resealed(package, t);
}

TEST(Trailer, AProgramReachedThroughALinkOfThePackageIsRefusedBeforeAnythingIsWritten)
{
    struct Row
    {
        const char *name;
        const char *program;
        QByteArray linkPath;
        /// Below the case folder.
        QString linkTarget;
    };
    const std::vector<Row> rows = {
        {"the_program_is_a_link", "prog", "prog", "outside/secret"},
        {"the_program_is_below_a_link", "lnk/secret", "lnk", "outside"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Case c(QStringLiteral("trailer-program-link-") + row.name);
        // The file outside the target is a script that leaves a trace in the kept folder, so the
        // test can tell if it was ever run.
        writeTree(c.dir + "/outside",
                  {{"secret", "#!/bin/sh\ntouch " + c.kept().toUtf8() + "/ran\n"}});
        // Without an execute bit at the start, a mode changed through the link would show: adding
        // the owner's bit would make it 0700.
        setMode(c.dir + "/outside/secret", 0600);
        const QString src = mixedTree(c);
        const QString package = c.dir + "/good.bin";
        PACK(tempPackage(package, src));
        // The target is absolute and leads out of the installation. It is encoded to bytes because
        // link targets are kept as bytes.
        const QByteArray target = QFile::encodeName(c.dir + "/" + row.linkTarget);
        c.writeDataBin(withProgramAndLinks(package, row.program,
                                           {PackageTrailer::Link{row.linkPath, target}}));
        c.installInstaller();
        // Unlike runInto(), this does not pass --noexec, as the check for the script's trace needs
        // a run in which the program may start.
        c.setRun("\"$KCASE/app/Kiplo\" --target \"$KCASE/out\" </dev/null >/dev/null "
                 "2>\"$KCASE/stderr.txt\"; rc=$?");
        const Result r = c.run();
        EXPECT_EQ(r.exitCode, 6) << r.describe();
        EXPECT_TRUE(logHas(r, " Warning: [Kiplo.exe extractFiles] The trailer does not fit the "
                              "tree: \"the program "))
            << r.describe();
        EXPECT_EQ(TestSupport::modeOf(c.dir + "/outside/secret"), 0600u);
        EXPECT_FALSE(QFileInfo::exists(c.kept() + "/ran"));
        EXPECT_FALSE(QFileInfo::exists(c.dir + "/out/doc.txt"));
    }
}

/// Keys made by kiplo-pack keygen below the case; the trusted one is put in
/// /etc/kiplo/trusted-keys inside the case's namespace only, on an overlay whose changes
/// live in the namespace's own /Library.
void trustKey(Case &c, const QString &publicKey)
{
    // An overlay needs its upper and work folders on one file system, so both are put below
    // /Library. If the mount fails, the reason goes to $KCASE/skip, and tests look at skipReason
    // before they judge the exit code.
    c.addSetup("mkdir -p /Library/etc-upper /Library/etc-work\n"
               "mount -t overlay kiplo-case-etc -o lowerdir=/etc,upperdir=/Library/etc-upper,"
               "workdir=/Library/etc-work /etc || { echo 'no overlay' >\"$KCASE/skip\"; }\n"
               "mkdir -p /etc/kiplo/trusted-keys\n"
               "cp \"" +
               publicKey + "\" /etc/kiplo/trusted-keys/");
}

struct Trust
{
    const char *name;
    // Packs in the case's folder and may sign there, so the source tree and both key pairs must
    // exist before it is called.
    std::function<QByteArray(const Case &)> make;
    int exitCode;
    const char *warning; ///< empty: none expected
};

QByteArray fileBytes(const QString &path)
{
    return TestSupport::readFile(path);
}

TEST(Trailer, WithTrustedKeysOnlyPackagesSignedByOneOfThemInstall)
{
    // Packs the case's source folder with up to two extra arguments: an option, or an option and
    // its value. An empty list puts --no-atime in their place. {"--sign", key} gives create --sign
    // key --mode temp and so on. Each call overwrites p.bin.
    const auto packed = [](const Case &c, const QStringList &extra) {
        QStringList args = tempPackage(c.dir + "/p.bin", c.dir + "/source");
        args.insert(1, extra.isEmpty() ? QString("--no-atime") : extra.first());
        if (extra.size() > 1)
            args.insert(2, extra.at(1));
        const PackResult r = runPacker(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return fileBytes(c.dir + "/p.bin");
    };
    const std::vector<Trust> rows = {
        {"signed_by_trusted",
         [&](const Case &c) {
             return packed(c, {"--sign", c.dir + "/trusted.key"});
         },
         0, ""},
        {"unsigned", [&](const Case &c) { return packed(c, {}); }, 3,
         "[Kiplo.exe checkTrailer] The package is not signed, and this machine trusts signed "
         "packages only!"},
        {"no_trailer", [&](const Case &c) { return packed(c, {"--no-trailer"}); }, 3,
         "[Kiplo.exe checkTrailer] The package has no trailer, so no signature!"},
        {"signed_by_unknown",
         [&](const Case &c) {
             return packed(c, {"--sign", c.dir + "/other.key"});
         },
         3, "[Kiplo.exe checkTrailer] The package is signed by a key this machine does not trust!"},
        {"trailer_cut",
         [&](const Case &c) {
             const QByteArray whole = packed(c, {"--sign", c.dir + "/trusted.key"});
             // The last 10 bytes belong to the trailer, so the package itself stays complete. On a
             // machine with trusted keys an unreadable trailer is refused, where the tests without
             // keys see it ignored.
             return whole.left(whole.size() - 10);
         },
         3, "[Kiplo.exe checkTrailer] The package's trailer cannot be read, so no signature!"},
        {"signature_of_another_package",
         [&](const Case &c) {
             packed(c, {"--sign", c.dir + "/trusted.key"});
             // Copied out now, because the second packing below writes to the same file.
             const std::optional<PackageTrailer::Signature> first =
                 parsed(split(c.dir + "/p.bin").trailer).signature;
             // Different content is what makes the first signature wrong for the second package;
             // both are signed with the same trusted key.
             TestSupport::writeFile(c.dir + "/source/doc.txt", "changed");
             packed(c, {"--sign", c.dir + "/trusted.key"});
             const Split second = split(c.dir + "/p.bin");
             PackageTrailer t = parsed(second.trailer);
             t.signature = first;
             // Serialized without resealing: the second package's digest is right as it stands,
             // and the key is trusted, so the signature is the one thing that does not fit.
             return second.package + t.serialize();
         },
         3, "[Kiplo.exe checkTrailer] The package's signature does not match it!"},
    };
    for (const Trust &row : rows) {
        SCOPED_TRACE(row.name);
        Case c(QStringLiteral("trailer-trust-") + row.name);
        mixedTree(c);
        // Both pairs are made before the package, since signing needs the private key. Only the
        // public half of "trusted" is installed below.
        for (const char *key : {"trusted", "other"})
            ASSERT_EQ(runPacker({"keygen", c.dir + "/" + key}).exitCode, 0);
        c.writeDataBin(row.make(c));
        c.installInstaller();
        trustKey(c, c.dir + "/trusted.pub");
        runInto(c);
        const Result r = c.run();
        // GTEST_SKIP leaves the whole test, so the remaining rows are not tried either.
        if (!r.skipReason.isEmpty())
            GTEST_SKIP() << r.skipReason.toStdString();
        EXPECT_EQ(r.exitCode, row.exitCode) << r.describe();
        if (*row.warning) {
            EXPECT_TRUE(r.hasWarning(row.warning)) << r.describe();
        }
        // Checks both directions: the file must be there after a success and must not be there
        // after a refusal.
        EXPECT_EQ(QFileInfo::exists(c.dir + "/out/doc.txt"), row.exitCode == 0);
    }
}

/// Where one byte of a field of an unsigned trailer of mixedTree lies, and what flipping it
/// must give: a trailer is all or nothing, and only the magic decides whether it is one.
struct Damage
{
    const char *field;
    // A function of the trailer, because some positions depend on the length of the modes section
    // or are counted from the end.
    std::function<qsizetype(const QByteArray &)> offset;
    int exitCode;
    const char *warning;
};

// Start of the links section: the 12-byte head, the modes section's type and length, and its body.
// With a body of 20 bytes that is 38, so the low byte of the link count, 9 further on, lies at 47.
qsizetype linksAt(const QByteArray &t)
{
    return 12 + 6 + qsizetype(qFromBigEndian<quint32>(t.constData() + 14));
}

TEST(Trailer, EveryFieldOfATrailerDamagedByOneByteRefusesOrIsNoTrailer)
{
    const char *damaged =
        "[Kiplo.exe checkTrailer] The package's trailer is damaged, so the package is refused:";
    const char *mismatch = "[Kiplo.exe checkTrailer] The package's digest does not match!";
    // For the numbers the offset picks the low byte, so flipping its lowest bit changes the value
    // by one. Damage to the layout makes the trailer unreadable. A changed mode, path or digest
    // byte still parses and is found by comparing digests.
    const std::vector<Damage> rows = {
        {"magic", [](const QByteArray &) { return 0; }, 0,
         "[Kiplo.exe checkTrailer] The trailer cannot be read and is ignored:"},
        {"major_version", [](const QByteArray &) { return 5; }, 3, damaged},
        {"length", [](const QByteArray &) { return 11; }, 3, damaged},
        {"modes_type", [](const QByteArray &) { return 13; }, 3, damaged},
        {"modes_length", [](const QByteArray &) { return 17; }, 3, damaged},
        {"modes_count", [](const QByteArray &) { return 21; }, 3, damaged},
        {"a_mode", [](const QByteArray &) { return 23; }, 3, mismatch},
        {"links_type", [](const QByteArray &t) { return linksAt(t) + 1; }, 3, damaged},
        {"links_length", [](const QByteArray &t) { return linksAt(t) + 5; }, 3, damaged},
        {"links_count", [](const QByteArray &t) { return linksAt(t) + 9; }, 3, damaged},
        {"a_link_path_length", [](const QByteArray &t) { return linksAt(t) + 13; }, 3, damaged},
        {"a_link_path", [](const QByteArray &t) { return linksAt(t) + 14; }, 3, mismatch},
        {"digest_type", [](const QByteArray &t) { return t.size() - 32 - 5; }, 3, damaged},
        {"digest_length", [](const QByteArray &t) { return t.size() - 32 - 1; }, 3, damaged},
        {"digest", [](const QByteArray &t) { return t.size() - 1; }, 3, mismatch},
        // Not covered by the digest, and any minor version of the major one is read.
        {"minor_version", [](const QByteArray &) { return 7; }, 0, ""},
    };
    Case c("trailer-one-byte");
    const QString src = mixedTree(c);
    PACK(tempPackage(c.dir + "/good.bin", src));
    const Split whole = split(c.dir + "/good.bin");
    // The digest's offsets are counted back from the end and take its 32 bytes to be the last
    // ones. A signature would upset that.
    ASSERT_FALSE(parsed(whole.trailer).signature.has_value());
    for (const Damage &row : rows) {
        SCOPED_TRACE(row.field);
        // A fresh copy for each row, so that exactly one byte differs from the good trailer.
        QByteArray t = whole.trailer;
        const qsizetype at = row.offset(t);
        ASSERT_TRUE(at >= 0 && at < t.size());
        t[at] = char(t[at] ^ 0x01);
        c.writeDataBin(whole.package + t);
        c.installInstaller();
        runInto(c);
        // All rows share one case, so the target folder is cleared after the run for the next row
        // to start without it.
        c.addAfter("rm -rf \"$KCASE/out\"");
        const Result r = c.run();
        EXPECT_EQ(r.exitCode, row.exitCode) << r.describe();
        if (*row.warning) {
            EXPECT_TRUE(logHas(r, QStringLiteral(" Warning: ") + row.warning)) << r.describe();
        }
        if (row.exitCode == 0) {
            // The magic gone, the bytes are no trailer: the tree comes without its links.
            EXPECT_EQ(logHas(r, QStringLiteral("Debug: [Kiplo.exe checkTrailer] Trailer:")),
                      *row.warning == '\0')
                << r.describe();
        }
    }
}

/// A trusted-keys folder from which no key loads, set up by `shell` inside the case's
/// namespace (where /etc is an overlay); KEYS names the folder.
struct NoKey
{
    const char *name;
    // Runs after the setup has defined KEYS and made an empty /etc/kiplo. Each row creates the
    // trusted-keys folder, or a link in its place, by itself.
    const char *shell;
    const char *ignored; ///< what the log says of a file in it; empty: nothing
    const char *refusal;
};

TEST(Trailer, ATrustedKeysFolderFromWhichNoKeyLoadsRefusesEveryPackage)
{
    const char *noKey = "[Kiplo.exe checkTrailer] No key can be loaded from the trusted keys' "
                        "folder, so no package can be installed!";
    // In the first six rows the folder is a real one, holding no file or one that is not accepted
    // as a key. In the last two the folder itself is a link, which gives another refusal and no
    // word on single files.
    const std::vector<NoKey> rows = {
        {"empty", "mkdir -p $KEYS", "", noKey},
        {"key_behind_a_link", "mkdir -p $KEYS; ln -s \"$KCASE/trusted.pub\" $KEYS/t.pub",
         "t.pub: a symbolic link", noKey},
        {"key_writable_by_a_group",
         "mkdir -p $KEYS; cp \"$KCASE/trusted.pub\" $KEYS/t.pub; chgrp 4242 $KEYS/t.pub; "
         "chmod 664 $KEYS/t.pub",
         "t.pub: writable by group 4242", noKey},
        {"key_owned_by_another_user",
         "mkdir -p $KEYS; cp \"$KCASE/trusted.pub\" $KEYS/t.pub; chown 12345 $KEYS/t.pub",
         "t.pub: owned by user 12345", noKey},
        {"key_with_crlf_line_ends",
         "mkdir -p $KEYS; sed 's/$/\\r/' \"$KCASE/trusted.pub\" >$KEYS/t.pub", "t.pub: CR LF",
         noKey},
        {"private_key_only", "mkdir -p $KEYS; cp \"$KCASE/trusted.key\" $KEYS/t.key",
         "t.key: a kiplo-ed25519-private key", noKey},
        {"folder_is_a_link",
         "mkdir -p /etc/kiplo \"$KCASE/keys\"; cp \"$KCASE/trusted.pub\" \"$KCASE/keys/\"; "
         "ln -s \"$KCASE/keys\" $KEYS",
         "", "[Kiplo.exe checkTrailer] No trusted key can be read!"},
        {"folder_is_a_dangling_link", "mkdir -p /etc/kiplo; ln -s /nonexistent $KEYS", "",
         "[Kiplo.exe checkTrailer] No trusted key can be read!"},
    };
    for (const NoKey &row : rows) {
        SCOPED_TRACE(row.name);
        // A good signature must make no difference: with no key loaded there is nothing to check
        // it against.
        for (const bool sign : {true, false}) {
            Case c(QStringLiteral("trailer-no-key-") + row.name + (sign ? "-signed" : ""));
            const QString src = mixedTree(c);
            ASSERT_EQ(runPacker({"keygen", c.dir + "/trusted"}).exitCode, 0);
            QStringList args = tempPackage(c.app() + "/data.bin", src);
            // The comma joins both insertions into one statement, so the option and its value are
            // added together or not at all.
            if (sign)
                args.insert(1, "--sign"), args.insert(2, c.dir + "/trusted.key");
            PACK(args);
            c.installInstaller();
            // Anything /etc/kiplo already held is removed, so no key from elsewhere can turn up.
            // KEYS has to be set before the row's own commands, which follow on the next line of
            // the script.
            c.addSetup("mkdir -p /Library/etc-upper /Library/etc-work\n"
                       "mount -t overlay kiplo-case-etc -o lowerdir=/etc,upperdir=/Library/"
                       "etc-upper,workdir=/Library/etc-work /etc || { echo 'no overlay' "
                       ">\"$KCASE/skip\"; }\n"
                       "rm -rf /etc/kiplo; mkdir -p /etc/kiplo; KEYS=/etc/kiplo/trusted-keys\n" +
                       QString::fromLatin1(row.shell));
            runInto(c);
            const Result r = c.run();
            if (!r.skipReason.isEmpty())
                GTEST_SKIP() << r.skipReason.toStdString();
            EXPECT_EQ(r.exitCode, 3) << r.describe();
            EXPECT_TRUE(logHas(r, QStringLiteral(" Warning: ") + row.refusal)) << r.describe();
            if (*row.ignored) {
                // "file: why": the line names the file first, then says why.
                const QString ignored = QString::fromLatin1(row.ignored);
                // Splits at the first ": " only. "t.pub: writable by group 4242" gives the file
                // t.pub and the reason "writable by group 4242".
                const QString file = ignored.section(QStringLiteral(": "), 0, 0);
                const QString why = ignored.section(QStringLiteral(": "), 1);
                // The reason may stand anywhere in the line, as other words can come between it
                // and the file's name, but both must be in the same line.
                bool named = false;
                for (const QString &line : r.log)
                    named =
                        named ||
                        (line.contains(QStringLiteral("Warning: [Kiplo.exe checkTrailer] Ignored "
                                                      "in the trusted keys: "
                                                      "\"/etc/kiplo/trusted-keys/") +
                                       file + ": ") &&
                         line.contains(why));
                EXPECT_TRUE(named) << r.describe();
            }
            EXPECT_FALSE(QFileInfo::exists(c.dir + "/out/doc.txt"));
        }
    }
}

} // namespace

namespace {

/// The installer's standard output for `arguments`, and its exit code.
QPair<int, QString> inspect(Case &c, const QString &arguments)
{
    // The arguments are pasted into the shell command unquoted, so "--list --long" becomes two
    // options.
    c.setRun("\"$KCASE/app/Kiplo\" " + arguments +
             " </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"; rc=$?");
    const Result r = c.run();
    return {r.exitCode, QString::fromUtf8(TestSupport::readFile(c.dir + "/stdout.txt"))};
}

TEST(Trailer, ListAddsTheLinksAndLongShowsModesAsLsWould)
{
    Case c("trailer-list");
    const QString src = mixedTree(c);
    PACK(tempPackage(c.app() + "/data.bin", src));
    c.installInstaller();

    // In the patterns below, ^ and $ match only at the start and end of the whole output, so lines
    // in between are tied by \n. That also fixes the order: private/key follows its folder,
    // current follows abs, and share/up is the last line.
    const auto [listCode, list] = inspect(c, "--list");
    ASSERT_EQ(listCode, 0) << list.toStdString();
    // The tree's lines stay as they were; the links follow them, in the same columns.
    for (const char *pattern :
         {"^d +- \\S+ +\\.\\n", "\\nd +- \\S+ +private/\\nf +6 \\S+ +private/key\\n",
          "\\nl +16 \\S+Z +abs -> /nonexistent/abs\\nl +8 \\S+Z +current -> bin/tool\\n",
          "\\nl +10 \\S+Z +share/up -> \\.\\./doc\\.txt\\n$"})
        EXPECT_TRUE(QRegularExpression(pattern).match(list).hasMatch()) << pattern << "\n"
                                                                        << list.toStdString();

    const auto [longCode, longList] = inspect(c, "--list --long");
    ASSERT_EQ(longCode, 0) << longList.toStdString();
    // The sizes follow from mixedTree(): "secret" has 6 bytes, the script in bin/tool 20, and the
    // target "bin/tool" 8. The modes must be the recorded ones, so 0700, 0600, 0755 and 0750 each
    // appear in letters.
    for (const char *pattern :
         {"^drwx\\S+ +1 +- \\S+ +\\.\\n", "\\ndrwx------ +1 +- \\S+ +private/\\n",
          "\\n-rw------- +1 +6 \\S+ +private/key\\n", "\\n-rwxr-xr-x +1 +20 \\S+ +bin/tool\\n",
          "\\ndrwxr-x--- +1 +- \\S+ +share/\\n",
          "\\nlrwxrwxrwx +1 +8 \\S+Z +current -> bin/tool\\n"})
        EXPECT_TRUE(QRegularExpression(pattern).match(longList).hasMatch())
            << pattern << "\n"
            << longList.toStdString();

    // --long is refused with exit code 8 unless --list goes with it, both alone and next to
    // --check.
    EXPECT_EQ(inspect(c, "--long").first, 8);
    EXPECT_EQ(inspect(c, "--check --long").first, 8);
}

} // namespace
