// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Where the installer's own executable lies, from which everything travelling with it is found.
#pragma once

#include <QString>

/// The absolute path of the running executable (not of its folder); empty only
/// when the system gives none.
QString getExePath();
