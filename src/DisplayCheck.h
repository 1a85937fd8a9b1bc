// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Whether the warning dialog can open a window, and what a refused machine without a display gets.
#pragma once

#include <QString>

/// Exit code of an installer that refuses the machine and has no display for its warning.
constexpr int kNoDisplayExitCode = 7;

/**
 * To be asked before the application object is created: the toolkit ends the
 * process with a core dump when its platform cannot start. True when the
 * platform that QT_QPA_PLATFORM names needs no display (offscreen, minimal,
 * vnc), or when the X server of DISPLAY (or the Wayland compositor of
 * WAYLAND_DISPLAY, for a Wayland platform) accepts a connection on its socket.
 * Otherwise false, with the reason in `reason` when it is given.
 */
bool displayAvailable(QString *reason = nullptr);

/**
 * Stands in for the warning dialog: logs the reason as a warning, writes the
 * dialog's title and message from nst.xml beside the executable to standard
 * error, and returns kNoDisplayExitCode.
 */
int showWarningWithoutDisplay(const QString &reason);

/**
 * Shows the warning dialog: runs `dialogProgram`, the dialog's own program
 * (kiplo-warning) that the installer carries, with the texts of nst.xml beside
 * the executable, and returns its exit code. The installer links no GUI
 * library: where the display is missing, or the dialog's program cannot start
 * (the GUI libraries it needs are missing, say), a line on standard error says
 * why, the texts follow as without a display, and the result is
 * kNoDisplayExitCode.
 */
int showWarningDialog(const QByteArray &dialogProgram);
