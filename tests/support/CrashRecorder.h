// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Records what the library does to the files below one folder, as operations on inodes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <sys/types.h>
#include <vector>

/// One inode of a folder tree kept in memory: what a power cut can leave of it.
struct FsNode
{
    enum Type
    {
        File,
        Folder,
        Link
    };
    Type type = File;
    mode_t mode = 0;
    QByteArray data;
    /// A link's target.
    QByteArray target;
    qint64 modified[2] = {0, 0};
};

/// A folder tree as inodes and names: `entries` maps a folder's inode to its names.
struct FsImage
{
    int root = -1;
    std::map<int, FsNode> nodes;
    std::map<int, std::map<QByteArray, int>> entries;
};

/// One step the file system took, on inodes numbered by the recorder (never reused).
struct FsOp
{
    enum Kind
    {
        Create, ///< `name` in `folder` now names the new inode `node`
        Link,   ///< `name` in `folder` now names `node` as well
        Unlink, ///< `name` in `folder` no longer names `node`
        Rename, ///< `name` in `folder` moved to `toName` in `toFolder`
        Rmdir,  ///< the empty folder `node` left `folder`
        Write,  ///< `bytes` at `offset` of `node`
        Resize, ///< `node` is `length` bytes long (or at least, with `growOnly`)
        Chmod,
        Times,
        Fsync, ///< what was done to `node` (its data, its attributes, or a folder's names)
               ///< is on the disk
        Syncfs ///< everything is on the disk
    };
    Kind kind = Write;
    int node = -1;
    int folder = -1;
    QByteArray name;
    int toFolder = -1;
    QByteArray toName;
    qint64 offset = 0;
    QByteArray bytes;
    qint64 length = 0;
    bool growOnly = false;
    mode_t mode = 0;
    qint64 modified[2] = {0, 0};

    bool isBarrier() const { return kind == Fsync || kind == Syncfs; }
    bool isData() const { return kind == Write || kind == Resize; }
};

/// What a recorder saw: the tree when it started (all on the disk), the inodes born
/// since (as they were born), and the steps in the order they were taken.
struct FsRecord
{
    FsImage start;
    std::map<int, FsNode> born;
    std::vector<FsOp> ops;
    /// Calls the recorder could not put into steps; a record with any is no model.
    QStringList gaps;
};

/**
 * While it lives, every file system call through the library's table goes through it
 * and on to the table that was in force; those that touch the tree below `root` are
 * recorded as steps on inodes. Calls are taken one at a time, so the order of the
 * steps is the order in which the kernel saw them. One at a time.
 */
class CrashRecorder
{
public:
    explicit CrashRecorder(const QString &root);
    ~CrashRecorder();
    CrashRecorder(const CrashRecorder &) = delete;
    CrashRecorder &operator=(const CrashRecorder &) = delete;

    /// The record so far; the recorder stops recording.
    FsRecord take();

    /// The tree below `root` as it is on the disk now.
    static FsImage imageOf(const QString &root);
};
