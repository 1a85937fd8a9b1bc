// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The log keeper: records handed over through shared memory, appended by a process of their own.
#include "LogKeeper.h"

#include "LogFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/// Written by the run: the slots, the ring and `produced`; by the keeper: the rest. Places
/// in the ring count on from 0 for the whole run; a record never wraps round its end.
struct LogKeeper::Shared
{
    struct Slot
    {
        quint64 start;
        quint64 size;
    };
    std::atomic<quint64> produced{0};
    std::atomic<quint64> consumed{0};
    /// The place after the last record consumed, and the file's length after it.
    std::atomic<quint64> consumedEnd{0};
    std::atomic<qint64> fileEnd{0};
    /// The keeper waits for a byte through the pipe and looks at nothing else.
    std::atomic<int> sleeping{0};
    Slot slots[LogKeeper::kSlots];

    char *ring() { return reinterpret_cast<char *>(this + 1); }
    /// Where the record at `start`, a place counted from the run's first record, lies.
    char *at(quint64 start, qint64 ringSize) { return ring() + start % quint64(ringSize); }
};

namespace {

static_assert(std::atomic<quint64>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "memory shared between two processes needs lock-free atomics");

// The keeper looks every few milliseconds while records come (each look takes the other
// core from the run's own work for a moment), and sleeps after this many quiet looks: a run
// waiting for its program costs it nothing. A run that fills a quarter of the ring before
// the next look nudges it.
constexpr int kLookEveryMs = 5;
constexpr int kLooksBeforeSleep = 40;

void pause(long nanoseconds)
{
    const struct timespec wait = {0, nanoseconds};
    ::nanosleep(&wait, nullptr);
}

/// Closes every descriptor from `from` on but `keepA` and `keepB`.
void closeAllBut(int from, int keepA, int keepB)
{
    const int low = keepA < keepB ? keepA : keepB;
    const int high = keepA < keepB ? keepB : keepA;
    auto closeRange = [](int first, int last) {
        if (first <= last)
            ::syscall(SYS_close_range, unsigned(first), unsigned(last), 0u);
    };
    closeRange(from, low - 1);
    closeRange(low + 1, high - 1);
    closeRange(high + 1, ~0u >> 1);
}

} // namespace

LogKeeper::LogKeeper(LogFile &file, qint64 ring) : m_file(file), m_ring(ring) {}

LogKeeper::~LogKeeper()
{
    finish();
}

bool LogKeeper::start()
{
    if (m_pid > 0 || !m_file.isOpen() || m_ring <= 0)
        return false;
    m_sharedSize = sizeof(Shared) + size_t(m_ring);
    void *memory =
        ::mmap(nullptr, m_sharedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    m_shared = new (memory) Shared;
    // A keeper that dies before its first batch leaves the file as the run made it.
    m_shared->fileEnd.store(m_file.written());
    int fds[2];
    // The run's end never blocks it: a byte is only ever a nudge.
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        ::munmap(memory, m_sharedSize);
        m_shared = nullptr;
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        keep(fds[0]);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        ::munmap(memory, m_sharedSize);
        m_shared = nullptr;
        return false;
    }
    m_pid = pid;
    m_wakeFd = fds[1];
    m_records = m_next = m_nudgedAt = m_nudgedRecords = 0;
    return true;
}

void LogKeeper::keep(int wakeFd)
{
    // Ctrl-C and a hang-up reach the terminal's whole group: the run decides how it ends,
    // and the keeper writes until the run is gone. Handlers of the run's own must not run
    // here either.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP && signal != SIGSEGV && signal != SIGBUS &&
            signal != SIGFPE && signal != SIGILL && signal != SIGABRT && signal != SIGCHLD)
            ::sigaction(signal, &ignore, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the run's stays open here: a lock or a package held by the keeper would
    // outlive the run.
    const int logFd = m_file.descriptor();
    closeAllBut(3, wakeFd, logFd);
    ::prctl(PR_SET_NAME, "kiplo-log", 0, 0, 0);
    ::fcntl(wakeFd, F_SETFL, O_NONBLOCK);
    quint64 done = 0;
    bool ended = false;
    int quiet = 0;
    for (;;) {
        const quint64 produced = m_shared->produced.load(std::memory_order_acquire);
        if (produced != done) {
            writeUpTo(produced);
            done = produced;
            quiet = 0;
            continue;
        }
        if (ended)
            ::_exit(0);
        int timeout = kLookEveryMs;
        if (++quiet > kLooksBeforeSleep) {
            m_shared->sleeping.store(1);
            // A record pushed before the run could see the flag is seen here.
            if (m_shared->produced.load() != done) {
                m_shared->sleeping.store(0);
                continue;
            }
            timeout = -1;
        }
        struct pollfd wake = {wakeFd, POLLIN, 0};
        if (::poll(&wake, 1, timeout) > 0) {
            char bytes[64];
            ssize_t n;
            while ((n = ::read(wakeFd, bytes, sizeof bytes)) > 0) {
            }
            // Every writer of the pipe gone: the run ended, one way or another.
            if (n == 0 || (wake.revents & (POLLHUP | POLLERR)))
                ended = true;
            quiet = 0;
        }
        m_shared->sleeping.store(0);
    }
}

