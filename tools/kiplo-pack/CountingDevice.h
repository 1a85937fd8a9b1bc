// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A write-only device that counts what passes and hands it on, to measure and to watch.
#pragma once

#include <QIODevice>

#include <functional>

/**
 * Without a target it measures what a writer would produce (the tree section's length
 * comes from the library's own writer, so it cannot drift from the format). With one it
 * forwards every byte; the watcher sees the running count and may stop the writing by
 * returning false, which turns into a write failure for the writer.
 */
class CountingDevice : public QIODevice
{
public:
    using Watcher = std::function<bool(qint64 total)>;

    explicit CountingDevice(QIODevice *target = nullptr, Watcher watcher = Watcher());

    bool isSequential() const override { return true; }
    qint64 count() const { return m_count; }
    /// True once the target refused bytes: the failure lies on the output side.
    bool targetFailed() const { return m_targetFailed; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice *m_target;
    Watcher m_watcher;
    qint64 m_count = 0;
    bool m_targetFailed = false;
};
