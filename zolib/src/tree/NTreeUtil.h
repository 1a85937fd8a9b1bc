// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The file tree: its nodes and records, the payload format, import from and export to disk.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class QDataStream;
class QDir;

/// The record of one folder or file.
class KFileInfo
{
public:
    bool is_dir = false;
    QString name;
    QDateTime created;
    QDateTime last_modified;
    QDateTime last_read;
    QString abs_path;
    qint64 size = 0;
};

QDataStream &operator<<(QDataStream &out, const KFileInfo &info);
QDataStream &operator>>(QDataStream &in, KFileInfo &info);

/// A node of the tree. A node owns its first child and its next sibling.
class NTreeNode
{
public:
    NTreeNode();
    ~NTreeNode();
    NTreeNode(const NTreeNode &) = delete;
    NTreeNode &operator=(const NTreeNode &) = delete;

    bool attach(NTreeNode &parent);
    void detach();
    unsigned int child_count() const;
    unsigned int index() const;
    NTreeNode *child(unsigned int i) const;
    NTreeNode *child(const QString &name) const;
    bool exists(const QString &name) const;
    NTreeNode *descendent(const QString &path) const;
    QString file_path() const;
    QString path() const;

    NTreeNode *parent = nullptr;
    NTreeNode *prev = nullptr;
    NTreeNode *next = nullptr;
    NTreeNode *first_child = nullptr;
    KFileInfo info;
    int err = 0;
};

class NTreeUtil
{
public:
    // The payload: tree section, then contents section.
    static bool store_tree(NTreeNode &root, QDataStream &stream);
    static bool store_dir(NTreeNode &node, QDataStream &stream);
    static bool store_files(NTreeNode &node, QDataStream &stream);
    static NTreeNode *build_tree(QDataStream &stream);

    // Disk.
    /// `written`, when given, hears of each file once it is on disk.
    static bool export_tree(NTreeNode &node, QDataStream &contents, QDir &folder,
                            const std::function<void(const KFileInfo &)> &written = {});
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
