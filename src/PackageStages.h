// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stages 1 to 4 of a run: find and open the package, cut it at its marker, verify, decompress.
#pragma once

#include <QString>

/// data.bin beside the executable when there is one, else the executable itself.
QString getDataFilePath();

/// Opens the package file read-only into `dataFile`.
bool openDataFile();
/// Maps the package file and points `data` at its first marker.
bool readData();
/// Reads the header into `hdr` and checks the compressed block's checksum.
bool countDataCheckSum();
/// Decompresses the payload into a new temporary file, recorded in `dataFilePath`.
bool detachData();

/// Reads the header into `hdr` from `data`, as the checksum stage does, and
/// nothing else; false when the header is cut short.
bool readHeader();
/// The payload's size as the compressed block announces it; -1 when the block
/// does not fit the package or is too short to say.
qint64 announcedPayloadSize();
