// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// How far a file that one thread is still writing has come, for the threads that read it.
#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

/**
 * A reader that meets the end of a file still being written cannot tell the
 * end of the data from a writer that is merely behind. The writer tells this
 * object how many bytes the file holds after each write, and once whether it
 * ended with the file whole; a reader waits here for the bytes it needs.
 *
 *     growth.grewTo(written);                // writer, after each write
 *     growth.end(ok);                        // writer, once
 *     const qint64 held = growth.waitFor(pos + n);   // reader
 */
class FileGrowth
{
public:
    /// The file now holds `size` bytes (never fewer than told before).
    void grewTo(qint64 size);
    /// No more bytes will come; `whole` tells whether the file holds everything it should.
    void end(bool whole);

    /// Waits until the file holds at least `size` bytes or the writer has ended, and
    /// returns how many it holds then.
    qint64 waitFor(qint64 size) const;
    /// Waits until the writer has ended, and returns the file's final size.
    qint64 waitForEnd() const;
    /// Whether the writer has ended with the file whole.
    bool whole() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    qint64 m_size = 0;
    bool m_ended = false;
    bool m_whole = false;
};
