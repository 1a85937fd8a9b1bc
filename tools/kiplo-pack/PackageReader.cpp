// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What each fault of a package file is called in kiplo-pack's messages.
#include "PackageReader.h"

#include "PackageFile.h"

namespace {

// Turns what PackageFile found out about a file into failures that carry the path and ExitInput.
// Opening runs from the cheapest requirement to the most specific: the file opens and maps, has a
// marker, has a whole header, and contains the announced block. The first requirement that does
// not hold decides the message.
Failure inputFailure(const QString &path, const QString &why)
{
    return Failure(ExitInput, QStringLiteral("%1: %2").arg(path, why));
}

Failure headerFailure(const PackageFile &package, const QString &path)
{
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added state; unhandled, it would leave the switch and count as success.
    switch (package.headerState()) {
    case PackageFile::HeaderCut:
        return inputFailure(path, QStringLiteral("the header is cut short (the file ends %1 "
                                                 "bytes after the marker)")
                                      .arg(package.sizeFromMarker()));
    case PackageFile::HeaderDamaged:
        return inputFailure(path, QStringLiteral("the header holds a damaged string"));
    case PackageFile::HeaderWhole:
        break;
    }
    return Failure();
}

Failure blockFailure(const PackageFile &package, const QString &path)
{
    // Tested before the fit, so that a negative length gets its own message instead of being
    // reported as a package cut short.
    if (package.blockLength() < 0)
        return inputFailure(path,
                            QStringLiteral("the header announces a negative block length (%1)")
                                .arg(package.blockLength()));
    if (!package.blockFits())
        return inputFailure(path, QStringLiteral("the package is cut short: the header announces "
                                                 "a compressed block of %1 bytes, but only %2 "
                                                 "follow")
                                      .arg(package.blockLength())
                                      .arg(package.bytesAfterHeader()));
    return Failure();
}

} // namespace

Failure PackageReader::map(PackageFile &file, const QString &path)
{
    if (!file.open(path))
        return inputFailure(path, QStringLiteral("cannot open: %1").arg(file.errorString()));
    if (!file.map())
        return inputFailure(path, QStringLiteral("cannot map: %1").arg(file.errorString()));
    return Failure();
}

Failure PackageReader::open(PackageFile &package, const QString &path)
{
    const Failure mapped = map(package, path);
    if (mapped.failed())
        return mapped;
    // The header messages count from the marker, so its presence is settled before the header
    // state is asked for.
    if (!package.hasMarker())
        return inputFailure(path, QStringLiteral("no package marker found"));
    const Failure header = headerFailure(package, path);
    if (header.failed())
        return header;
    // The block length comes from the header, so it is judged only after the header proved whole.
    return blockFailure(package, path);
}
