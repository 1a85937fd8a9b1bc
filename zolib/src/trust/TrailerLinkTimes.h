// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The times of the trailer's symbolic links, as one section beside the links section.
#pragma once

#include <QDateTime>
#include <QList>

#include <limits>

class PackageTrailer;

/**
 * A section of its own (type 4), not a field of the links section, whose layout every 1.0
 * reader checks: a reader that does not know it skips it, and an older installer makes the
 * links with the time of their making, as it always did. One record a link, in the links
 * section's order.
 */
class TrailerLinkTimes
{
public:
    static constexpr quint16 sectionType = 4;
    /// Two big-endian 64-bit counts of milliseconds since 1970-01-01T00:00:00Z.
    static constexpr int recordSize = 16;
    /// Stands for a time the packer did not have.
    static constexpr qint64 noTime = std::numeric_limits<qint64>::min();

    struct Times
    {
        QDateTime modified;
        QDateTime accessed;
    };

    /// The times of every link, in the links' order; empty without the section, or when its
    /// body does not hold exactly one record for each of the trailer's links.
    static QList<Times> read(const PackageTrailer &trailer);
    /// Replaces the section, or removes it for an empty list.
    static void write(PackageTrailer &trailer, const QList<Times> &times);

private:
    TrailerLinkTimes() = delete;
};
