// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 7 of a run: start the package's auto-executable file and wait for it.
#pragma once

#include <QString>

struct RunState;

/**
 * The package's program, held open from the moment it is written until it runs, so that
 * what runs is the file the package wrote: a name in a folder that others may write can be
 * made to point elsewhere between the write and the start, an open file cannot.
 *
 * The extraction opens it once every file is written and before anything opens the
 * destination's folders to others (the trailer's modes, the permission pass); execTheAuto
 * then checks what was found, gives the file its execute bits through the handle and runs
 * the handle itself.
 */
class AutoExec
{
public:
    AutoExec() = default;
    AutoExec(const AutoExec &) = delete;
    AutoExec &operator=(const AutoExec &) = delete;
    ~AutoExec();

    /// Opens `folder`/`relative` without following a link in its last component.
    void open(const QString &folder, const QString &relative);
    /// Whether open() has been called.
    bool looked() const { return m_found != Found::NotLooked; }
    /// Nothing at the path (a link that leads nowhere counts as nothing, as it always has).
    bool missing() const { return m_found == Found::Missing; }
    /// Why the entry found may not run (a link, a folder, someone else's file); empty when
    /// it may.
    QString refusal() const { return m_refusal; }
    /// The open program; -1 unless it may run.
    int fd() const { return m_found == Found::Program ? m_fd : -1; }
    /// The path it was opened by, for the log and the messages.
    QString path() const { return m_path; }
    void close();

private:
    enum class Found
    {
        NotLooked,
        Missing,
        Program,
        Refused
    };

    void refuse(const QString &why);
    void check();

    Found m_found = Found::NotLooked;
    int m_fd = -1;
    QString m_path;
    QString m_refusal;
};

/// Runs the header's auto-executable file from the destination folder and
/// waits for it; when it fails, writes 10 + its exit code (at most 255)
/// through `exitCode`, otherwise leaves it alone.
void execTheAuto(RunState &state, int *exitCode);
