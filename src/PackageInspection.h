// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// --info, --list and --check: the package read by the run's own stages, shown, nothing installed.
#pragma once

#include <QString>
#include <QStringList>

class NTreeNode;
class PackageTrailer;
struct RunState;

/**
 * Each inspection runs the stages that it needs, in the run's order, with the
 * run's code, so that it sees the package exactly as an installation would;
 * it stops where a run would stop, with the same exit code: --list and --check
 * admit the tree with the run's own TreeAdmission, below the destination the
 * run would use as far as it is known without making it. The log is never
 * started: an earlier run's log, and why it failed, stays as it was. The
 * stages' messages are dropped; the result goes to standard output and a
 * failure to standard error, in the failure line's words.
 */
class PackageInspection
{
public:
    /// Each returns the exit code.
    static int info(RunState &state);
    static int list(RunState &state);
    static int check(RunState &state);

    /// One line of --list: kind, size, modification time (UTC), path.
    static QString listLine(const NTreeNode &node, const QString &path);
    /// The lines --list adds for the trailer's symbolic links: kind l, the target's length,
    /// the link's time (UTC), then path -> target.
    static QStringList linkLines(const PackageTrailer &trailer);
    /// A name from a package, with control characters shown as \xNN so that
    /// it can neither garble the terminal nor forge a line.
    static QString printable(const QString &text);

private:
    PackageInspection() = delete;
};
