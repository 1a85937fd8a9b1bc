// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: a whole package file (marker search, header, block bounds, checksum, trailer),
// in memory and read from its file as the installer reads it.
#include "FuzzSupport.h"
#include "PackageDigest.h"
#include "PackageFile.h"
#include "PackageTrailer.h"
#include "TrailerFlags.h"

namespace {

/// The trailer stage's reading: whatever follows the block, and the digest over the package.
void readTrailer(const PackageFile &package)
{
    const qint64 size = package.sizeFromMarker() - package.packageSize();
    if (size <= 0)
        return;
    const std::optional<PackageTrailer> trailer =
        PackageTrailer::parse(package.fromMarker() + package.packageSize(), size);
    if (!trailer)
        return;
    PackageDigest::of(package.fromMarker(), package.packageSize(), *trailer);
    TrailerFlags::read(*trailer);
}

/// What the installer's first stages ask of a package, in their order.
void inspect(const PackageFile &package)
{
    if (!package.hasMarker())
        return;
    if (package.markerOffset() + package.headerSize() > package.fileSize())
        FuzzSupport::fail("the header ends past the file");
    package.announcedLength();
    quint64 sum = 0;
    package.countCheckSum(sum);
    if (!package.blockFits())
        return;
    if (package.packageSize() > package.sizeFromMarker())
        FuzzSupport::fail("a block that fits ends past the file");
    readTrailer(package);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PackageFile package;
    package.read(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    inspect(package);
    // The installer reads the file into memory of its own: it must find what memory gives.
    PackageFile file;
    if (!file.open(FuzzSupport::writeInput("data.bin", data, size)) || !file.readPrivately())
        FuzzSupport::fail("a package file written whole cannot be read");
    if (file.fileSize() != qint64(size) || file.markerOffset() != package.markerOffset() ||
        file.headerSize() != package.headerSize() || file.blockFits() != package.blockFits())
        FuzzSupport::fail("the package read from its file differs from the same bytes in memory");
    inspect(file);
    return 0;
}
