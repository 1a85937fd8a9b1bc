// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Which files of the tree are one file under several names, as one trailer section.
#pragma once

#include <QList>
#include <QString>

#include <optional>

class NTreeNode;
class PackageTrailer;

/**
 * The payload still carries the bytes of every name, so an installer that does not know the
 * section (type 5) skips it and writes each name as a file of its own, as before. One that
 * knows it writes them all the same, then makes each later name a link to the first: the
 * bytes are read in the payload's order whatever the links, and a name that cannot be linked
 * keeps its copy.
 */
class TrailerHardLinks
{
public:
    static constexpr quint16 sectionType = 5;

    /// The node at index `node` (in tree order, as the modes count them) is the same file as
    /// the earlier node at `sameAs`, the first name of the file.
    struct Pair
    {
        quint32 node = 0;
        quint32 sameAs = 0;
        bool operator==(const Pair &other) const
        {
            return node == other.node && sameAs == other.sameAs;
        }
    };

    /// The pairs; an empty list without the section, nullopt for a body that is no list of
    /// pairs.
    static std::optional<QList<Pair>> read(const PackageTrailer &trailer);
    /// Replaces the section, or removes it for an empty list.
    static void write(PackageTrailer &trailer, const QList<Pair> &pairs);
    /// True when every pair names two files of this tree, the later by the first name of its
    /// file, each later name once; else false and why.
    static bool fits(const QList<Pair> &pairs, const NTreeNode &root, QString *reason = nullptr);

private:
    TrailerHardLinks() = delete;
};
