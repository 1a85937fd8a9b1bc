// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads a file that another thread is still writing.
#include "GrowingFile.h"

#include <utility>

GrowingFile::GrowingFile(const QString &name, std::shared_ptr<const FileGrowth> growth)
    : QFile(name), m_growth(std::move(growth))
{
}

qint64 GrowingFile::size() const
{
    m_growth->waitForEnd();
    return QFile::size();
}

bool GrowingFile::seek(qint64 pos)
{
    if (!QFile::seek(pos))
        return false;
    m_filePos = pos;
    return true;
}

qint64 GrowingFile::waitFor(qint64 size) const
{
    return m_growth->waitFor(size);
}

qint64 GrowingFile::readData(char *data, qint64 maxlen)
{
    // Waits for all it is asked, or for the writer's end: the toolkit's read
    // hands its caller what one call here gives and does not ask again, so a
    // short answer would be taken for the end of the data. Opened buffered, the
    // toolkit asks for a buffer's worth; the writer never waits for its reader.
    const qint64 held = m_growth->waitFor(m_filePos + maxlen);
    const qint64 wanted = qMin(maxlen, qMax<qint64>(0, held - m_filePos));
    if (wanted == 0 && maxlen > 0)
        return m_growth->whole() ? 0 : -1;
    const qint64 n = QFile::readData(data, wanted);
    if (n > 0)
        m_filePos += n;
    return n;
}
