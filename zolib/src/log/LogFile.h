// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log file itself: a file this process made, records appended with one write each.
#pragma once

#include "platform/SysCalls.h"

#include <QByteArray>
#include <QString>

/**
 * Appends records to one file that this process made itself. The file lies in
 * a folder every user can write (/tmp) and is written by root, so:
 *
 * - restart() removes what the path names, and the first record makes the file
 *   anew with O_CREAT | O_EXCL | O_NOFOLLOW. A file, link or fifo that someone
 *   put there in between (or an old log that could not be removed) is never
 *   opened: nothing is written for the rest of the run, and refusal() says why.
 * - Each record goes out with one write() on a descriptor opened O_APPEND, so
 *   the file holds whole records only, at every moment and after the process
 *   is killed, with no gap of zero bytes even if someone truncates it.
 * - No mapping: nothing done to the file from outside can raise a signal in
 *   this process, and a write that fails is only a record lost. A full disk
 *   loses the records that do not fit; the process goes on.
 */
class LogFile
{
public:
    /// Why no record is written, once the path was found taken.
    enum class Refusal
    {
        None,
        /// The old log is still there: it could not be removed (another user's, say).
        OldLogKept,
        /// The old log was gone, and still something was at the path when the file was made.
        MadeByAnother,
    };

    /// The calls go through `sys`, which must outlive the object; the system's
    /// own by default, so that a test failing the installer's writes still has
    /// the record of it.
    explicit LogFile(const SysCalls::Table &sys = SysCalls::system());
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    /// Removes what `path` names (a link itself, never what it points to); the
    /// first record then makes the file, mode 0644.
    void restart(const QString &path);
    /// Appends `record` with one write; false when it was lost (no file, no room).
    bool append(const QByteArray &record) { return append(record.constData(), record.size()); }
    /// The same for `size` bytes of whole records; allocates nothing, so that a process
    /// forked from a threaded one may call it.
    bool append(const char *data, qint64 size);
    /// What this run has appended, by its own count.
    qint64 written() const { return m_end; }
    /// Another writer of this file (LogKeeper's process) stopped after `end` bytes: what
    /// it wrote beyond them, part of a batch it was killed in, is cut off.
    void resumeAt(qint64 end);
    bool isOpen() const { return m_fd >= 0; }
    /// The open file's descriptor, or -1: LogKeeper's process keeps it and no other.
    int descriptor() const { return m_fd; }
    Refusal refusal() const { return m_refusal; }
    /// Closes the file; nothing more is written until restart().
    void close();

private:
    bool create();
    void dropPartialRecord(qint64 written);
    void reserve(qint64 size);

    const SysCalls::Table &m_sys;
    QByteArray m_path;
    int m_fd = -1;
    /// What this run has written, and how far room is taken for it.
    qint64 m_end = 0;
    qint64 m_reserved = 0;
    static constexpr qint64 kReserve = 64 * 1024;
    /// The path was freed by restart() and the file is not made yet.
    bool m_pending = false;
    /// restart() left the path free: removed, or nothing there.
    bool m_removed = false;
    Refusal m_refusal = Refusal::None;
};
