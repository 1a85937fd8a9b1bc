// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Finds a package in a file (alone or appended to an executable) and reads its header.
#pragma once

#include "ExHeader.h"
#include "ExitCode.h"

#include <QFile>

/**
 * Maps the file rather than reading it, so a package of any size costs no memory of its
 * own. Everything in the file is outside input: open() checks that the header is whole
 * and that the block it announces lies inside the file before anyone touches the block.
 */
class PackageReader
{
public:
    PackageReader() = default;
    ~PackageReader();
    PackageReader(const PackageReader &) = delete;
    PackageReader &operator=(const PackageReader &) = delete;

    Failure open(const QString &path);

    const QString &path() const { return m_path; }
    const ExHeader &header() const { return m_header; }
    qint64 fileSize() const { return m_size; }
    /// Offset of the first marker in the file: the bytes before it are not the package's.
    qint64 markerOffset() const { return m_markerOffset; }
    /// Bytes from the marker to the end of the header.
    qint64 headerSize() const { return m_headerSize; }
    /// The package's own bytes: marker, header and compressed block.
    const char *packageBytes() const;
    qint64 packageSize() const { return m_headerSize + m_header.dataLength; }
    const char *block() const;
    qint64 blockLength() const { return m_header.dataLength; }

    /// The library's checksum of the compressed block.
    quint64 checkSum() const;

private:
    QString m_path;
    QFile m_file;
    const char *m_data = nullptr;
    qint64 m_size = 0;
    qint64 m_markerOffset = -1;
    qint64 m_headerSize = 0;
    ExHeader m_header;
};
