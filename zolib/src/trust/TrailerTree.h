// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A trailer's modes and links laid over the tree they describe, and onto the disk.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "TrailerHardLinks.h"

class NTreeNode;
class PackageTrailer;

/**
 * The trailer is read apart from the tree, so whoever uses both checks first that they
 * fit: one mode for each node, and each link in a folder of the tree, on no path the tree
 * already takes. A link can then never stand where a file of the package is written, nor
 * between the destination and a file, and nothing is ever written through one.
 */
class TrailerTree
{
public:
    /// Each node's path below the destination, in tree order: "" for a root folder, the
    /// name for a root file.
    static QStringList nodePaths(const NTreeNode &root);
    /// True when the trailer fits the tree; else false and why.
    static bool fits(const PackageTrailer &trailer, const NTreeNode &root,
                     QString *reason = nullptr);
    /// True when every folder from `folder` down to the one holding `relative` is a real
    /// folder, not a link to one, so that an entry made there lands below `folder`.
    static bool realFoldersTo(const QString &folder, const QString &relative);
    /// `folder` joined with a trailer's link path.
    static QString linkPath(const QString &folder, const QByteArray &relative);
    /// Sets the recorded modes on the tree written below `folder`, deepest entries first, so
    /// that a folder closed to writing does not stop the entries in it. `extraBits` are added
    /// to the mode of the node at `extraPath` (a relative path; none when empty). A root
    /// folder is `folder` itself, which keeps its mode unless `withRoot`. With `openedAfter`
    /// (a permission pass that opens everything to everyone comes next), only what that pass
    /// keeps is set: a folder's set-user-ID and set-group-ID bits. With `filesWritten`, the
    /// files were written with the modes fileModes gives and only folders are set. False at
    /// the first failure, with the path in `failed`.
    struct ModeOptions
    {
        bool withRoot = true;
        QString extraPath;
        quint16 extraBits = 0;
        bool openedAfter = false;
        bool filesWritten = false;
    };
    static bool applyModes(const NTreeNode &root, const QString &folder,
                           const QList<quint16> &modes, QString *failed,
                           const ModeOptions &options);
    /// The mode applyModes would give each file of the tree, for the export to write it
    /// with: a file is then set through the descriptor that wrote it, not by its path
    /// afterwards. Empty with `openedAfter`, where every file is written open to everyone.
    static QHash<const NTreeNode *, quint16>
    fileModes(const NTreeNode &root, const QList<quint16> &modes, const ModeOptions &options);

    /// Makes each later name of a file a hard link to its first name, written before by the
    /// export: through the staging name beside it and a rename, so that the path holds the
    /// copy or the link, whole, and a crash leaves only a name that a recovery removes. A
    /// name that cannot be linked (a file system without hard links, a first name that is no
    /// longer a plain file of the installing user's) keeps its copy; those names are returned.
    static QStringList applyHardLinks(const NTreeNode &root, const QString &folder,
                                      const QList<TrailerHardLinks::Pair> &pairs);

private:
    TrailerTree() = delete;
};
