// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer's command line: what the user asked for, or why it cannot be understood.
#include "InstallerOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>

// Turns the words after the program's name into one InstallerOptions value, either filled in or
// carrying an error text and defaults. fromCommandLine() decodes the raw words and passes them to
// parse(), which cuts the list at the separating "--", hands the front to Qt's parser and keeps
// the rest for the package's program. Then parse() checks how the options combine, and the first
// broken rule ends it through refused(). Parsing neither prints nor sets the two globals defined
// here, so storing and reporting the result is left to the caller.
InstallerOptions runOptions;
QString programName = QStringLiteral("kiplo");

namespace {

struct ActionOption
{
    // Without the dashes, as Qt's parser wants it; parse() puts them back for its messages.
    const char *name;
    InstallerOptions::Action action;
};

// A row here both registers the option and makes it exclude the other rows. Row order is also the
// order in which a refusal names them.
const ActionOption kInspections[] = {
    {"info", InstallerOptions::Action::Info},
    {"list", InstallerOptions::Action::List},
    {"check", InstallerOptions::Action::Check},
};

/// Where the program's arguments start: after the first "--" that is not --target's folder;
/// the size of `arguments` when there is none.
qsizetype programArgumentsStart(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--"))
            return i;
        // Steps over the folder, so a folder named "--" does not end the options: for {"--target",
        // "--", "--", "x"} the result is 2, and only "x" goes to the program.
        if (arguments.at(i) == QLatin1String("--target"))
            ++i;
    }
    return arguments.size();
}

InstallerOptions refused(const QString &why)
{
    // Starts from a fresh value so that no half-read setting leaks out. Its action is still
    // Install, so a caller must look at error before action.
    InstallerOptions options;
    options.error = why;
    return options;
}

} // namespace

