// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The product id record of a temporary install, from the disk image the installer runs from.
#include "support/InstallerCase.h"

using namespace InstallerCase;

namespace {

struct ProductIdCase
{
    const char *name;
    /// File name of the ext4 image holding the bundle; empty to run from a plain folder.
    QString imageName;
    /// The ProductId text of the record; null when no record may be written.
    const char *productId;
    // Expected debug text; when empty, the log isn't checked for one. The same goes for the
    // warning.
    QString debug;
    QString warning;
};

// In the first row the log shows the id as a number, 42, while the record keeps the text "0042"
// with its zeros. An id that doesn't convert is logged as 0 with a warning and leaves no record,
// yet the installation still succeeds.
const std::vector<ProductIdCase> kCases = {
    {"numeric_id_in_any_letter_case", "Setup_PID_0042.img", "0042", "pid := 42", QString()},
    {"id_that_is_no_number", "setup_pid_12.final.img", nullptr, "pid := 0", "pid is not diagit."},
    {"image_without_an_id", "Setup.img", nullptr, QString(), "pid is empty."},
    {"not_on_a_disk_image", QString(), nullptr, QString(), "pid is empty."},
};

class ProductIdTest : public testing::TestWithParam<ProductIdCase>
{
};

// The installer and data.bin are put in place first because the setup script copies both into the
// mounted image. Without an image name the script parts are left out and the installer runs from
// its plain folder.
TEST_P(ProductIdTest, RecordInTheTemporaryFolder)
{
    const ProductIdCase &param = GetParam();
    Case c(QStringLiteral("productid-") + param.name);
    // The package's program keeps the record it finds beside itself.
    const QString src =
        c.source({{"run.sh", c.argvScript("argv.txt", "cp \"$(dirname \"$0\")/CurrentPid.cfg\" '" +
                                                          c.kept() + "/' 2>/dev/null; exit 0")}});
    c.installInstaller();
    c.writeDataBin(Package::of(tempHeader("run.sh"), payloadOf(src)).bytes());

    const QString volume = c.dir + "/volume";
    const QString bundleExe = volume + "/Setup.app/Contents/MacOS/Setup";
    if (!param.imageName.isEmpty()) {
        const QString image = c.dir + "/" + param.imageName;
        QDir().mkpath(volume);
        // The two paths are set as shell variables in front of a raw string, which leaves its own
        // $ signs to the shell. Mounting needs tools and rights that a host may lack, so each
        // failing step writes its reason to the skip file instead of failing the test.
        c.addSetup("img='" + image + "'\nvol='" + volume + "'\n" + R"SH(
if ! command -v mkfs.ext4 >/dev/null 2>&1; then
    echo "mkfs.ext4 is missing (e2fsprogs)" >"$KCASE/skip"
elif ! { truncate -s 64M "$img" && mkfs.ext4 -q -F "$img"; } 2>"$KCASE/mkfs-error"; then
    echo "mkfs.ext4 failed: $(cat "$KCASE/mkfs-error")" >"$KCASE/skip"
elif ! mount -o loop "$img" "$vol" 2>"$KCASE/mount-error"; then
    echo "no loop device to mount an image: $(cat "$KCASE/mount-error")" >"$KCASE/skip"
else
    mkdir -p "$vol/Setup.app/Contents/MacOS"
    cp "$KCASE/app/Kiplo" "$vol/Setup.app/Contents/MacOS/Setup"
    cp "$KCASE/app/data.bin" "$vol/Setup.app/Contents/MacOS/data.bin"
fi
)SH");
        // Replaces the usual start so that the copy on the mounted image runs. With a skip file
        // present nothing is started and rc is 0.
        c.setRun(R"SH(if [ -f "$KCASE/skip" ]; then rc=0; else
"$vol/Setup.app/Contents/MacOS/Setup" </dev/null >"$KCASE/stdout.txt" 2>"$KCASE/stderr.txt"
rc=$?; fi)SH");
        // The image may never have been mounted, so a failing umount is ignored.
        c.addAfter(R"SH(umount "$vol" 2>/dev/null || true)SH");
    }

    const Result r = c.run();
    // Comes before all expectations, since a skipped run never started the installer and has no
    // argv.txt to show.
    if (!r.skipReason.isEmpty())
        GTEST_SKIP() << r.skipReason.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(QFile::exists(c.kept() + "/argv.txt")) << "the installation did not go on";
    if (param.productId) {
        EXPECT_EQ(TestSupport::readFile(c.kept() + "/CurrentPid.cfg"),
                  QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product>\n"
                             "    <ProductId>") +
                      param.productId + "</ProductId>\n</Product>\n");
    } else {
        // The script hides a failing cp and exits with 0, so a missing copy means that no record
        // lay beside the program. The argv.txt check above rules out that the script simply never
        // ran.
        EXPECT_FALSE(QFile::exists(c.kept() + "/CurrentPid.cfg"));
    }
    if (!param.imageName.isEmpty()) {
        EXPECT_TRUE(r.hasDebug("bindlename: \"" + volume + "/Setup.app\"")) << r.describe();
        // The logged image path is lower case throughout, folders included, so Setup_PID_0042.img
        // appears as setup_pid_0042.img.
        EXPECT_TRUE(r.hasDebug("sExePath= \"" + (c.dir + "/" + param.imageName).toLower() + "\""))
            << r.describe();
    }
    if (!param.debug.isEmpty()) {
        EXPECT_TRUE(r.hasDebug(param.debug)) << r.describe();
    }
    if (!param.warning.isEmpty()) {
        EXPECT_TRUE(r.hasWarning(param.warning)) << r.describe();
    }
    // The record was written to the temporary folder, so it must be gone as well; only the
    // script's copy in kept/ survives.
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(ProductId, ProductIdTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProductIdCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
