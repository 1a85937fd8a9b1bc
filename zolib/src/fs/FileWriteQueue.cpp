// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// New files handed to a second thread, which writes them while the first goes on.
#include "FileWriteQueue.h"

#include <system_error>
#include <utility>

// Passes whole files in memory to one worker thread, which writes them in the order they came and
// holds the lock only between writes. The thread starts in hasRoomFor, not in submit, and submit
// checks no limits, so hasRoomFor has to come first. The first failed write empties the queue and
// later jobs are dropped. Destruction drops what has not begun and waits for the write under way.
FileWriteQueue::~FileWriteQueue()
{
    stop();
}

bool FileWriteQueue::hasRoomFor(qint64 length)
{
    if (length < 0 || length > kMaxFileSize || !started())
        return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The file being written still counts in m_bytes but not in m_jobs: with files of 3 and 5
    // bytes and the first under way, these are 8 bytes and one job.
    return !m_stopping && m_jobs.size() < size_t(kMaxJobs) && m_bytes + length <= kMaxBytes;
}

bool FileWriteQueue::started()
{
    if (m_worker.joinable())
        return true;
    if (m_stopping)
        return false;
    try {
        m_worker = std::thread(&FileWriteQueue::run, this);
    } catch (const std::system_error &) {
        // No thread to be had: the caller writes every file itself, as it always could.
        m_stopping = true;
        return false;
    }
    return true;
}

void FileWriteQueue::submit(Job job)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A dropped job never enters m_pending, so holds does not report it.
        if (m_stopping || m_failed.load(std::memory_order_relaxed))
            return;
        m_bytes += job.data.size();
        m_pending.insert(job.path);
        m_jobs.push_back(std::move(job));
    }
    m_work.notify_one();
}

bool FileWriteQueue::holds(const QByteArray &path) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.contains(path);
}

void FileWriteQueue::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue is not enough, since the last job leaves it before its write begins.
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void FileWriteQueue::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_bytes = 0;
        m_jobs.clear();
        m_pending.clear();
    }
    m_work.notify_one();
    // Not joinable if no thread ever started or an earlier stop joined it, so stopping twice does
    // no harm.
    if (m_worker.joinable())
        m_worker.join();
}

FileWriteQueue::Failure FileWriteQueue::failure() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

QList<QByteArray> FileWriteQueue::takeUntimed()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Leaves the list empty, so each entry is handed out once.
    return std::exchange(m_untimed, {});
}

void FileWriteQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // The wait ends without a job only when stopping.
        if (m_jobs.empty())
            break;
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // Others can submit during the write; the path stays in m_pending until finish, so holds
        // still answers true for it.
        lock.unlock();
        const FSHelper::WriteOutcome outcome =
            FSHelper::write_file_data(job.path, job.data.constData(), job.data.size(), job.mode,
                                      job.hasTimes ? job.times : nullptr);
        lock.lock();
        finish(job, outcome);
    }
    m_busy = false;
    m_idle.notify_all();
}

// Under the lock.
void FileWriteQueue::finish(const Job &job, FSHelper::WriteOutcome outcome)
{
    m_busy = false;
    m_bytes -= job.data.size();
    m_pending.remove(job.path);
    switch (outcome) {
    case FSHelper::WriteOutcome::Written:
        m_written.fetch_add(1, std::memory_order_release);
        break;
    case FSHelper::WriteOutcome::TimesNotSet:
        m_untimed.append(job.path);
        // Counted as written, because only the times are missing.
        m_written.fetch_add(1, std::memory_order_release);
        break;
    case FSHelper::WriteOutcome::OpenFailed:
    case FSHelper::WriteOutcome::WriteFailed:
        // What comes after a failed file is never written: the caller stops too.
        m_failure = {job.path, outcome};
        m_failed.store(true, std::memory_order_release);
        m_bytes = 0;
        m_jobs.clear();
        m_pending.clear();
        break;
    }
    if (m_jobs.empty())
        m_idle.notify_all();
}
