// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A package's entries as `ls -l` shows a folder: the tree, its modes and its links together.
#pragma once

#include <QStringList>

class NTreeNode;
class PackageTrailer;

/**
 * The installer's --list --long and the packer's list --long, one form for both. A line is
 * the mode string, the number of names the entry has in the package, the size (a folder's is
 * "-", a link's the length of its target), the modification time (UTC, to the millisecond)
 * and the path below the destination, "." for the destination itself, a folder's with "/"
 * after it, a link's followed by " -> " and its target. Without a trailer the modes are not
 * known: "?" stands for each bit.
 */
class TreeListing
{
public:
    /// Every node of the tree (a root file's siblings too, as the installer writes them), then
    /// every link of the trailer.
    static QStringList longLines(const NTreeNode &root, const PackageTrailer *trailer);
    /// "drwxr-xr-x" for a folder (kind 'd') of mode 0755; with `mode` < 0, "d?????????".
    static QString modeString(char kind, int mode);

private:
    TreeListing() = delete;
};
