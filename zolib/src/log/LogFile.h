// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log file itself: records copied into a shared mapping of the file, without a system call
// each.
#pragma once

#include <QByteArray>
#include <QString>

/**
 * Appends records to one file. An installation logs several records for every
 * file it writes, and a system call per record cost as much as the writing of
 * a small file itself; so the records are copied into a shared mapping of the
 * file, a window of kWindow bytes at a time, which the file's size covers
 * before it is used.
 *
 * What a killed process leaves: every record it appended, since the kernel
 * keeps the pages of a shared mapping when the process dies; the file then
 * ends in zero bytes up to the end of the last window. close() (also from the
 * exit handlers) cuts them. A reader of a running process's log sees them too.
 *
 * Where the space for a window cannot be had (a full disk) or the file system
 * cannot map files, the records go out with one write each from then on, as
 * many as fit: a full disk must never stop the process, as a write into a
 * mapping without backing space would.
 */
class LogFile
{
public:
    static constexpr qint64 kWindow = 64 * 1024;

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    enum class Output
    {
        Mapped,
        /// One write() a record: for what is logged once nothing will cut the file again.
        Writes,
    };

    /// Opens `path` for appending, making it (mode 0644) if it is missing. A link in its
    /// place is never followed: false then.
    bool open(const QString &path, Output output = Output::Mapped);
    bool isOpen() const { return m_fd >= 0; }
    /// Appends `record` whole, or as much as the disk takes; false when something was lost.
    bool append(const QByteArray &record);
    /// Cuts the zero bytes after the last record and closes the file.
    void close();
    /// True while records go into the mapping, false once they go out by write().
    bool mapped() const { return !m_writing; }

private:
    bool nextWindow();
    void unmap();
    void fallBackToWrites();
    bool writeRecord(const char *data, qint64 size);

    int m_fd = -1;
    char *m_map = nullptr;
    qint64 m_mapStart = 0;
    /// The file offset after the last record.
    qint64 m_end = 0;
    bool m_writing = false;
};
