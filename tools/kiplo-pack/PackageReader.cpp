// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Locating a package and reading its header from a mapped file.
#include "PackageReader.h"

#include "FileCheckSumHelper.h"
#include "StreamFormat.h"

#include <QBuffer>
#include <QDataStream>

PackageReader::~PackageReader()
{
    if (m_data)
        m_file.unmap(reinterpret_cast<uchar *>(const_cast<char *>(m_data)));
}

const char *PackageReader::packageBytes() const
{
    return m_data + m_markerOffset;
}

const char *PackageReader::block() const
{
    return m_data + m_markerOffset + m_headerSize;
}

Failure PackageReader::open(const QString &path)
{
    m_path = path;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return Failure(ExitInput,
                       QStringLiteral("%1: cannot open: %2").arg(path, m_file.errorString()));
    m_size = m_file.size();
    if (m_size > 0) {
        m_data = reinterpret_cast<const char *>(m_file.map(0, m_size));
        if (!m_data)
            return Failure(ExitInput,
                           QStringLiteral("%1: cannot map: %2").arg(path, m_file.errorString()));
    }
    m_markerOffset = ExHeader::findMarker(m_data, m_size);
    if (m_markerOffset < 0)
        return Failure(ExitInput, QStringLiteral("%1: no package marker found").arg(path));

    const qint64 available = m_size - m_markerOffset;
    const QByteArray rest = QByteArray::fromRawData(m_data + m_markerOffset, available);
    QBuffer buffer;
    buffer.setData(rest);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    StreamFormat::apply(in);
    in >> m_header;
    if (in.status() == QDataStream::ReadPastEnd)
        return Failure(ExitInput,
                       QStringLiteral("%1: the header is cut short (the file ends %2 bytes after "
                                      "the marker)")
                           .arg(path)
                           .arg(available));
    if (in.status() != QDataStream::Ok)
        return Failure(ExitInput,
                       QStringLiteral("%1: the header holds a damaged string").arg(path));
    m_headerSize = buffer.pos();
    if (m_header.dataLength < 0)
        return Failure(ExitInput, QStringLiteral("%1: the header announces a negative block "
                                                 "length (%2)")
                                      .arg(path)
                                      .arg(m_header.dataLength));
    if (m_header.dataLength > available - m_headerSize)
        return Failure(ExitInput,
                       QStringLiteral("%1: the package is cut short: the header announces a "
                                      "compressed block of %2 bytes, but only %3 follow")
                           .arg(path)
                           .arg(m_header.dataLength)
                           .arg(available - m_headerSize));
    return Failure();
}

quint64 PackageReader::checkSum() const
{
    return FileCheckSumHelper::sum_bytes(block(), blockLength());
}
