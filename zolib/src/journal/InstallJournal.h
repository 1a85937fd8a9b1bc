// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What an installation is about to change in a host, as records on disk that outlive a crash.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

/**
 * A journal is a text file of records, one a line, each ending in the CRC-32 of
 * the rest of its line:
 *
 *     K 1 <host folder> <permission pass 0|1> <crc>      who and what; always first
 *     F <n> <existed 0|1> <path> [<device> <inode>] <crc>  a file the run writes
 *     D <n> <existed 0|1> <path> [<mode> <uid> <gid> <atime s> <ns> <mtime s> <ns>] <crc>
 *     L <n> <existed 0|1> <path> <crc>                   a place a link goes
 *     P <crc>      the plan is whole and on disk: the host may change from here
 *     C <crc>      every write is done: the new version stands
 *
 * Paths are relative to the host folder ("" is the folder itself, for a D entry
 * only), made of plain names and percent-encoded. The original of entry n, when
 * it existed, is kept in the store as "<n>". A run appends and syncs before it
 * acts, so a record cut short by a crash is the last one and named a step not
 * taken: it is left out. A damaged record with whole ones after it means the
 * file was changed by something else, and nothing in it is trusted.
 */
class InstallJournal
{
public:
    enum class Kind
    {
        File,
        Folder,
        Link
    };

    /// What a folder that was there had, to be given back after its entries changed.
    struct Attributes
    {
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
        qint64 accessed[2] = {0, 0};
        qint64 modified[2] = {0, 0};
    };

    struct Entry
    {
        Kind kind = Kind::File;
        bool existed = false;
        QString relative;
        /// Set for a folder that existed.
        Attributes attributes;
        /// Set for a file that existed: the original is still in place while its path
        /// names this file.
        quint64 device = 0;
        quint64 inode = 0;
    };

    QString hostPath;
    bool permissionPass = false;
    QList<Entry> entries;
    /// The P record was read: every entry before it is on disk, the host may have changed.
    bool planned = false;
    /// The C record was read.
    bool written = false;

    QByteArray headerRecord() const;
    QByteArray entryRecord(int index) const;
    static QByteArray plannedRecord();
    static QByteArray writtenRecord();

    /// The journal in `bytes`; nothing, with the reason in `why`, when it is damaged. A
    /// file cut before its first record was whole reads as a journal with no host.
    static std::optional<InstallJournal> read(const QByteArray &bytes, QString *why);

    /// Whether `bytes` hold a whole plan's end (a P record) anywhere, damaged or not around
    /// it: a journal without one is a plan that never began to change its host.
    static bool holdsPlanEnd(const QByteArray &bytes);

    /// Whether `relative` is "" or plain names joined by "/": a path that stays in the host.
    static bool isInsideHost(const QString &relative);
    /// The absolute path of `relative` in the host.
    QString pathOf(const QString &relative) const;
};
