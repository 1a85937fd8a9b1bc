// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: the trailer after a package's block, and the links it lists.
#include "FuzzSupport.h"
#include "PackageTrailer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString reason;
    const std::optional<PackageTrailer> trailer = PackageTrailer::parse(
        reinterpret_cast<const char *>(data), static_cast<qint64>(size), &reason);
    if (!trailer) {
        if (reason.isEmpty())
            FuzzSupport::fail("a refused trailer gives no reason");
        return 0;
    }
    // The digest covers serialize()'s bytes: a trailer with two byte forms could carry
    // bytes that no signature speaks for.
    if (trailer->serialize() != FuzzSupport::view(data, size))
        FuzzSupport::fail("a parsed trailer does not serialize to its own bytes");
    PackageTrailer::checkLinks(trailer->links);
    return 0;
}
