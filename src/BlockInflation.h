// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Inflating the package's block into a new temporary payload file on a thread of its own.
#pragma once

#include "LogHold.h"

#include <QTemporaryFile>

#include <atomic>
#include <memory>
#include <thread>

/**
 * The checksum stage starts the block's decompression on the second core while
 * it counts, and the decompression stage collects it, so the two cost about
 * the time of the longer one. Nothing of the early start shows: the worker
 * writes only into its own temporary file, its messages are held (LogHold)
 * until the decompression stage sends them, and cancel() (a failed checksum)
 * removes the file and puts back the error codes the work changed.
 *
 *     inflation.open() && (inflation.start(block, length), true);   // checksum stage
 *     ...
 *     if (!inflation.finish()) inflation.discard();                  // decompression stage
 */
class BlockInflation
{
public:
    BlockInflation() = default;
    ~BlockInflation();
    BlockInflation(const BlockInflation &) = delete;
    BlockInflation &operator=(const BlockInflation &) = delete;

    /// Makes a temporary file with the toolkit's default name, kept after it
    /// is closed; false when none can be made.
    bool open();
    bool isOpen() const { return m_file != nullptr; }
    /// The payload file's full path; empty before open().
    QString fileName() const;

    /// Inflates `length` bytes at `block` into the open file on a worker
    /// thread. The block must stay readable until finish() or cancel().
    void start(const char *block, qint64 length);
    /// Waits for the worker and sends the messages it held. True when the
    /// block was inflated whole into the file; false also when never started.
    bool finish();
    /// Stops the worker, drops its messages, removes the file and restores the
    /// error codes as they were before start().
    void cancel();

    /// Removes the file after a failed finish().
    void discard();
    /// Closes the file, which stays on disk.
    void close();

private:
    void inflate();
    void join();

    std::unique_ptr<QTemporaryFile> m_file;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    const char *m_block = nullptr;
    qint64 m_length = 0;
    bool m_started = false;
    bool m_deferred = false;
    bool m_inflated = false;
    QList<LogHold::Message> m_messages;
    int m_compressErr = 0;
    int m_fsErr = 0;
};
