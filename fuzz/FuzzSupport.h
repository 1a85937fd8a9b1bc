// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What every fuzz target shares: silence, and a private folder for readers that want a file.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

/// Drops every message: the readers warn about each bad input, and printing millions of
/// warnings would cost more than the reading.
void silence();

/// The input as a byte array that neither copies nor owns it.
QByteArray view(const uint8_t *data, size_t size);

/// A folder of this process under $TMPDIR, made on first use and removed at exit; false
/// in `ok` when it cannot be made. Readers that only read a file get their input there,
/// never at the fixed paths a real run uses.
QString privateFolder(bool &ok);

/// Writes the input into one file of the private folder, over the last input, and gives
/// its path; stops the run when it cannot.
QString writeInput(const char *name, const uint8_t *data, size_t size);

/// Stops the run on a broken promise of a reader, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *what);

} // namespace FuzzSupport
