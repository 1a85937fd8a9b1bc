// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The checksum stage's second half: the package's trailer, its digest and its signature.
#pragma once

#include <QString>

struct RunState;

/**
 * Reads the trailer after the block into the run state. A package without one installs as
 * it always did; bytes after the block that are no trailer (they do not begin with its
 * magic) are ignored with a warning, while a trailer that begins with the magic must be
 * whole and match its digest. When the trusted keys' folder exists, only a package signed
 * by a key loaded from it installs; a folder from which no key loads refuses every package.
 */
bool checkTrailer(RunState &state);
