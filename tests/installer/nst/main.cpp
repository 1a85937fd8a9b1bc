// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Entry of the unsupported-target tests: an application object for the dialog, and two helper
// modes.
#include "ExePath.h"
#include "NstFile.h"
#include "TargetCheck.h"
#include "WarningDlg.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// Shows the dialog on the real platform of the environment (xcb under Xvfb) and saves what
// the screen shows of it: the pictures in docs/ come from here.
int takeScreenshot(const char *direction, const char *output)
{
    const bool rtl = std::strcmp(direction, "rtl") == 0;
    if (!rtl && std::strcmp(direction, "ltr") != 0) {
        std::fprintf(stderr, "--screenshot: the direction is ltr or rtl, not %s\n", direction);
        return 2;
    }
    int argc = 1;
    char name[] = "installer_nst_test";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    NstFile nst(rtl ? hebrewWarning() : englishWarning());
    if (!nst.ok) {
        std::fprintf(stderr, "--screenshot: cannot write %s\n", qPrintable(NstFile::path()));
        return 1;
    }
    WarningDlg dlg;
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) {
        std::fprintf(stderr, "--screenshot: the dialog never appeared\n");
        return 1;
    }
    // The style sheet's images and the fonts settle over the next few paints.
    QTest::qWait(500);
    const QPixmap shot = dlg.screen()->grabWindow(dlg.winId());
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(output), "PNG")) {
        std::fprintf(stderr, "--screenshot: cannot save %s\n", output);
        return 1;
    }
    return 0;
}

// Run from a copy of this executable, so that the test sees where the installer would look.
int checkTargetOnly()
{
    std::printf("%s\n", getExePath().toUtf8().constData());
    return checkTarget() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--screenshot") == 0)
        return takeScreenshot(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "--check-target") == 0)
        return checkTargetOnly();

    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A run that crashed may have left its nst.xml behind, which would upset every later case.
    QFile::remove(NstFile::path());
    return RUN_ALL_TESTS();
}
