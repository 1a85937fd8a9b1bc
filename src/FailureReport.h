// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The one line a failed run writes to standard error: the stage, the cause, the log.
#pragma once

#include <QString>

/**
 * The log tells a developer every step; a user who started the installer needs
 * one sentence. The stages note the cause where they fail, in plain words, and
 * checks made before something is used (room, noexec mounts) leave a hint that
 * explains a later failure:
 *
 *     FailureReport::noteCause(QStringLiteral("the package is damaged"));
 *     ...
 *     FailureReport::print(exitCode);   // in main, once the run is over
 */
class FailureReport
{
public:
    /// Keeps the cause of the failure; the first cause noted in a run wins,
    /// since it is the one nearest to what went wrong.
    static void noteCause(const QString &cause);
    /// Keeps this cause in place of any noted before: for the failure of an
    /// earlier step that shows only after a later one has failed because of it.
    static void replaceCause(const QString &cause);
    /// Keeps something found before the failure that may explain it.
    static void noteHint(const QString &hint);
    static void clear();

    /// The stage that gives `exitCode`, e.g. "stage 3 of 7 (checking the package)".
    static QString stageOf(int exitCode);
    /// The line for a run that ended with `exitCode`, without the program's
    /// name; empty for success and for a refused machine (it said so itself).
    /// It names the log at `logPath`, unless that is empty.
    static QString line(int exitCode, const QString &logPath);

    /// Writes "program: line" to standard error when there is a line.
    static void print(int exitCode, const QString &logPath);
    /// Writes "program: text" to standard error.
    static void printError(const QString &text);

private:
    FailureReport() = delete;
};
