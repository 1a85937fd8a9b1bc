// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 5 of a run: the destination folder, installed host or fresh temporary folder.
#pragma once

struct RunState;

/// Sets `dstDirPath` from the header's destination kind; false when there is
/// no usable destination or the installed version is newer than the package.
bool getTargetFolder(RunState &state);
