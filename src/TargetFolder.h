// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 5 of a run: the destination folder, installed host or fresh temporary folder.
#pragma once

struct RunState;

/// Sets `dstDirPath` from the header's destination kind; false when there is
/// no usable destination or the installed version is newer than the package.
bool getTargetFolder(RunState &state);

/// Takes the lock of the installed host `state.dstDirPath` and undoes or finishes an
/// interrupted run there; false, with the failure logged and the exit code set, when the
/// host is busy or its journal cannot be trusted or played back.
bool takeHost(RunState &state);

/// The exit code of a run that found another installer at work on its host for the
/// whole wait (75: "try again later", as sysexits.h has it).
constexpr int kHostBusyExitCode = 75;
/// How long a run waits for another installer of its host, unless
/// KIPLO_LOCK_WAIT_SECONDS says otherwise.
constexpr int kDefaultLockWaitSeconds = 60;
/// The exit code of a run whose --target folder is no safe place to write into: a link,
/// another user's folder, or one that others may write. The older refusals (not a folder,
/// not empty, cannot be made) keep the stage's 5.
constexpr int kTargetRefusedExitCode = 9;
