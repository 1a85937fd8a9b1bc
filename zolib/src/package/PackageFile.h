// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A package in a file (alone, or appended to an executable): its marker, header and block.
#pragma once

#include "ExHeader.h"

#include <QFile>

/**
 * Maps the file (kiplo-pack, on files its user owns; the installer, on files only root can
 * change) or reads it once into private memory (the installer, on any other file: it must
 * use the bytes it checked), and every later reader works on the same bytes. Everything in the file
 * is outside input; this class only reports what it finds (no marker, a header cut short, a block
 * that runs past the end) and leaves it to the caller to decide what each fact means and
 * how to say it.
 *
 *     PackageFile package;
 *     if (package.open(path) && package.map() && package.hasMarker() &&
 *         package.headerState() == PackageFile::HeaderWhole && package.blockFits()) ...
 */
class PackageFile
{
public:
    enum HeaderState
    {
        /// Every field was read.
        HeaderWhole,
        /// The file ends inside the header, or a string claims more bytes than follow.
        HeaderCut,
        /// A string that no writer makes (an odd byte count).
        HeaderDamaged
    };

    PackageFile() = default;
    ~PackageFile();
    PackageFile(const PackageFile &) = delete;
    PackageFile &operator=(const PackageFile &) = delete;

    /// Opens the file read-only; false with the cause in errorString().
    bool open(const QString &path);
    /// Takes over `fd`, a descriptor open for reading (closed with this object), and names
    /// it `path`; false with the cause in errorString().
    bool open(int fd, const QString &path);
    /// Maps the whole file, finds the first marker and reads the header after it. False
    /// only when the mapping fails (errorString()); a file without a marker maps fine.
    bool map();
    /// As map(), but reads the whole file once into memory of this process alone. A shared
    /// mapping shows whatever a writer of the file puts there later, and a file cut short
    /// under it kills the reader (SIGBUS); a private copy is the very bytes that the
    /// checksum, the digest and the signature vouch for, whatever happens to the file.
    /// False when no memory can be had or the file ends before its size said: it was
    /// changed while it was read (errorString() says so).
    bool readPrivately();
    /// The installer's way in: maps the file (map()) when nobody but root can change it
    /// (root's own, writable by nobody else, and open for writing nowhere, not even through
    /// a descriptor taken before it became root's), else reads it privately
    /// (readPrivately()). Either way the bytes checked are the bytes used; the mapping spares
    /// a copy of the whole file before the first byte is summed.
    bool readUnchanging();
    /// Whether the bytes are this process's own copy (readPrivately()), not a mapping.
    bool isPrivate() const { return m_private; }
    /// Reads a package held in memory as map() reads a mapped file. The bytes are neither
    /// copied nor owned and must outlive this object; no file is involved.
    void read(const char *bytes, qint64 size);

    QString fileName() const { return m_path.isEmpty() ? m_file.fileName() : m_path; }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    qint64 fileSize() const { return m_size; }
    /// The whole mapped file; null for an empty one.
    const char *fileBytes() const { return m_bytes; }

    bool hasMarker() const { return m_markerOffset >= 0; }
    /// Offset of the first marker in the file: the bytes before it are not the package's.
    qint64 markerOffset() const { return m_markerOffset; }
    /// The bytes from the marker to the end of the file: none without a marker, so that a
    /// caller that measures before it asks gets an empty range, never one before the file.
    const char *fromMarker() const { return hasMarker() ? m_bytes + m_markerOffset : nullptr; }
    qint64 sizeFromMarker() const { return hasMarker() ? m_size - m_markerOffset : 0; }

    /// The header as far as it could be read: a field past the cut keeps its default.
    const ExHeader &header() const { return m_header; }
    HeaderState headerState() const { return m_headerState; }
    /// Bytes from the marker to where reading the header stopped.
    qint64 headerSize() const { return m_headerSize; }

    /// The compressed block starts right after the header.
    const char *block() const { return fromMarker() + m_headerSize; }
    qint64 blockLength() const { return m_header.dataLength; }
    qint64 bytesAfterHeader() const { return sizeFromMarker() - m_headerSize; }
    /// Whether the block's length is one the file can hold after the header.
    bool blockFits() const;
    /// Marker, header and block: the package's own bytes.
    qint64 packageSize() const { return m_headerSize + m_header.dataLength; }
    /// The payload length the block announces; -1 when the block does not fit or is too
    /// short to say.
    qint64 announcedLength() const;

    /// The library's checksum of the block. A block that runs past the end fails as any
    /// short read does (warning, FileCheckSumHelper::err); a negative length sums to 0.
    bool countCheckSum(quint64 &sum) const;

private:
    void locate();
    void readHeader();

    bool readInto(char *memory);
    bool onlyRootCanChange();

    QFile m_file;
    /// The name given with a descriptor, which the toolkit's file does not keep.
    QString m_path;
    QString m_error;
    const char *m_bytes = nullptr;
    bool m_mapped = false;
    /// Anonymous memory of m_size bytes holding the file (readPrivately()).
    bool m_private = false;
    qint64 m_size = 0;
    qint64 m_markerOffset = -1;
    qint64 m_headerSize = 0;
    HeaderState m_headerState = HeaderCut;
    ExHeader m_header;
};
