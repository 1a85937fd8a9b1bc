// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// kiplo-warning: the refused-machine dialog as a program of its own, so that only it needs the GUI
// libraries.
#include "WarningDlg.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The installer hands over the texts of the nst.xml it read and checked: this program
    // reads no file of its own, and runs from memory, with no folder to look in.
    if (argc != 5) {
        std::fputs("usage: kiplo-warning TITLE MESSAGE BUTTON-TEXT TEXT-DIRECTION\n", stderr);
        return 2;
    }
    const WarningDlg::Texts texts{QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]),
                                  QString::fromUtf8(argv[3]), QString::fromUtf8(argv[4])};
    QApplication app(argc, argv);
    WarningDlg dialog(texts);
    dialog.show();
    return app.exec();
}