void LogKeeper::writeUpTo(quint64 records)
{
    Shared &shared = *m_shared;
    quint64 done = shared.consumed.load(std::memory_order_relaxed);
    while (done < records) {
        // Records that lie one after the other in the ring go out with one write.
        const Shared::Slot &first = shared.slots[done % kSlots];
        const quint64 begin = first.start;
        quint64 end = first.start + first.size;
        quint64 count = 1;
        while (done + count < records) {
            const Shared::Slot &next = shared.slots[(done + count) % kSlots];
            if (next.start != end || end % quint64(m_ring) == 0)
                break;
            end += next.size;
            ++count;
        }
        if (!m_file.append(shared.at(begin, m_ring), qint64(end - begin))) {
            // No room for all of them (the write was cut off): each record that still fits
            // goes in whole, as if it had come alone.
            for (quint64 i = 0; i < count; ++i) {
                const Shared::Slot &slot = shared.slots[(done + i) % kSlots];
                m_file.append(shared.at(slot.start, m_ring), qint64(slot.size));
            }
        }
        done += count;
        shared.fileEnd.store(m_file.written(), std::memory_order_relaxed);
        shared.consumedEnd.store(end, std::memory_order_relaxed);
        shared.consumed.store(done, std::memory_order_release);
    }
}

void LogKeeper::wake()
{
    if (m_shared->sleeping.exchange(0) != 0) {
        const char byte = 0;
        (void)!::write(m_wakeFd, &byte, 1);
    }
}

void LogKeeper::nudge()
{
    m_nudgedAt = m_next;
    m_nudgedRecords = m_records;
    m_shared->sleeping.store(0);
    const char byte = 0;
    (void)!::write(m_wakeFd, &byte, 1);
}

bool LogKeeper::keeperGone()
{
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(m_pid, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    return ended == m_pid || (ended < 0 && errno == ECHILD);
}

bool LogKeeper::waitForRoom(quint64 start, qint64 size)
{
    for (int look = 0;; ++look) {
        const quint64 consumed = m_shared->consumed.load(std::memory_order_acquire);
        const quint64 consumedEnd = m_shared->consumedEnd.load(std::memory_order_relaxed);
        if (start + quint64(size) - consumedEnd <= quint64(m_ring) &&
            m_records - consumed < quint64(kSlots))
            return true;
        if (look == 0)
            nudge();
        // A keeper that died (killed by someone) would leave the run waiting for ever.
        if (look % 64 == 63 && keeperGone())
            return false;
        pause(20000);
    }
}

bool LogKeeper::push(const char *data, qint64 size)
{
    if (m_pid <= 0)
        return false;
    if (size > m_ring / 4) {
        drain();
        return false;
    }
    quint64 start = m_next;
    const quint64 offset = start % quint64(m_ring);
    if (offset + quint64(size) > quint64(m_ring))
        start += quint64(m_ring) - offset;
    if (!waitForRoom(start, size)) {
        takeOver();
        return false;
    }
    std::memcpy(m_shared->at(start, m_ring), data, size_t(size));
    m_shared->slots[m_records % kSlots] = {start, quint64(size)};
    ++m_records;
    m_next = start + quint64(size);
    m_shared->produced.store(m_records);
    if (m_next - m_nudgedAt > quint64(m_ring) / 4 || m_records - m_nudgedRecords > kSlots / 4)
        nudge();
    else
        wake();
    return true;
}

void LogKeeper::drain()
{
    if (m_pid <= 0)
        return;
    nudge();
    for (int look = 0; m_shared->consumed.load(std::memory_order_acquire) != m_records; ++look) {
        if (look % 64 == 63 && keeperGone()) {
            takeOver();
            return;
        }
        pause(20000);
    }
}

void LogKeeper::takeOver()
{
    // What the keeper wrote of a batch it died in is cut off, and the run writes from the
    // first record it had not finished.
    writeRest();
    m_pid = -1;
    finish();
}

void LogKeeper::writeRest()
{
    m_file.resumeAt(m_shared->fileEnd.load());
    for (quint64 i = m_shared->consumed.load(); i < m_records; ++i) {
        const Shared::Slot &slot = m_shared->slots[i % kSlots];
        m_file.append(m_shared->at(slot.start, m_ring), qint64(slot.size));
    }
}

void LogKeeper::finish()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_wakeFd = -1;
    if (m_pid > 0) {
        int status = 0;
        pid_t ended;
        do {
            ended = ::waitpid(m_pid, &status, 0);
        } while (ended < 0 && errno == EINTR);
        const quint64 consumed = m_shared->consumed.load(std::memory_order_acquire);
        // Killed before it could finish: the run writes the rest itself.
        if (consumed != m_records && !(ended == m_pid && WIFEXITED(status)))
            writeRest();
        m_pid = -1;
    }
    if (m_shared) {
        ::munmap(m_shared, m_sharedSize);
        m_shared = nullptr;
    }
}
