// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Locating a package in a mapped file and reading its header.
#include "PackageFile.h"

#include "CompressHelper.h"
#include "FileCheckSumHelper.h"
#include "FileTrust.h"
#include "StreamFormat.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QBuffer>
#include <QDataStream>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

/// A stream over bytes of the mapping, which it neither copies nor owns.
class MappedStream
{
public:
    MappedStream(const char *bytes, qint64 size)
        : m_bytes(QByteArray::fromRawData(bytes, static_cast<qsizetype>(size))), m_buffer(&m_bytes)
    {
        m_buffer.open(QIODevice::ReadOnly);
        m_stream.setDevice(&m_buffer);
        StreamFormat::apply(m_stream);
    }

    QDataStream &stream() { return m_stream; }
    qint64 pos() const { return m_buffer.pos(); }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QDataStream m_stream;
};

} // namespace

PackageFile::~PackageFile()
{
    if (m_mapped)
        m_file.unmap(reinterpret_cast<uchar *>(const_cast<char *>(m_bytes)));
    if (m_private)
        SysCalls::get().munmap(const_cast<char *>(m_bytes), size_t(m_size));
}

bool PackageFile::open(const QString &path)
{
    m_file.setFileName(path);
    return m_file.open(QIODevice::ReadOnly);
}

bool PackageFile::open(int fd, const QString &path)
{
    m_path = path;
    if (m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    SysCalls::get().close(fd);
    return false;
}

bool PackageFile::readPrivately()
{
    m_size = m_file.size();
    if (m_size > 0) {
        void *memory = SysCalls::get().mmap(nullptr, size_t(m_size), PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            m_error = QStringLiteral("no memory for its %1 bytes: %2")
                          .arg(m_size)
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            m_size = 0;
            return false;
        }
        // Filled page by page, the copy cost ten times what mapping the file did: with
        // large pages, made ready in one call, it costs less than the mapping's faults.
        Platform::prepareLargeBuffer(memory, size_t(m_size));
        if (!readInto(static_cast<char *>(memory))) {
            SysCalls::get().munmap(memory, size_t(m_size));
            m_size = 0;
            return false;
        }
        m_bytes = static_cast<const char *>(memory);
        m_private = true;
    }
    locate();
    return true;
}

bool PackageFile::readUnchanging()
{
    if (onlyRootCanChange())
        return map();
    return readPrivately();
}

bool PackageFile::onlyRootCanChange()
{
    const int fd = m_file.handle();
    struct stat st;
    // The rule for files that decide what root does, with root alone as the runner: root's
    // own, and writable by nobody but root and root's group.
    if (fd < 0 || SysCalls::get().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !FileTrust::fileUnsafe(st.st_uid, st.st_gid, st.st_mode, 0).isEmpty())
        return false;
    // A read lease is refused while anyone, anywhere, holds the file open for writing:
    // the one way left for another user to write a file that is now root's. Once it is
    // granted, a new writer needs root's rights; it is given back at once, as nobody
    // but root could break it.
    if (SysCalls::get().fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return false;
    SysCalls::get().fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

bool PackageFile::readInto(char *memory)
{
    constexpr qint64 kChunk = 8 * 1024 * 1024;
    const int fd = m_file.handle();
    qint64 done = 0;
    while (done < m_size) {
        const ssize_t got =
            SysCalls::get().read(fd, memory + done, size_t(std::min(kChunk, m_size - done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            m_error = got < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                              : QStringLiteral("it became shorter while it was read (%1 of "
                                               "%2 bytes): it was changed during the run")
                                    .arg(done)
                                    .arg(m_size);
            return false;
        }
        done += got;
    }
    return true;
}

bool PackageFile::map()
{
    m_size = m_file.size();
    if (m_size > 0) {
        m_bytes = reinterpret_cast<const char *>(m_file.map(0, m_size));
        if (!m_bytes)
            return false;
        m_mapped = true;
    }
    locate();
    return true;
}

void PackageFile::read(const char *bytes, qint64 size)
{
    m_bytes = size > 0 ? bytes : nullptr;
    m_size = size > 0 ? size : 0;
    locate();
}

void PackageFile::locate()
{
    m_markerOffset = ExHeader::findMarker(m_bytes, m_size);
    if (hasMarker())
        readHeader();
}

void PackageFile::readHeader()
{
    MappedStream in(fromMarker(), sizeFromMarker());
    in.stream() >> m_header;
    m_headerSize = in.pos();
    switch (in.stream().status()) {
    case QDataStream::Ok:
        m_headerState = HeaderWhole;
        break;
    case QDataStream::ReadPastEnd:
        m_headerState = HeaderCut;
        break;
    default:
        m_headerState = HeaderDamaged;
        break;
    }
}

bool PackageFile::blockFits() const
{
    return hasMarker() && blockLength() >= 0 && blockLength() <= bytesAfterHeader();
}

qint64 PackageFile::announcedLength() const
{
    return blockFits() ? CompressHelper::announced_length(block(), blockLength()) : -1;
}

bool PackageFile::countCheckSum(quint64 &sum) const
{
    if (blockFits()) {
        sum = FileCheckSumHelper::sum_bytes(block(), blockLength());
        return true;
    }
    // Read through the library's stream count, which tells a block cut short its own way.
    MappedStream in(hasMarker() ? block() : nullptr, hasMarker() ? bytesAfterHeader() : 0);
    return FileCheckSumHelper::countCheckSum(in.stream(), blockLength(), sum);
}
