// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// New files handed to a second thread, which writes them while the first goes on.
#pragma once

#include "FSHelper.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <time.h>

/**
 * A tree of small files costs its export five system calls a file, all on one
 * thread, while the payload's reader has its bytes long before. The queue
 * takes whole files (path, bytes, mode, times) from that thread and writes
 * them on a second one, through FSHelper::write_file_data, in the order given.
 *
 * It holds at most kMaxJobs files and kMaxBytes bytes, so a tree of any size
 * costs it bounded memory; a file that does not fit is for the caller to write.
 * The caller keeps the order of the disk: before it touches a path itself it
 * asks holds(), and drains the queue if the path is still waiting.
 *
 * The first failure stops the queue: the files after it are dropped, unwritten.
 * The worker never logs; failure() and untimed() tell the caller what to log.
 * The destructor stops the queue and waits, so nothing is written after the
 * caller has returned.
 *
 *     FileWriteQueue queue;
 *     if (queue.hasRoomFor(size)) queue.submit({path, bytes, mode, times});
 *     else ...write it here...
 *     queue.drain();
 *     if (queue.failed()) ...report queue.failure()...
 */
class FileWriteQueue
{
public:
    /// Files of this size or smaller are taken. A larger one costs more in copying than in
    /// calls: handed over, it is copied once more, into fresh memory, and the mixed tree
    /// (most files 64-256 KiB) installed slower so; the caller writes it from its own
    /// buffer, or inside the kernel.
    static constexpr qint64 kMaxFileSize = 64 * 1024;
    static constexpr int kMaxJobs = 16;
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

    struct Job
    {
        QByteArray path;
        QByteArray data;
        mode_t mode = 0777;
        /// False for times the export refuses: the file is written without them.
        bool hasTimes = false;
        struct timespec times[2] = {};
    };

    struct Failure
    {
        QByteArray path;
        FSHelper::WriteOutcome outcome = FSHelper::WriteOutcome::Written;
    };

    FileWriteQueue() = default;
    ~FileWriteQueue();
    FileWriteQueue(const FileWriteQueue &) = delete;
    FileWriteQueue &operator=(const FileWriteQueue &) = delete;

    /// Whether a file of `length` bytes is taken now. The first call starts the
    /// thread; without one, no file is ever taken.
    bool hasRoomFor(qint64 length);
    /// Adds a file hasRoomFor() has just taken. After a failure, the file is dropped.
    void submit(Job job);
    /// Whether the file or folder at `path` waits in the queue or is being written.
    bool holds(const QByteArray &path) const;
    /// Waits until every file given is written, or the queue has stopped on a failure.
    void drain();
    /// Drops the files not yet begun, waits for the one in hand and ends the thread.
    void stop();

    /// How many files are written whole, counting from the first given: the
    /// files are written in order, so these are the first ones.
    qint64 written() const { return m_written.load(std::memory_order_acquire); }
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    /// The file that failed; meaningful once failed() and the queue is drained or stopped.
    Failure failure() const;
    /// The files written without their times since the last call, in order.
    QList<QByteArray> takeUntimed();

private:
    bool started();
    void run();
    void finish(const Job &job, FSHelper::WriteOutcome outcome);

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    QSet<QByteArray> m_pending;
    qint64 m_bytes = 0;
    bool m_busy = false;
    bool m_stopping = false;
    std::atomic<qint64> m_written{0};
    std::atomic<bool> m_failed{false};
    Failure m_failure;
    QList<QByteArray> m_untimed;
    std::thread m_worker;
};
