// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 7 of a run: start the package's auto-executable file and wait for it.
#pragma once

struct RunState;

/// Runs the header's auto-executable file from the destination folder and
/// waits for it; when it fails, writes 10 + its exit code (at most 255)
/// through `exitCode`, otherwise leaves it alone.
void execTheAuto(const RunState &state, int *exitCode);
