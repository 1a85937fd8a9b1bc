// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// kiplo-pack create --jobs, --level and --single-stream: the same package for every thread
// count, the old bytes on request, and the values refused.
#include "ExitCode.h"
#include "PackTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace PackTest;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// A package file cut in two: the header as streamed, and the dataLength bytes right after it. The
// block is still compressed, and header.dataCheckSum is compared with the sum over these
// compressed bytes.
struct Package
{
    ExHeader header;
    QByteArray block;
};

Package read(const QString &path)
{
    const QByteArray bytes = readFile(path);
    QDataStream in(bytes);
    // Applied before the first >>, because a stream's settings only affect what is read after
    // them. Where the header ends is then the stream's own position, and the block is cut from
    // there. QByteArray::mid stops at the end of the file, so a block cut short shows up as a size
    // that differs from dataLength.
    StreamFormat::apply(in);
    Package package;
    in >> package.header;
    package.block = bytes.mid(in.device()->pos(), package.header.dataLength);
    return package;
}

class CompressionTest : public PackFixture
{
protected:
    /// A few MiB of text and noise in files of sizes that cut the payload's pieces anywhere,
    /// with an empty file and folder; fixed times, so that two packings see the same tree.
    void SetUp() override
    {
        PackFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(m_src + "/docs/empty"));
        QByteArray text;
        // The numbers repeat after 977 lines, which makes the text easy to compress. The loop
        // stops with the first line that reaches 1,500,000 bytes.
        for (int i = 0; text.size() < 1500 * 1000; ++i)
            text += "line " + QByteArray::number(i % 977) + " of a manual that says much\n";
        // The last two sizes sit on and just past 128 KiB: 131,072 and 131,073 bytes. The two
        // noise files add up to 831,075 bytes that deflate cannot shrink, which is what the lower
        // bound on the package size relies on.
        const std::vector<std::pair<QString, QByteArray>> files = {
            {"run.sh", "#!/bin/sh\nexit 0\n"},
            {"docs/manual.txt", text},
            {"docs/empty.txt", QByteArray()},
            {"noise.bin", TestSupport::randomBytes(700 * 1000 + 3, 11)},
            {"piece.bin", TestSupport::randomBytes(128 * 1024, 12)},
            {"tail.txt", text.left(128 * 1024 + 1)},
        };
        for (const auto &file : files) {
            ASSERT_TRUE(writeFile(m_src + "/" + file.first, file.second));
            ASSERT_TRUE(setTimes(m_src + "/" + file.first, utc(2010, 1, 1, 0, 0, 0),
                                 utc(2090, 1, 1, 0, 0, 0)));
        }
        // Folders come after all files, because creating an entry changes the modification time of
        // the folder holding it. The empty name stands for the source folder itself.
        for (const QString folder : {"docs/empty", "docs", ""})
            ASSERT_TRUE(
                setTimes(m_src + "/" + folder, utc(2010, 1, 1, 0, 0, 0), utc(2090, 1, 1, 0, 0, 0)));
    }

    Result create(const QString &out, const QStringList &extra = QStringList())
    {
        return runPack(QStringList{"create", "-q"} + extra +
                       QStringList{"--mode", "temp", "--exec", "run.sh", "-o", path(out), m_src});
    }

    /// Packs with `extra` and checks the package as the installer would; its bytes.
    QByteArray packed(const QString &out, const QStringList &extra)
    {
        // EXPECT rather than ASSERT, as ASSERT only works in functions that return void. After a
        // failure the bytes found are still returned, so callers may get an empty array.
        const Result made = create(out, extra);
        EXPECT_EQ(made.exitCode, ExitOk) << describe(made);
        const Result verified = runPack({"verify", path(out)});
        EXPECT_EQ(verified.exitCode, ExitOk) << describe(verified);
        return readFile(path(out));
    }
};

