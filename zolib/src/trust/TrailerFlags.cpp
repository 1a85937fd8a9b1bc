// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The flags section: one big-endian 32-bit word.
#include "TrailerFlags.h"

#include "PackageTrailer.h"

#include <QtEndian>

#include <algorithm>

// Stores a 32-bit flags word in a trailer's unknown sections and reads it back. Writing drops the
// old section, then inserts the new one before the first higher type, as serialized trailers must
// be in type order.
quint32 TrailerFlags::read(const PackageTrailer &trailer)
{
    for (const PackageTrailer::Section &section : trailer.unknownSections)
        if (section.type == sectionType && section.body.size() == bodySize)
            return qFromBigEndian<quint32>(section.body.constData());
    return 0;
}

void TrailerFlags::write(PackageTrailer &trailer, quint32 flags)
{
    QList<PackageTrailer::Section> &sections = trailer.unknownSections;
    sections.removeIf(
        [](const PackageTrailer::Section &section) { return section.type == sectionType; });
    // Zero is stored as no section at all, which read() reports as 0 again.
    if (flags == 0)
        return;
    PackageTrailer::Section section;
    section.type = sectionType;
    section.body.resize(bodySize);
    qToBigEndian<quint32>(flags, section.body.data());
    const auto at =
        std::find_if(sections.begin(), sections.end(),
                     [](const PackageTrailer::Section &s) { return s.type > sectionType; });
    sections.insert(at, section);
}
