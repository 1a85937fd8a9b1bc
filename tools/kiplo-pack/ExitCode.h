// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// kiplo-pack's exit codes and the failure that carries one with its message.
#pragma once

#include <QString>

/// Documented in --help and the README; scripts rely on them.
enum ExitCode : int
{
    ExitOk = 0,
    ExitUsage = 1,  ///< unknown command or option, missing or bad argument or option value
    ExitInput = 2,  ///< missing or unreadable source, bad or damaged package
    ExitOutput = 3, ///< output cannot be written, or would break the format's limits
};

/// The outcome of one step: ExitOk, or a code with the reason shown to the user.
class Failure
{
public:
    Failure() = default;
    Failure(ExitCode code, const QString &message) : code(code), message(message) {}

    bool failed() const { return code != ExitOk; }

    ExitCode code = ExitOk;
    QString message;
};
