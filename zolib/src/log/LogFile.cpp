// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log file: made exclusively by this process, one write() a record.
#include "LogFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

LogFile::LogFile(const SysCalls::Table &sys) : m_sys(sys) {}

LogFile::~LogFile()
{
    close();
}

void LogFile::restart(const QString &path)
{
    close();
    m_path = QFile::encodeName(path);
    m_removed = m_sys.unlink(m_path.constData()) == 0 || errno == ENOENT;
    m_pending = true;
    m_refusal = Refusal::None;
}

bool LogFile::create()
{
    // O_EXCL refuses whatever is at the path, a link (even a dangling one) or a
    // fifo included: the only file written is the one this call makes.
    const int fd = m_sys.open(
        m_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Anything else (no room, /tmp refusing) may pass: the next record tries again.
        if (errno == EEXIST) {
            m_pending = false;
            m_refusal = m_removed ? Refusal::MadeByAnother : Refusal::OldLogKept;
        }
        return false;
    }
    // The umask must not make the log unreadable for support staff.
    m_sys.fchmod(fd, 0644);
    m_fd = fd;
    m_pending = false;
    m_end = 0;
    m_reserved = 0;
    return true;
}

void LogFile::reserve(qint64 size)
{
    // Room taken ahead of the records, beyond the file's end so that nobody sees it: a
    // /tmp that the payload fills up still takes the records of its failure.
    if (m_end + size <= m_reserved)
        return;
    const qint64 length = qMax<qint64>(kReserve, size);
    if (m_sys.fallocate(m_fd, FALLOC_FL_KEEP_SIZE, m_end, length) == 0)
        m_reserved = m_end + length;
}

bool LogFile::append(const char *data, qint64 size)
{
    if (m_fd < 0 && !(m_pending && create()))
        return false;
    reserve(size);
    // O_APPEND puts each write at the end as it is then: a file cut short by
    // someone gets the record after what is left, never after a gap of zeros.
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = m_sys.write(m_fd, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            dropPartialRecord(written);
            return false;
        }
        written += n;
    }
    m_end += written;
    return true;
}

void LogFile::resumeAt(qint64 end)
{
    struct stat st;
    if (m_fd >= 0 && m_sys.fstat(m_fd, &st) == 0 && st.st_size > end)
        m_sys.ftruncate(m_fd, end);
    m_end = end;
}

void LogFile::dropPartialRecord(qint64 written)
{
    // A disk that took only the start of a record: cut it off, so that the
    // file still ends with a whole record when room comes back. Only this
    // process writes the file, so its end is that record's.
    struct stat st;
    if (written > 0 && m_sys.fstat(m_fd, &st) == 0 && st.st_size >= written)
        m_sys.ftruncate(m_fd, st.st_size - written);
}

void LogFile::close()
{
    if (m_fd >= 0)
        m_sys.close(m_fd);
    m_fd = -1;
    m_pending = false;
}
