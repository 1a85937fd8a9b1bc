// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The trailer that create writes, and what list, verify, append and extract make of it.
#include "PackTestSupport.h"
#include "PackageDigest.h"
#include "PackageTrailer.h"
#include "SymLink.h"
#include "TrailerFlags.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace PackTest;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Packs one small tree with create, then looks at the trailer through the library and through what
// list, verify, append and extract print or write. SetUp fixes the tree's modes, so the tests can
// name the exact modes, links and lines they expect. The create helper passes the same --mtime and
// --no-atime on each run, which lets two packages be compared byte for byte. trailerStart finds
// where the package ends, trailerOf parses from there, and resealed uses both to swap in a changed
// trailer whose digest matches again.
class TrailerTest : public PackFixture
{
protected:
    /// A folder 0755 with a file 0644, a folder 0700 holding a file 0600, and a link.
    void SetUp() override
    {
        // Must come first, because the base class gives m_src its value.
        PackFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(m_src + "/private"));
        ASSERT_TRUE(writeFile(m_src + "/a.txt", "a"));
        ASSERT_TRUE(writeFile(m_src + "/private/key", "k"));
        // Modes are set explicitly, since those of newly made files and folders depend on the
        // umask of whoever runs the tests.
        ASSERT_TRUE(SymLink::setMode(m_src, 0755));
        ASSERT_TRUE(SymLink::setMode(m_src + "/a.txt", 0644));
        ASSERT_TRUE(SymLink::setMode(m_src + "/private", 0700));
        ASSERT_TRUE(SymLink::setMode(m_src + "/private/key", 0600));
        ASSERT_TRUE(SymLink::create("a.txt", m_src + "/latest"));
    }

    // The output name is relative to the fixture's folder, and extra options go in front of the
    // fixed ones.
    Result create(const QString &out, const QStringList &extra = QStringList())
    {
        return runPack(QStringList{"create", "-q", "--mtime", "1700000000", "--no-atime"} + extra +
                       QStringList{"--mode", "temp", "--exec", "a.txt", "-o", path(out), m_src});
    }

    /// The package part (marker to end of block) of a package that create made.
    static qint64 trailerStart(const QByteArray &file)
    {
        // Searches from the end, because the same four bytes could also turn up by chance inside
        // the compressed block.
        return file.lastIndexOf(QByteArray(PackageTrailer::magic, 4));
    }

    static PackageTrailer trailerOf(const QByteArray &file)
    {
        const qint64 at = trailerStart(file);
        const std::optional<PackageTrailer> t =
            PackageTrailer::parse(file.constData() + at, file.size() - at);
        EXPECT_TRUE(t.has_value());
        // A failed parse is recorded above and gives an empty trailer here, so the caller's checks
        // fail without an empty optional being dereferenced.
        return t.value_or(PackageTrailer());
    }

    /// `file` with its trailer changed by `change` and its digest made to match again.
    static QByteArray resealed(const QByteArray &file,
                               const std::function<void(PackageTrailer &)> &change)
    {
        const QByteArray package = file.left(trailerStart(file));
        PackageTrailer t = trailerOf(file);
        // The change has to precede the digest, which covers the trailer's modes and links. A
        // signature would not survive this, so the helper suits unsigned packages.
        change(t);
        t.digest = PackageDigest::of(package.constData(), package.size(), t);
        return package + t.serialize();
    }
};

TEST_F(TrailerTest, CreateRecordsModesAndLinksAfterTheOldBytes)
{
    // The package without a trailer is the yardstick: the other one must begin with exactly these
    // bytes and have its trailer start where they end.
    ASSERT_EQ(create("plain.bin", {"--no-trailer"}).exitCode, 0);
    const Result r = create("with.bin");
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const QByteArray plain = readFile(path("plain.bin"));
    const QByteArray with = readFile(path("with.bin"));
    EXPECT_EQ(with.left(plain.size()), plain);
    EXPECT_EQ(trailerStart(with), plain.size());

    const PackageTrailer t = trailerOf(with);
    // The order is the packed folder, private, private/key, a.txt. The link latest has no mode in
    // the list.
    EXPECT_EQ(t.modes, (QList<quint16>{0755, 0700, 0600, 0644}));
    ASSERT_EQ(t.links.size(), 1);
    EXPECT_EQ(t.links.at(0).path, "latest");
    EXPECT_EQ(t.links.at(0).target, "a.txt");
    EXPECT_FALSE(t.signature.has_value());
    // New packages keep their modes unless made with --open-modes.
    EXPECT_EQ(TrailerFlags::read(t), quint32(TrailerFlags::KeepModes));
}

