// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Inflating the package's block into a new temporary payload file on a thread of its own.
#pragma once

#include "CompressHelper.h"
#include "FileGrowth.h"
#include "LogHold.h"

#include <QTemporaryFile>

#include <atomic>
#include <memory>
#include <thread>

/**
 * The checksum stage starts the block's decompression on the second core while
 * it counts, and the decompression stage collects it, so the two cost about
 * the time of the longer one. Nothing of the early start shows: the worker
 * writes only into its own temporary file and touches no shared state; it
 * hands back a Result (its messages held by LogHold, the error codes it would
 * have set), which finish() delivers on the calling thread, and cancel()
 * (a failed checksum) drops along with the file.
 *
 *     inflation.open() && (inflation.start(block, length), true);   // checksum stage
 *     ...
 *     if (!inflation.finish()) inflation.discard();                  // decompression stage
 *
 * The file can also be read while the worker still writes it: reader() gives
 * a file whose reads wait for the worker's bytes, and finish() comes once the
 * reading is done.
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

    /// What the worker did, as the same work on the calling thread would have shown it.
    struct Result
    {
        /// Whether the block went whole into the file, and the codes for
        /// CompressHelper::err and FSHelper::err.
        CompressHelper::DeviceOutcome outcome;
        QList<LogHold::Message> messages;
        /// Sends the messages and sets the library's codes.
        void deliver() const;
    };

    /// Inflates `length` bytes at `block` into the open file on a worker
    /// thread. The block must stay readable until finish() or cancel().
    void start(const char *block, qint64 length);
    /// Whether a worker thread is writing the file, or has written it and
    /// waits for finish().
    bool inFlight() const { return m_started && !m_deferred; }
    /// The file for reading while the worker is in flight (null otherwise): its
    /// reads wait for the worker's bytes, and fail where it gave up.
    std::unique_ptr<QFile> reader() const;
    /// Waits for the worker and delivers its result. True when the block was
    /// inflated whole into the file; false also when never started.
    bool finish();
    /// Stops the worker, drops its result and removes the file; the messages
    /// and the library's codes stay as they were before start().
    void cancel();

    /// Removes the file after a failed finish().
    void discard();
    /// Closes the file, which stays on disk.
    void close();

private:
    void inflate();
    void join();

    std::unique_ptr<QTemporaryFile> m_file;
    QString m_fileName;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    const char *m_block = nullptr;
    qint64 m_length = 0;
    bool m_started = false;
    bool m_deferred = false;
    Result m_result;
    std::shared_ptr<FileGrowth> m_growth;
};
