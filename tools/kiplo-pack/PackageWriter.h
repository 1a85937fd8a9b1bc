// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writes a package, header and compressed payload, from a tree imported from disk.
#pragma once

#include "ExitCode.h"
#include "ParallelDeflater.h"

#include <functional>

class ExHeader;
class NTreeNode;

/**
 * Streams: the payload is never held in memory, neither plain nor compressed. Its length
 * is measured first (the library's own writer into a counting device, plus the file
 * sizes), the header goes out with placeholders, the payload flows through the library's
 * store_tree into a deflating device that writes into the output, and the block's length
 * and checksum are filled in last. A trailer, when asked for, follows in the same file
 * before it is committed. The output appears only when everything succeeded.
 */
class PackageWriter
{
public:
    /// How the block is deflated: in pieces on `jobs` threads (the library's
    /// ParallelDeflater), or as one stream, the bytes of earlier versions (DeflateDevice).
    struct Compression
    {
        int jobs = 1;
        int level = ParallelDeflater::defaultLevel;
        bool singleStream = false;
    };

    /// Given the package's bytes (marker to end of block) as they lie in the output, fills
    /// in the bytes that follow them there.
    using Seal = std::function<Failure(const char *package, qint64 size, QByteArray &after)>;

    /// Bytes of the tree section that store_tree would write for this tree.
    static qint64 treeSectionLength(NTreeNode &root);

    /// Writes the package to outPath; header's dataLength and dataCheckSum are computed.
    /// With `seal`, what it hands back follows the block before the output is committed.
    static Failure write(NTreeNode &root, const ExHeader &header, qint64 payloadLength,
                         const QString &outPath, const Compression &compression,
                         const Seal &seal = Seal());

private:
    PackageWriter() = delete;
};
