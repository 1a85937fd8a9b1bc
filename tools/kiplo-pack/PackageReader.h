// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Opens a package for kiplo-pack: the library's findings, told as kiplo-pack's failures.
#pragma once

#include "ExitCode.h"

class PackageFile;

/**
 * The library's PackageFile finds the marker, reads the header and says whether the
 * block lies inside the file; kiplo-pack takes a package only when all of that holds, so
 * that nobody touches a block that is not there.
 */
class PackageReader
{
public:
    /// Opens and maps any file, package or not.
    static Failure map(PackageFile &file, const QString &path);
    /// Also requires a marker, a whole header and a block inside the file.
    static Failure open(PackageFile &package, const QString &path);

private:
    PackageReader() = delete;
};
