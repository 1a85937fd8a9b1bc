// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The state that one installer run passes from stage to stage.
#pragma once

#include "ExHeader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

class FileRestore;

/// The package file; opened read-only by openDataFile and left open (its
/// mapping backs `data`) until the process ends.
extern QFile dataFile;
/// The package bytes from the marker on, a view over the mapping of `dataFile`.
extern QByteArray data;
/// The package header; before it is read its strings are null and its marker preset.
extern ExHeader hdr;
/// The temporary file holding the decompressed payload; empty until detachData succeeds.
extern QString dataFilePath;
/// The destination folder; empty until getTargetFolder sets it.
extern QString dstDirPath;
/// The rollback store, owned by main; null until main creates it.
extern FileRestore *fileRestore;
