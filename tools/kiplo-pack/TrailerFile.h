// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A package's trailer in its file: read and checked against the package, sealed, written.
#pragma once

#include "ExitCode.h"
#include "PackageTrailer.h"
#include "TrailerHardLinks.h"
#include "TrailerLinkTimes.h"

#include <optional>

class NTreeNode;
class PackageFile;

/**
 * Shared by create, append, sign, list, verify and extract, so that every command takes
 * the same bytes for the trailer and the same digest for a match.
 */
class TrailerFile
{
public:
    /// Bytes of the file after the package's block.
    static qint64 sizeAfterBlock(const PackageFile &package);
    /// The trailer after the block, its digest checked; nullopt without failure when nothing
    /// follows the block. A digest that does not match the package fails. Bytes that are no
    /// readable trailer fail too, unless `unreadable` is given: the installer then ignores
    /// them, so a command that says what the installer would do only warns (the reason is
    /// left there) and goes on without a trailer.
    static Failure read(const PackageFile &package, std::optional<PackageTrailer> &trailer,
                        QString *unreadable = nullptr);
    /// Sets the trailer's digest for this package.
    static Failure seal(const PackageFile &package, PackageTrailer &trailer);
    /// Sets the trailer's digest for the `size` bytes of a package (marker to end of block)
    /// about to be written to `path`.
    static Failure seal(const char *package, qint64 size, const QString &path,
                        PackageTrailer &trailer);
    /// The trailer's bytes, to follow the first `kept` bytes of the file at `path`; fails
    /// when the file would grow beyond what the installer reads.
    static Failure serialize(const PackageTrailer &trailer, qint64 kept, const QString &path,
                             QByteArray &bytes);
    /// Replaces the package's file with everything up to the end of its block (an installer
    /// before the marker included) followed by `trailer`, keeping the file's permissions.
    static Failure rewrite(const PackageFile &package, const PackageTrailer &trailer);
    /// The permission bits of every node of an imported tree, in the tree section's order.
    static Failure readModes(const NTreeNode &root, QList<quint16> &modes);

    /// The modification and access times of each link below the folder `source`, in the
    /// links' order, to the millisecond.
    static Failure readLinkTimes(const QString &source, const QList<PackageTrailer::Link> &links,
                                 QList<TrailerLinkTimes::Times> &times);
    /// Every file of an imported tree that is another name of an earlier file of the tree
    /// (the same device and inode), with that file's first name.
    static Failure readHardLinks(const NTreeNode &root, QList<TrailerHardLinks::Pair> &pairs);

private:
    TrailerFile() = delete;
};
