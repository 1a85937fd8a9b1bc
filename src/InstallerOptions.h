// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer's command line: what the user asked for, or why it cannot be understood.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

/**
 * Without arguments the installer installs, as it always has. The options
 * either inspect the package (help, version, info, list, check) or change
 * where a temporary-mode package goes and whether its program runs.
 *
 *     const InstallerOptions options = InstallerOptions::parse(arguments);
 *     if (!options.error.isEmpty()) ...   // print it and the usage, exit ExitUsage
 */
class InstallerOptions
{
public:
    enum class Action
    {
        Install,
        Help,
        Version,
        Info,
        List,
        Check
    };

    /// A command line that cannot be understood; nothing is installed.
    static constexpr int ExitUsage = 8;
    /// --target or --noexec for a package that does not unpack into a temporary folder.
    static constexpr int ExitNotTemporary = 9;

    /// `arguments` without the program's name.
    static InstallerOptions parse(const QStringList &arguments);
    /// As parse(), from the words the system gave, program's name excluded; the program's
    /// arguments keep their bytes, whatever their encoding.
    static InstallerOptions fromCommandLine(const QList<QByteArray> &words);
    /// The help text; `program` is the name the installer was started by.
    static QString usage(const QString &program);

    /// Whether the run changes the temporary-mode road (a folder of the user's, or no program).
    bool changesTemporaryMode() const { return !target.isEmpty() || noexec; }

    Action action = Action::Install;
    /// The absolute path of --target's folder; empty without it.
    QString target;
    bool noexec = false;
    bool quiet = false;
    /// --list --long: the tree as `ls -l` shows a folder, modes and links included.
    bool longList = false;
    /// The program's output goes to ours instead of the null device.
    bool showOutput = false;
    /// What followed "--": appended to the package's own arguments when its program runs.
    QList<QByteArray> programArguments;
    /// Why the command line was refused, in plain words; empty when it was understood.
    QString error;
};

/// The options of this run, for the stages that they change.
extern InstallerOptions runOptions;
/// The name the installer was started by, for its messages.
extern QString programName;