TEST_F(TrailerTest, TheWarningNamesOnlySpecialFilesOnceLinksArePacked)
{
    // The tree now holds a pipe and the link latest. The count of 1 in the warning shows that the
    // link is not among the things left out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_src + "/pipe").constData(), 0600), 0);
    const Result r =
        runPack({"create", "--mode", "temp", "--exec", "a.txt", "-o", path("p.bin"), m_src});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.err.contains("1 special file (device, socket or pipe) left out")) << describe(r);
    EXPECT_FALSE(r.err.contains("symbolic link")) << describe(r);
}

TEST_F(TrailerTest, OptionsThatNeedTheTrailerAreRefusedWithoutIt)
{
    // The last row keeps the trailer but asks for two modes that exclude each other. The --sign
    // row names a key that does not exist, yet the expected code is still the 1 of a bad
    // combination. All rows share one output name, so a file left by any of them would show.
    for (const QStringList &extra : {QStringList{"--no-trailer", "--keep-modes"},
                                     QStringList{"--no-trailer", "--sign", path("none.key")},
                                     QStringList{"--no-trailer", "--open-modes"},
                                     QStringList{"--open-modes", "--keep-modes"}}) {
        const Result r = create("p.bin", extra);
        EXPECT_EQ(r.exitCode, 1) << describe(r);
        EXPECT_FALSE(QFile::exists(path("p.bin")));
    }
}

