// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The checksum stage's second half: the package's trailer, its digest and its signature.
#pragma once

#include <QString>

struct RunState;

/**
 * Reads the trailer after the block into the run state. A package without one installs as
 * it always did; a trailer that cannot be read is ignored with a warning, unless this
 * machine trusts keys: then only a package signed by one of them installs.
 */
bool checkTrailer(RunState &state);
