// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: a whole package file (marker search, header, block bounds, checksum, trailer).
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
    return 0;
}
