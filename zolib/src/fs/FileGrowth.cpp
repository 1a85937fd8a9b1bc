// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// How far a file that one thread is still writing has come.
#include "FileGrowth.h"

// Keeps one size and two end flags under a mutex: the writer moves them on, and readers sleep
// until the bytes they need are there or the writer has ended.
void FileGrowth::grewTo(qint64 size)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A size no larger than the last wakes nobody, so the count never goes back.
        if (size <= m_size)
            return;
        m_size = size;
    }
    m_changed.notify_all();
}

void FileGrowth::end(bool whole)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_whole = whole;
    }
    m_changed.notify_all();
}

qint64 FileGrowth::waitFor(qint64 size) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ended || m_size >= size; });
    // Less than `size` when the writer ended early: asked for 100 with 60 written, it answers 60.
    return m_size;
}

qint64 FileGrowth::waitForEnd() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ended; });
    return m_size;
}

bool FileGrowth::whole() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended && m_whole;
}
