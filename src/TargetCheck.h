// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Decides from nst.xml beside the executable whether this machine may be installed on.
#pragma once

#include <QString>

/// The processor family of this build, as nst.xml names it.
QString getCurTarget();

/// True when the installer may go on; false when nst.xml refuses the current
/// target and the warning dialog is to be shown instead.
bool checkTarget();
