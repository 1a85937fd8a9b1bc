// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The rules behind the platform layer's answers, apart from the running process so they can be
// checked alone.
#pragma once

#include <QByteArray>
#include <QString>

namespace PlatformPrivate {

/// Where the executable lies when the system cannot say (no /proc): `execFn`, the name
/// the kernel was asked to run, taken against the working folder; else `argv0` as a shell
/// finds it: against the working folder when it holds a slash, else in each folder of
/// `pathVariable` in turn (an empty entry is the working folder), the first executable
/// regular file. The result is canonical; empty when neither leads to a file.
QString findExecutable(const QByteArray &execFn, const QByteArray &argv0,
                       const QByteArray &pathVariable);

} // namespace PlatformPrivate