TEST_F(TrailerTest, ModeOptionsSetTheFlagsAndOpenModesWarns)
{
    struct Row
    {
        const char *name;
        QStringList options;
        quint32 flags;
        bool warns;
    };
    // The first two rows expect the same flags, so --keep-modes just spells out the default.
    const std::vector<Row> rows = {
        {"default", {}, TrailerFlags::KeepModes, false},
        {"keep_modes", {"--keep-modes"}, TrailerFlags::KeepModes, false},
        {"open_modes", {"--open-modes"}, TrailerFlags::OpenModes, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = QStringLiteral("%1.bin").arg(row.name);
        const Result r = create(out, row.options);
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(TrailerFlags::read(trailerOf(readFile(path(out)))), row.flags);
        const Result listed = runPack({"list", path(out)});
        EXPECT_TRUE(listed.out.contains(row.flags == TrailerFlags::KeepModes ? ", keep modes\n"
                                                                             : ", open modes\n"))
            << describe(listed);
        // Compares two truth values: the warning must appear with both phrases for --open-modes,
        // and the rows that should not warn fail if both are found.
        EXPECT_EQ(r.err.contains("kiplo-pack: warning: --open-modes: ") &&
                      r.err.contains("may change the installed program"),
                  row.warns)
            << describe(r);
    }
}

TEST_F(TrailerTest, ListShowsModesLinksAndFlags)
{
    ASSERT_EQ(runPack({"keygen", path("k")}).exitCode, 0);
    ASSERT_EQ(create("p.bin", {"--keep-modes", "--sign", path("k.key")}).exitCode, 0);
    const Result r = runPack({"list", path("p.bin")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Newlines on both sides make an entry match a whole line, so a longer path or another mode
    // does not pass. The last two strings are parts of the summary, and order is not checked.
    for (const char *line :
         {"\nm 0755 .\n", "\nm 0700 private\n", "\nm 0600 private/key\n", "\nm 0644 a.txt\n",
          "\nl latest -> a.txt\n", ", keep modes\n", "4 modes, 1 links, signed by key "})
        EXPECT_TRUE(r.out.contains(QString::fromLatin1(line))) << line << describe(r);
}

TEST_F(TrailerTest, VerifyChecksTheDigestAndTheSignature)
{
    ASSERT_EQ(runPack({"keygen", path("k")}).exitCode, 0);
    ASSERT_EQ(runPack({"keygen", path("other")}).exitCode, 0);
    ASSERT_EQ(create("unsigned.bin").exitCode, 0);
    ASSERT_EQ(create("signed.bin", {"--sign", path("k.key")}).exitCode, 0);
    const QByteArray signedBytes = readFile(path("signed.bin"));
    // The byte changed below is at offset 12 + 6 + 4 + 1 = 23 of the trailer. Modes take two
    // bytes, high byte first, so 0755 is 01 ED; flipping 0x02 gives 01 EF, which is 0757.
    QByteArray modeChanged = signedBytes;
    // The first mode's low byte: the trailer's 12 bytes, the section head, the count.
    modeChanged[trailerStart(signedBytes) + 12 + 6 + 4 + 1] ^= 0x02;
    // The signature ends the file, so this flips a bit in it and leaves the digest correct. Verify
    // must then complain about the signature, not about the digest.
    QByteArray signatureChanged = signedBytes;
    signatureChanged[signatureChanged.size() - 1] ^= 0x01;
    ASSERT_TRUE(writeFile(path("mode-changed.bin"), modeChanged));
    ASSERT_TRUE(writeFile(path("signature-changed.bin"), signatureChanged));
    ASSERT_TRUE(writeFile(path("bytes-after.bin"), readFile(path("unsigned.bin")) + "junk"));

    struct Row
    {
        const char *name;
        const char *package;
        const char *key; ///< empty: no --key
        int exitCode;
        const char *said;
    };
    // The package with the changed mode is checked without a key, so the digest alone has to catch
    // it. The unsigned package passes without a key and fails as soon as one is given.
    const Row rows[] = {
        {"digest_ok", "unsigned.bin", "", 0, "digest ok (4 modes, 1 link)"},
        {"digest_mismatch", "mode-changed.bin", "", 2, "digest mismatch"},
        // What an installer that trusts no key ignores is only a warning.
        {"unreadable_trailer", "bytes-after.bin", "", 0, "are no readable trailer"},
        {"signature_ok", "signed.bin", "k.pub", 0, "ok"},
        {"unsigned", "unsigned.bin", "k.pub", 2, "not signed"},
        {"other_key", "signed.bin", "other.pub", 2, ", not by "},
        {"bad_signature", "signature-changed.bin", "k.pub", 2, "bad signature by key"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QStringList args{"verify", path(row.package)};
        if (*row.key)
            args << "--key" << path(row.key);
        const Result r = runPack(args);
        EXPECT_EQ(r.exitCode, row.exitCode) << describe(r);
        // Both streams are joined, so a row need not say whether its text is a result or an error
        // message.
        EXPECT_TRUE((r.out + r.err).contains(QString::fromLatin1(row.said))) << describe(r);
    }
}

TEST_F(TrailerTest, AppendKeepsTheTrailer)
{
    ASSERT_TRUE(writeFile(path("installer"), QByteArray(1000, 'x')));
    ASSERT_EQ(create("p.bin").exitCode, 0);
    const Result r = runPack({"append", path("installer"), path("p.bin"), "-o", path("out")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // The output must be the plain joining of the two files, trailer included. Verify then has to
    // find the package behind 1000 bytes that do not belong to it.
    EXPECT_EQ(readFile(path("out")), QByteArray(1000, 'x') + readFile(path("p.bin")));
    const Result verified = runPack({"verify", path("out")});
    EXPECT_EQ(verified.exitCode, 0) << describe(verified);
    EXPECT_TRUE(verified.out.contains("digest ok")) << describe(verified);
}

// The trailer goes into the same file as the block before the file is committed: a trailer
// that finds no room leaves the file that was there before as it was, and nothing beside it.
TEST_F(TrailerTest, ATrailerWithoutRoomKeepsTheEarlierFileAndLeavesNoTemporaryFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    // Two bytes of mode an entry: a trailer of more than two pages.
    ASSERT_TRUE(QDir().mkpath(m_src + "/many"));
    // 5000 empty files add 10000 bytes of modes, more than the 8192 of two pages, while adding no
    // file content to the block.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(writeFile(m_src + "/many/" + QString::number(i), QByteArray()));
    // Both packages are first made on the ordinary disk to measure them, since the small disk's
    // size depends on the block.
    ASSERT_EQ(create("plain.bin", {"--no-trailer"}).exitCode, 0);
    ASSERT_EQ(create("with.bin").exitCode, 0);
    const qint64 page = 4096;
    const qint64 plain = QFileInfo(path("plain.bin")).size();
    ASSERT_GT(QFileInfo(path("with.bin")).size() - plain, 2 * page);
    // The package without its trailer, and a page for the file there before.
    const qint64 room = (plain + page - 1) / page * page + page;
    // The room is the block rounded up to whole pages, plus one: a block of 10000 bytes gives 3 *
    // 4096 + 4096 = 16384. The earlier file takes one page and the block the rest, so less than a
    // page is left for the trailer. As a local, the disk is unmounted before the fixture removes
    // its folder.
    SmallDisk disk(path("small"), QString::number(room));
    ASSERT_TRUE(disk.mounted());
    ASSERT_TRUE(writeFile(path("small/p.bin"), "before"));
    // A control run: the block fits beside the earlier file, so the failure below comes from the
    // trailer. Its output is removed afterwards to give the space back.
    ASSERT_EQ(create("small/plain.bin", {"--no-trailer"}).exitCode, 0) << "the block fits";
    ASSERT_TRUE(QFile::remove(path("small/plain.bin")));

    const Result r = create("small/p.bin");
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(r.err.contains("small/p.bin")) << describe(r);
    EXPECT_EQ(readFile(path("small/p.bin")), "before");
    // An exact list, so a temporary file left under any name, hidden ones included, fails the
    // test.
    EXPECT_EQ(entriesBelow(path("small")), QStringList{"p.bin"});
}

TEST_F(TrailerTest, ExtractRefusesLinksThatDoNotFitTheTreeAndWritesNothing)
{
    ASSERT_EQ(create("p.bin").exitCode, 0);
    const QByteArray file = readFile(path("p.bin"));
    // Each path is added to a trailer that already has the link latest, which the last row tries
    // to pass through. Only a.txt and private with its key are packed, so the folder none has no
    // entry.
    const std::vector<std::pair<const char *, QByteArray>> links = {
        {"over_a_packed_file", "a.txt"},
        {"below_a_packed_file", "a.txt/x"},
        {"in_a_folder_not_packed", "none/x"},
        {"through_another_link", "latest/x"},
    };
    for (const auto &[name, linkPath] : links) {
        SCOPED_TRACE(name);
        // Resealing makes the digest match again, so the refusal has to come from the check of
        // links against the tree.
        ASSERT_TRUE(writeFile(path("hostile.bin"), resealed(file, [&](PackageTrailer &t) {
                                  t.links << PackageTrailer::Link{linkPath, "/etc"};
                              })));
        const Result r = runPack({"extract", path("hostile.bin"), path("out")});
        EXPECT_EQ(r.exitCode, 2) << describe(r);
        EXPECT_TRUE(r.err.contains("does not fit the tree")) << describe(r);
        // Not even the target folder may be made, which also leaves the next row a clean start.
        EXPECT_FALSE(QFileInfo::exists(path("out")));
    }
}

} // namespace

namespace {

TEST_F(TrailerTest, ListShowsHardLinksAndLongShowsTheTreeAsLsWould)
{
    // Two names for one file, made before packing; this is why both show a link count of 2 in the
    // long list.
    ASSERT_EQ(::link(QFile::encodeName(m_src + "/a.txt").constData(),
                     QFile::encodeName(m_src + "/b.txt").constData()),
              0);
    ASSERT_EQ(create("p.bin").exitCode, 0);
    const Result r = runPack({"list", path("p.bin")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("\nl latest -> a.txt\nh a.txt = b.txt\n")) << describe(r);

    // The time in the expected lines is 1700000000, the --mtime that the helper passes, written as
    // UTC. The link's size of 5 is the length of its target, a.txt.
    const Result longList = runPack({"list", "--long", path("p.bin")});
    ASSERT_EQ(longList.exitCode, 0) << describe(longList);
    // --mtime caps every time, the link's too.
    const QString expected =
        "\n"
        "drwxr-xr-x   1            - 2023-11-14T22:13:20.000Z .\n"
        "drwx------   1            - 2023-11-14T22:13:20.000Z private/\n"
        "-rw-------   1            1 2023-11-14T22:13:20.000Z private/key\n"
        "-rw-r--r--   2            1 2023-11-14T22:13:20.000Z b.txt\n"
        "-rw-r--r--   2            1 2023-11-14T22:13:20.000Z a.txt\n"
        "lrwxrwxrwx   1            5 2023-11-14T22:13:20.000Z latest -> a.txt\n";
    // The tree must be the last thing printed, with nothing after the link's line.
    EXPECT_TRUE(longList.out.endsWith(expected)) << describe(longList);
    // Takes the plain list up to its first blank line and expects the long list to open with the
    // same text.
    EXPECT_TRUE(longList.out.startsWith(r.out.left(r.out.indexOf("\n\n")))) << describe(longList);
}

} // namespace
