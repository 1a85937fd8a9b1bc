// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The limits that the package format and the installer put on a package.
#pragma once

#include <QtGlobal>

namespace PackLimits {

/// The compressed block announces the payload's length in an unsigned 32-bit field.
constexpr qint64 maxPayload = 0xFFFFFFFFLL;
/// The installer takes the size of its package file as a signed 32-bit count.
constexpr qint64 maxPackageFile = 0x7FFFFFFFLL;
/// Linux refuses longer entry names (NAME_MAX) and longer paths (PATH_MAX with its zero).
constexpr qint64 maxNameBytes = 255;
constexpr qint64 maxPathBytes = 4095;

} // namespace PackLimits
