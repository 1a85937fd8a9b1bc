// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log file: a window of a shared mapping at a time, write() where no window can be had.
#include "LogFile.h"

#include "FSHelper.h"
#include "platform/SysCalls.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's own calls, whatever a test has put in force: a test that makes
// the Nth write fail means the files being installed, and the record of that
// failure must still reach the log.
const SysCalls::Table &sys()
{
    return SysCalls::system();
}

} // namespace

LogFile::~LogFile()
{
    close();
}

bool LogFile::open(const QString &path, Output output)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND only matters once records go out by write(): after the cut, at the end.
    int fd = sys().open(native.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = sys().open(native.constData(),
                        O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // The umask must not make the log unreadable for support staff.
        if (fd >= 0)
            sys().fchmod(fd, 0644);
    }
    if (fd < 0)
        return false;
    struct stat st;
    // Only a regular file can be mapped and cut; anything else gets write() alone.
    const bool regular = sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    m_fd = fd;
    m_end = regular ? st.st_size : 0;
    m_writing = !regular || output == Output::Writes;
    return true;
}

bool LogFile::append(const QByteArray &record)
{
    if (m_fd < 0)
        return false;
    const char *data = record.constData();
    qint64 left = record.size();
    while (left > 0 && !m_writing) {
        if (!m_map || m_end >= m_mapStart + kWindow) {
            if (!nextWindow()) {
                fallBackToWrites();
                break;
            }
        }
        const qint64 n = qMin(left, m_mapStart + kWindow - m_end);
        std::memcpy(m_map + (m_end - m_mapStart), data, size_t(n));
        m_end += n;
        data += n;
        left -= n;
    }
    return left == 0 || writeRecord(data, left);
}

bool LogFile::nextWindow()
{
    unmap();
    // Windows start on a page; the one the last record ends in is mapped again.
    const qint64 page = sysconf(_SC_PAGESIZE);
    // A window smaller than a page could not hold the record's position.
    if (page <= 0 || page > kWindow)
        return false;
    const qint64 start = m_end / page * page;
    // The space is taken before a byte goes into the window: a write into a mapping whose
    // page the disk cannot hold kills the process.
    if (sys().fallocate(m_fd, 0, start, kWindow) != 0)
        return false;
    void *map = sys().mmap(nullptr, size_t(kWindow), PROT_WRITE, MAP_SHARED, m_fd, start);
    if (map == MAP_FAILED)
        return false;
    m_map = static_cast<char *>(map);
    m_mapStart = start;
    return true;
}

void LogFile::unmap()
{
    if (m_map)
        sys().munmap(m_map, size_t(kWindow));
    m_map = nullptr;
}

void LogFile::fallBackToWrites()
{
    unmap();
    // What a window reserved past the last record goes, so that writes land after it.
    sys().ftruncate(m_fd, m_end);
    m_writing = true;
}

bool LogFile::writeRecord(const char *data, qint64 size)
{
    return FSHelper::write_all(sys(), m_fd, data, size);
}

void LogFile::close()
{
    if (m_fd < 0)
        return;
    if (!m_writing) {
        unmap();
        sys().ftruncate(m_fd, m_end);
    }
    sys().close(m_fd);
    m_fd = -1;
    m_map = nullptr;
    m_mapStart = 0;
    m_end = 0;
    m_writing = false;
}
