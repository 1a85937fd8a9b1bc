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
        /// The installer applies the recorded modes and skips its permission pass. Set by
        /// every package made since the pass became a choice; a trailer without it (made
        /// before, or with OpenModes) gets the pass it was made for.
        KeepModes = 1,
        /// The packer was asked for the pass (create --open-modes): the installed program
        /// ends writable by everyone. The installer reads KeepModes alone; this one says
        /// that its absence was wished, not inherited from an older packer.
        OpenModes = 2,
    };

    /// The flags the trailer carries; 0 without the section or with a body of another size.
    static quint32 read(const PackageTrailer &trailer);
    /// Replaces the section, or removes it for 0, keeping the sections in type order.
    static void write(PackageTrailer &trailer, quint32 flags);

private:
    TrailerFlags() = delete;
};
