// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The file tree's operations: the payload format, import from and export to disk.
#pragma once

#include "KFileInfo.h"
#include "NTreeNode.h"

#include <QString>

#include <functional>

#include <sys/types.h>

class QDataStream;
class QDir;

class NTreeUtil
{
public:
    // The payload: tree section, then contents section.
    static bool store_tree(NTreeNode &root, QDataStream &stream);
    static bool store_dir(NTreeNode &node, QDataStream &stream);
    static bool store_files(NTreeNode &node, QDataStream &stream);
    static NTreeNode *build_tree(QDataStream &stream);

    // Disk.
    /// How the export puts a file at its path.
    enum class FileWrite
    {
        /// Opened there and written: the quickest into a folder nobody else uses.
        InPlace,
        /// Written beside and renamed over the path (FSHelper::replace_file):
        /// a program that uses the folder never sees a file half-written. Only in
        /// folders that were there: below a folder the export makes, files are
        /// written in place, as nobody can have been using them.
        Replacing
    };
    /// The mode a file of the tree is written with.
    using FileMode = std::function<mode_t(const NTreeNode &)>;
    /// `written`, when given, hears of each file once it is on disk. Each file is given
    /// `fileMode`'s mode, or 0777 without it.
    static bool export_tree(NTreeNode &node, QDataStream &contents, QDir &folder,
                            const std::function<void(const KFileInfo &)> &written = {},
                            FileWrite fileWrite = FileWrite::InPlace,
                            const FileMode &fileMode = {});
    static NTreeNode *import_tree(const QString &path);
    static NTreeNode *import_tree_from_dir(const QString &dirPath);
    static NTreeNode *import_tree_from_file(const QString &filePath);

    /// True for a name that may be joined to a folder's path: not empty, not
    /// "." or "..", and holding no "/" and no NUL (which would cut the name
    /// short below the toolkit). The one rule for every name a package brings.
    static bool is_plain_name(const QString &name);

    static int err;

private:
    NTreeUtil() = delete;
};
