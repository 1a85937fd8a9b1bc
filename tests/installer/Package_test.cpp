// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer finding, reading, verifying and unpacking its package (exit codes 1 to 4).
#include "support/InstallerCase.h"

#include <functional>
#include <sys/stat.h>

using namespace InstallerCase;

namespace {

/// A temporary-mode package whose program leaves kept/<mark> behind.
QByteArray runnablePackage(const Case &c, const QString &mark)
{
    // The mark goes into the source folder's name, so "appended.txt" gives "source-appended.txt"
    // and this package's files stay apart from those of the good package built in the same case.
    const QString src = c.source({{"run.sh", c.argvScript(mark)}}, "source-" + mark);
    return Package::of(tempHeader("run.sh", "ran"), payloadOf(src)).bytes();
}

struct PackageCase
{
    // Also serves as the GoogleTest parameter name, so it must be unique and hold only letters,
    // digits and underscores. ExitCodeLogAndCleanUp compares it with a literal too, so renaming
    // corrupt_block_with_matching_sum here alone would silently drop that row's extra checks.
    const char *name;
    // Runs once, before the installer starts. The good package arrives const, so a row that
    // damages it works on a copy.
    std::function<void(const Case &c, const Package &good)> arrange;
    // Also tells whether detachData() must show up in the log: it must for 0 and 4, and must not
    // for 1, 2 and 3.
    int exitCode;
    const char *warning; ///< the stage's own warning; null for a successful run
};

const std::vector<PackageCase> kCases = {
    {"appended_to_the_executable",
     [](const Case &c, const Package &good) { c.installInstaller(good.bytes()); }, 0, nullptr},
    {"in_data_bin",
     [](const Case &c, const Package &good) {
         c.installInstaller();
         c.writeDataBin(good.bytes());
     },
     0, nullptr},
    {"data_bin_wins_over_appended",
     [](const Case &c, const Package &good) {
         // Both packages can run, so picking the wrong one would leave appended.txt instead of
         // argv.txt, and the test looks at both.
         c.installInstaller(runnablePackage(c, "appended.txt"));
         c.writeDataBin(good.bytes());
     },
     0, nullptr},
    {"junk_before_the_marker",
     [](const Case &c, const Package &good) {
         c.installInstaller();
         // The byte 0x52 is 'R', so the junk ends in "RZO", three quarters of the marker "RZOK",
         // and the search meets "RZORZOK". After the failed fourth byte it must still count that
         // 'R' as a possible new start, or it would miss the real marker.
         c.writeDataBin(QByteArray(5000, '\x52') + "ZO" + good.bytes() + "trailing junk");
     },
     0, nullptr},
    {"first_of_two_markers_wins",
     [](const Case &c, const Package &good) {
         c.installInstaller();
         c.writeDataBin(good.bytes() + runnablePackage(c, "second.txt"));
     },
     0, nullptr},
    {"no_package_anywhere", [](const Case &c, const Package &) { c.installInstaller(); }, 2,
     "[Kiplo.exe readData] Failed to find the data!"},
    {"empty_data_bin",
     [](const Case &c, const Package &) {
         c.installInstaller();
         // A data.bin without a byte in it counts as a missing package (2), not as a file that
         // can't be opened (1).
         c.writeDataBin(QByteArray());
     },
     2, "[Kiplo.exe readData] Failed to find the data!"},
    {"data_bin_is_a_folder",
     [](const Case &c, const Package &good) {
         c.installInstaller(good.bytes());
         // The appended package is sound, so exit code 1 shows that a data.bin which can't be
         // opened ends the run, with no fallback to the appended copy.
         QDir().mkpath(c.app() + "/data.bin");
     },
     1, "[Kiplo.exe openDataFile] Failed to open the data file!"},
    {"data_bin_is_a_pipe",
     [](const Case &c, const Package &good) {
         c.installInstaller(good.bytes());
         // A plain blocking open of a pipe for reading waits until a writer comes, and none does
         // here, so this row also covers the installer not hanging.
         ASSERT_EQ(::mkfifo(QFile::encodeName(c.app() + "/data.bin").constData(), 0644), 0);
     },
     1, "[Kiplo.exe openDataFile] Failed to open the data file!"},
    {"changed_byte_in_block",
     [](const Case &c, const Package &good) {
         Package bad = good;
         // Flipping the lowest bit moves the byte sum by exactly one, for example 0x40 to 0x41, so
         // the sum stored in the header can no longer match.
         bad.block[bad.block.size() / 2] = static_cast<char>(bad.block[bad.block.size() / 2] ^ 1);
         c.installInstaller();
         c.writeDataBin(bad.bytes());
     },
     3, "[Kiplo.exe countDataCheckSum] The Kiplo package file checksum error!"},
    {"changed_byte_in_a_large_block",
     [](const Case &c, const Package &) {
         // Large enough that the decompression started beside the checksum is
         // still at work when the checksum fails.
         QByteArray noise(16 << 20, Qt::Uninitialized);
         // A fixed seed gives the same noise in every run, and unsigned overflow wraps by
         // definition. The top byte is taken because the low bits of such a generator repeat after
         // short periods. Noise like this hardly compresses, so the block stays near 16 MiB.
         quint32 x = 12345;
         for (char &b : noise)
             b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         const QString src = c.source({{"run.sh", c.argvScript()}, {"noise.bin", noise}}, "large");
         Package bad = Package::of(tempHeader("run.sh"), payloadOf(src));
         // The change sits almost at the end, so a decompression that started early has nearly the
         // whole block to work through before it could notice.
         bad.block[bad.block.size() - 3] = static_cast<char>(bad.block[bad.block.size() - 3] ^ 1);
         c.installInstaller();
         c.writeDataBin(bad.bytes());
     },
     3, "[Kiplo.exe countDataCheckSum] The Kiplo package file checksum error!"},
    {"package_cut_inside_the_block",
     [](const Case &c, const Package &good) {
         c.installInstaller();
         // The header still states the full length while only half the block follows, so the data
         // run out during the count. That has its own warning, distinct from a sum that was
         // counted and differs.
         c.writeDataBin(good.bytes().left(good.headerBytes().size() + good.block.size() / 2));
     },
     3, "[Kiplo.exe countDataCheckSum] Failed to count the data checksum!"},
    {"negative_length_with_a_stored_sum",
     [](const Case &c, const Package &good) {
         Package bad = good;
         // The stored sum still belongs to the real block, so the run must stop at the checksum.
         // negative_length_with_zero_sum uses the same length with a sum of 0 and gets one stage
         // further.
         bad.dataLength = -8;
         c.installInstaller();
         c.writeDataBin(bad.bytes());
     },
     3, "[Kiplo.exe countDataCheckSum] The Kiplo package file checksum error!"},
    {"corrupt_block_with_matching_sum",
     [](const Case &c, const Package &good) {
         Package bad = good;
         // Past the length field and the zlib header: the deflate data themselves.
         for (int i = 6; i < bad.block.size(); i += 7)
             bad.block[i] = static_cast<char>(~bad.block[i]);
         // Must come after the loop: the sum is taken over the damaged bytes, so the checksum
         // stage passes and only the decompression can fail.
         bad.dataCheckSum = static_cast<qint64>(byteSum(bad.block));
         c.installInstaller();
         c.writeDataBin(bad.bytes());
     },
     4, "[Kiplo.exe detachData] Failed to uncompress the data!"},
    {"negative_length_with_zero_sum",
     [](const Case &c, const Package &good) {
         Package bad = good;
         bad.dataLength = -8;
         // Zero is the sum of no bytes at all, so the checksum stage lets this through and
         // detachData() has to reject it.
         bad.dataCheckSum = 0;
         c.installInstaller();
         c.writeDataBin(bad.bytes());
     },
     4, "[Kiplo.exe detachData] Failed to uncompress the data!"},
    {"header_cut_short",
     [](const Case &c, const Package &good) {
         c.installInstaller();
         // Seven bytes keep the four-byte marker whole but cut the fields after it, so the search
         // succeeds and the expected code is 4 rather than 2.
         c.writeDataBin(good.headerBytes().left(7));
     },
     4, "[Kiplo.exe detachData] Failed to uncompress the data!"},
};

class PackageTest : public testing::TestWithParam<PackageCase>
{
};

TEST_P(PackageTest, ExitCodeLogAndCleanUp)
{
    const PackageCase &param = GetParam();
    Case c(QStringLiteral("package-") + param.name);
    const QString src = c.source({{"run.sh", c.argvScript()}, {"doc/readme.txt", "hello"}});
    // The quotes in the header must group words: the script has to receive two arguments, "first"
    // and "second word", which argv.txt later shows one per line.
    const Package good = Package::of(tempHeader("run.sh", "first \"second word\""), payloadOf(src));
    param.arrange(c, good);

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()")) << r.describe();
    // Whatever stage stopped the run, it leaves no payload, folder or store behind.
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
    // The decompression may start early, but its messages belong to its stage.
    const int detaching = r.log.indexOf(" Debug: [Kiplo.exe] Enter detachData() ");
    // indexOf() gives -1 when the line was never logged, so this ties entering detachData() to the
    // two exit codes that lie at or beyond that stage.
    EXPECT_EQ(detaching >= 0, param.exitCode == 0 || param.exitCode == 4) << r.describe();
    for (int i = 0; i < r.log.size(); ++i) {
        if (r.log[i].contains("[CompressHelper")) {
            EXPECT_GT(i, detaching) << r.describe();
        }
    }
    if (QLatin1String(param.name) == QLatin1String("corrupt_block_with_matching_sum")) {
        const int helper =
            r.log.indexOf(" Warning: [CompressHelper::uncompress] Failed to uncompress the data! ");
        // The row expects exit code 4, so detaching should be a real index here, and a missing
        // helper warning (-1) fails this check as well.
        EXPECT_GT(helper, detaching) << r.describe();
        // value() returns an empty entry past the end of the log, so a log that stops after the
        // helper's warning fails the comparison instead of reading out of range.
        EXPECT_EQ(r.log.value(helper + 1),
                  " Warning: [Kiplo.exe detachData] Failed to uncompress the data! ")
            << r.describe();
    }
    if (param.warning) {
        // A failed stage must also keep the package's program from starting, hence no argv.txt.
        EXPECT_TRUE(r.hasWarning(param.warning)) << r.describe();
        EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
    } else {
        EXPECT_EQ(TestSupport::readFile(c.kept() + "/argv.txt"), "first\nsecond word\n")
            << r.describe();
    }
    // Only the package that the marker search found first ever runs.
    EXPECT_FALSE(QFile::exists(c.kept() + "/appended.txt"));
    EXPECT_FALSE(QFile::exists(c.kept() + "/second.txt"));
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PackageCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(PackageMarker, InstallerImageHoldsNoMarker)
{
    // The installer takes the first marker of its own file as the package's start.
    const QByteArray image = TestSupport::readFile(installerPath());
    // An unreadable file would come back empty, and searching it would give -1 as well, so the
    // check below would pass without having looked at anything.
    ASSERT_FALSE(image.isEmpty()) << installerPath().toStdString();
    // Appended packages lie behind the image, so a marker inside the image would be found before
    // theirs.
    EXPECT_EQ(image.indexOf(QByteArray("RZ") + "OK"), -1);
}

} // namespace
