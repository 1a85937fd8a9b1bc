// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A process of the run's own that appends its records to the log, so that the run makes no call per
// record.
#pragma once

#include <QtGlobal>

#include <sys/types.h>

class LogFile;

/**
 * A run writes a record for every file it touches: one write() each cost a
 * fresh install of twenty thousand small files about a third of its time. The
 * keeper takes that off the run without giving up what the one write gave:
 *
 * - Records go into memory shared with a small process forked for the
 *   purpose, which appends them to the log file in batches of whole records
 *   (LogFile::append, one write a batch). A reader of the file sees whole
 *   records only, at every moment: the file is never mapped, never padded.
 * - The keeper outlives the run: when the run ends in any way, kill -9
 *   included, the kernel closes the run's end of a pipe, which wakes the
 *   keeper; it appends what is left and ends. A run that ends normally waits
 *   for it (finish()), so that the log is complete when the run's exit is seen.
 * - It needs no call from the run while records flow: it looks at the shared
 *   memory every few milliseconds, and only when it has gone to sleep after a
 *   quiet while, or a quarter of the ring waits, does a record wake it, with
 *   one byte through the pipe.
 * - The keeper ignores the stop signals, which the terminal sends to the
 *   whole group, and keeps no descriptor but the log's and its pipe's.
 *
 * Where the keeper cannot start, or has died, the caller writes the record
 * itself (push() returns false): nothing is lost and the order holds.
 */
class LogKeeper
{
public:
    /// The memory shared with the keeper: records and their places.
    static constexpr qint64 kRing = 1024 * 1024;
    static constexpr qint64 kSlots = 16384;

    /// `file` must be open and outlive the keeper; `ring` bytes of records are kept at most
    /// (a power of two is not needed). A test may take a small ring to make the run wait.
    explicit LogKeeper(LogFile &file, qint64 ring = kRing);
    ~LogKeeper();
    LogKeeper(const LogKeeper &) = delete;
    LogKeeper &operator=(const LogKeeper &) = delete;

    /// Forks the keeper; false when it could not (the caller then writes itself).
    bool start();
    bool running() const { return m_pid > 0; }
    /// The keeper's process, for tests.
    pid_t pid() const { return m_pid; }

    /// Hands `size` bytes of one whole record to the keeper. False when the caller must
    /// write it itself: no keeper, a record too large for the ring (everything before it
    /// is in the file then), or the keeper is gone (what it had not written is written
    /// first).
    bool push(const char *data, qint64 size);
    /// Returns once the file holds every record pushed so far.
    void drain();
    /// Ends the keeper once it has written everything, and waits for it; later records
    /// are the caller's to write.
    void finish();

private:
    struct Shared;

    /// Wakes the keeper if it sleeps.
    void wake();
    /// Makes it look now, asleep or not.
    void nudge();
    bool waitForRoom(quint64 start, qint64 size);
    bool keeperGone();
    void takeOver();
    void writeRest();
    [[noreturn]] void keep(int wakeFd);
    void writeUpTo(quint64 records);

    LogFile &m_file;
    const qint64 m_ring;
    Shared *m_shared = nullptr;
    size_t m_sharedSize = 0;
    pid_t m_pid = -1;
    // The run's end of the pipe whose closing tells the keeper to finish.
    int m_wakeFd = -1;
    // What the run has pushed: records, and the place after the last one.
    quint64 m_records = 0;
    quint64 m_next = 0;
    // Where the keeper was last nudged to look before its time.
    quint64 m_nudgedAt = 0;
    quint64 m_nudgedRecords = 0;
};
