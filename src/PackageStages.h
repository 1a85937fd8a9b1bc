// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stages 1 to 4 of a run: find and open the package, cut it at its marker, verify, decompress.
#pragma once

#include <QString>

struct RunState;

/// data.bin beside the executable when there is one, else the executable itself.
QString getDataFilePath();

/// Opens the package file read-only into `dataFile`, refusing one that another user than
/// root or the runner owns or can write, or that lies in a folder such a user can write.
bool openDataFile(RunState &state);
/// Reads the package file into private memory and finds its first marker.
bool readData(RunState &state);
/// Takes the header into `hdr` and checks the compressed block's checksum.
bool countDataCheckSum(RunState &state);
/// Decompresses the payload into a new temporary file, recorded in `dataFilePath`. With
/// `writeWhileInflating`, a decompression already running on its thread is left running:
/// the later stages read the file as it grows, and collectInflation() ends it.
bool detachData(RunState &state);
/// Waits for a decompression left running by detachData and reports it as that stage
/// would have; true when none was running or it gave the whole payload. On a failure
/// `inflationFailed` is set: the run then ends as a failed decompression.
bool collectInflation(RunState &state);

/// Takes the header that readData found into `hdr`, as the checksum stage
/// does, and nothing else; false when it is cut short or damaged.
bool readHeader(RunState &state);