InstallerOptions InstallerOptions::parse(const QStringList &arguments)
{
    // The descriptions stay empty because usage() holds the help text.
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    // The value name is what makes this option take a value; the others are plain flags.
    const QCommandLineOption target(QStringLiteral("target"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption noexec(QStringLiteral("noexec"), QString());
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    const QCommandLineOption longList({QStringLiteral("l"), QStringLiteral("long")}, QString());
    const QCommandLineOption showOutput(QStringLiteral("show-output"), QString());
    parser.addOptions({help, version, target, noexec, quiet, longList, showOutput});
    for (const ActionOption &inspection : kInspections)
        parser.addOption(QCommandLineOption(QString::fromLatin1(inspection.name), QString()));

    // The program's arguments are its own, whatever they look like: the parser never sees them.
    const qsizetype split = programArgumentsStart(arguments);
    // Without a "--", split equals the list's size and mid() gives an empty list.
    QList<QByteArray> programArguments;
    for (const QString &argument : arguments.mid(split + 1))
        programArguments << argument.toLocal8Bit();
    // The parser wants the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("kiplo")} + arguments.mid(0, split)))
        return refused(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refused(QStringLiteral("unexpected argument '%1'")
                           .arg(parser.positionalArguments().constFirst()));

    // Help wins over version, and both return before the combination checks, so --help --info
    // --list still shows help. An unknown option or a stray word has been refused by then.
    InstallerOptions options;
    if (parser.isSet(help)) {
        options.action = Action::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.action = Action::Version;
        return options;
    }
    // Holds an entry exactly when the action is no longer Install, which is why the refusals
    // further down can read constFirst(). Repeating one inspection counts once.
    QStringList inspections;
    for (const ActionOption &inspection : kInspections) {
        if (parser.isSet(QString::fromLatin1(inspection.name))) {
            inspections << QStringLiteral("--") + QString::fromLatin1(inspection.name);
            options.action = inspection.action;
        }
    }
    if (inspections.size() > 1)
        return refused(inspections.join(QStringLiteral(" and ")) +
                       QStringLiteral(" cannot be given together"));

    // values() keeps each occurrence, where value() would quietly take the last folder.
    const QStringList targets = parser.values(target);
    if (targets.size() > 1)
        return refused(QStringLiteral("--target can be given once"));
    // "--target=" gives one empty value, which changesTemporaryMode() could not tell from no
    // --target at all.
    if (!targets.isEmpty() && targets.constFirst().isEmpty())
        return refused(QStringLiteral("--target needs a folder"));
    // Fixed against the current folder now: "look" given in /tmp becomes /tmp/look, whatever
    // folder is current later.
    if (!targets.isEmpty())
        options.target = QFileInfo(targets.constFirst()).absoluteFilePath();
    options.noexec = parser.isSet(noexec);
    options.quiet = parser.isSet(quiet);
    options.showOutput = parser.isSet(showOutput);
    options.programArguments = programArguments;
    options.longList = parser.isSet(longList);
    // Also refuses --long by itself, since the action is then Install.
    if (options.longList && options.action != Action::List)
        return refused(QStringLiteral("--long goes with --list"));
    // Needs target and noexec already filled in above. --quiet and --show-output are let through
    // with an inspection.
    if (options.action != Action::Install && options.changesTemporaryMode())
        return refused(inspections.constFirst() +
                       QStringLiteral(" writes nothing: it cannot be given with --target or "
                                      "--noexec"));
    // Tests for the "--" itself, not for words after it: {"--check", "--"} has split 1 of 2 and is
    // refused, though it passes no arguments.
    if (options.action != Action::Install && split < arguments.size())
        return refused(inspections.constFirst() +
                       QStringLiteral(" runs nothing: it cannot be given arguments after --"));
    return options;
}

InstallerOptions InstallerOptions::fromCommandLine(const QList<QByteArray> &words)
{
    // One text for each word, in the same order, so an index found in this list also holds in
    // words.
    QStringList arguments;
    for (const QByteArray &word : words)
        arguments << QString::fromLocal8Bit(word);
    // A refused line has no program arguments, so the replacement below leaves it alone.
    InstallerOptions options = parse(arguments);
    // Text and back would turn a byte that is no character into another one.
    if (!options.programArguments.isEmpty())
        options.programArguments = words.mid(programArgumentsStart(arguments) + 1);
    return options;
}

QString InstallerOptions::usage(const QString &program)
{
    // The single arg() fills each %1 at once; a % before a digit elsewhere in the text would be
    // read as a place marker too. Codes 8 and 9 repeat ExitUsage and ExitNotTemporary and must
    // change with them.
    return QStringLiteral(
               "Usage: %1 [--target DIR] [--noexec] [--show-output] [--quiet] [-- ARGS...]\n"
               "       %1 --info | --list [--long] | --check | --help | --version\n"
               "Installs the package it carries (appended to it, or data.bin beside it).\n"
               "Without options it installs; its exit code names the stage that stopped it,\n"
               "and /tmp/__kplog.txt says why.\n\n"
               "Options:\n"
               "  --info        Show the package's header: mode, version, program, sizes.\n"
               "  --list        Show the package's tree: kind, size, time (UTC), path; then\n"
               "                its symbolic links (l), path -> target.\n"
               "  -l, --long    With --list: as ls -l shows it, mode, names, size, time,\n"
               "                path, -> target for a link.\n"
               "  --check       Verify the checksum and unpack in full, writing nothing:\n"
               "                0 when the package would install.\n"
               "  --target DIR  Temporary-mode packages: unpack into DIR (new or empty), run\n"
               "                the program there and keep DIR.\n"
               "  --noexec      Temporary-mode packages: do not run the program; keep the\n"
               "                folder and print its path.\n"
               "  --show-output Pass the program's output through to this one's standard\n"
               "                output and error; without it the output is discarded.\n"
               "  -q, --quiet   No progress line.\n"
               "  -h, --help    Show this help.\n"
               "  --version     Show the version.\n"
               "  -- ARGS...    Append ARGS to the package's own arguments for its program,\n"
               "                each one argument as given (no shell reads them).\n"
               "The inspecting options print to standard output and leave the log alone.\n\n"
               "Exit codes: 0 success; 1 to 6 the stage that failed (open, read, checksum,\n"
               "unpack, destination, write); 7 refused machine without a display; 8 usage\n"
               "error; 9 --target or --noexec for a package that installs into the host\n"
               "application; 10 + n the package's program failed with n. See kiplo(1).\n\n"
               "Example:\n"
               "  %1 --check && %1 --noexec --target ./look\n"
               "  %1 --show-output -- \"/opt/my app\" verbose\n")
        .arg(program);
}
