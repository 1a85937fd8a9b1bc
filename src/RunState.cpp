// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The state that one installer run passes from stage to stage.
#include "RunState.h"

#include "FileRestore.h"

QFile dataFile;
QByteArray data;
ExHeader hdr;
QString dataFilePath;
QString dstDirPath;
FileRestore *fileRestore = nullptr;
