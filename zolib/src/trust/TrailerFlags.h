// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The packer's wishes that a trailer carries for the installer, as one section of flags.
#pragma once

#include <QtGlobal>

class PackageTrailer;

/**
 * A section of its own (type 3) rather than a field of the modes section: a reader of
 * trailer 1.0 skips a section it does not know, so adding flags changed no byte that an
 * existing reader checks. The digest covers it like any other section.
 */
class TrailerFlags
{
public:
    static constexpr quint16 sectionType = 3;
    static constexpr int bodySize = 4;

    enum Flag : quint32
    {
        /// The installer applies the recorded modes and skips its permission pass.
        KeepModes = 1,
    };

    /// The flags the trailer carries; 0 without the section or with a body of another size.
    static quint32 read(const PackageTrailer &trailer);
    /// Replaces the section, or removes it for 0, keeping the sections in type order.
    static void write(PackageTrailer &trailer, quint32 flags);

private:
    TrailerFlags() = delete;
};