TEST_F(CompressionTest, EveryThreadCountGivesTheSamePackageWhoseHeaderDescribesItsBlock)
{
    const QByteArray one = packed("one.bin", {"--jobs", "1"});
    // The noise alone is larger than this, so a smaller package would have lost data.
    ASSERT_GT(one.size(), 800 * 1000);
    // Both spellings of the option are covered, and the empty list leaves the thread count to the
    // packer.
    for (const QStringList &extra : {QStringList{"--jobs", "2"}, QStringList{"--jobs=3"},
                                     QStringList{"--jobs", "8"}, QStringList()}) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
        EXPECT_TRUE(packed("many.bin", extra) == one);
    }

    const Package package = read(path("one.bin"));
    EXPECT_EQ(package.block.size(), package.header.dataLength);
    EXPECT_EQ(quint64(package.header.dataCheckSum), byteSum(package.block));
    const Result extracted = runPack({"extract", path("one.bin"), path("out")});
    ASSERT_EQ(extracted.exitCode, ExitOk) << describe(extracted);
    EXPECT_EQ(entriesBelow(path("out")), entriesBelow(m_src));
    for (const char *file : {"docs/manual.txt", "noise.bin", "piece.bin", "tail.txt"})
        EXPECT_TRUE(readFile(path("out/") + file) == readFile(m_src + "/" + file)) << file;
}

// --single-stream is the packer of before: one stream, the bytes of qCompress (which
// DeflateDevice reproduces) of the same payload.
TEST_F(CompressionTest, SingleStreamKeepsTheBytesOfOneStream)
{
    packed("pieces.bin", {});
    const Package parallel = read(path("pieces.bin"));
    // A single qUncompress call opens the block, so the separately compressed pieces must still
    // join into one valid zlib stream.
    const QByteArray payload = qUncompress(parallel.block);
    ASSERT_GT(payload.size(), 2 * 1000 * 1000);
    const QByteArray oneStream = qCompress(payload);
    // If the two were equal, the comparisons below could not tell --single-stream from the
    // default.
    EXPECT_FALSE(parallel.block == oneStream);
    for (const QStringList &extra :
         {QStringList{"--single-stream"}, QStringList{"--single-stream", "--jobs", "3"},
          QStringList{"--single-stream", "--level", "6"}}) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        packed("single.bin", extra);
        const Package single = read(path("single.bin"));
        EXPECT_TRUE(single.block == oneStream);
        EXPECT_EQ(quint64(single.header.dataCheckSum), byteSum(single.block));
    }
}

TEST_F(CompressionTest, EveryLevelVerifiesAndTheLevelChangesTheBytes)
{
    const QByteArray standard = packed("standard.bin", {});
    // Ten slots let the level serve as the index; slot 0 stays empty.
    std::vector<QByteArray> packages(10);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        packages[size_t(level)] = packed("level.bin", {"--level", QString::number(level)});
    }
    // Level 6 is what a call without --level must use.
    EXPECT_TRUE(packages[6] == standard);
    EXPECT_FALSE(packages[1] == packages[6]);
    EXPECT_FALSE(packages[6] == packages[9]);
    // One stream takes the level too.
    const QByteArray singleDefault = packed("single.bin", {"--single-stream"});
    const QByteArray singleFastest = packed("single1.bin", {"--single-stream", "--level", "1"});
    EXPECT_FALSE(singleFastest == singleDefault);
}

TEST_F(CompressionTest, BadThreadCountsAndLevelsAreUsageErrors)
{
    // The values go just past the bounds (0, 257, 10), past 32 bits (99999999999), and through
    // forms a lenient number parser would take: a plus sign, a leading space, trailing letters.
    const QStringList bad = {"--jobs=0",           "--jobs=-1", "--jobs=",    "--jobs=two",
                             "--jobs=1.5",         "--jobs=+2", "--jobs= 2",  "--jobs=257",
                             "--jobs=99999999999", "--level=0", "--level=10", "--level=fast",
                             "--level=",           "--level=6x"};
    for (const QString &option : bad) {
        SCOPED_TRACE(option.toStdString());
        const Result r = create("out.bin", {option});
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, ExitUsage) << describe(r);
        EXPECT_TRUE(r.err.startsWith("kiplo-pack: ")) << describe(r);
        EXPECT_TRUE(r.err.contains("is not a whole number from")) << describe(r);
        // This holds only while nothing has written out.bin, so the accepted values have to come
        // after this loop.
        EXPECT_FALSE(QFileInfo::exists(path("out.bin")));
    }
    // The bounds themselves are taken.
    for (const char *option : {"--jobs=256", "--level=1", "--level=9"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(create("out.bin", {option}).exitCode, ExitOk);
    }
}

} // namespace
