// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads a file that another thread is still writing, as if it were already whole.
#pragma once

#include "FileGrowth.h"

#include <QFile>

#include <memory>

/**
 * A file read while its writer is still at work: a read waits for the bytes it
 * asks for instead of stopping at the end the file has so far, and fails
 * (returns -1) where a writer that gave up left the file. Everything else is
 * QFile's, so a stream over it reads the bytes a finished file would give.
 *
 *     GrowingFile payload(path, growth);
 *     payload.open(QIODevice::ReadOnly);
 *     QDataStream stream(&payload);          // reads wait for the writer
 */
class GrowingFile : public QFile
{
public:
    GrowingFile(const QString &name, std::shared_ptr<const FileGrowth> growth);

    /// The size of the finished file: waits until the writer has ended.
    qint64 size() const override;
    bool seek(qint64 pos) override;
    /// Waits until the file holds `size` bytes or its writer has ended; how many it holds then.
    qint64 waitFor(qint64 size) const;

protected:
    qint64 readData(char *data, qint64 maxlen) override;

private:
    std::shared_ptr<const FileGrowth> m_growth;
    /// Where the next read takes its bytes from in the file; ahead of pos() by what the
    /// toolkit keeps in its buffer.
    qint64 m_filePos = 0;
};
