// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Shared parsing, help and usage errors of kiplo-pack's commands.
#include "CommandLine.h"

#include "Console.h"
#include "ExitCode.h"

#include <QCoreApplication>

// Puts one face on Qt's command line parser: parse() answers -1 when the command should go on, or
// an exit code once help, version or an error has been printed. The constructor registers the
// shared options; a command adds its own through parser() before it calls parse() and reads values
// afterwards. The synopsis serves both the usage line of the help and the message about a wrong
// number of arguments.
CommandLine::CommandLine(const QString &synopsis, const QString &description,
                         const QString &example)
    : m_synopsis(synopsis), m_example(example),
      m_quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
              QStringLiteral("Show no progress."))
{
    m_parser.setApplicationDescription(description);
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOption(m_quiet);
}

QString CommandLine::exitCodesText()
{
    return QStringLiteral("Exit codes:\n"
                          "  0  success\n"
                          "  1  usage error: unknown command or option, missing or extra "
                          "argument, bad option value\n"
                          "     or SOURCE_DATE_EPOCH\n"
                          "  2  input error: missing or unreadable source, names differing only "
                          "in letter case,\n"
                          "     source without the --exec file or beyond the format's 4 GiB "
                          "payload; bad,\n"
                          "     damaged or truncated package\n"
                          "  3  output error: the output cannot be written, or the package "
                          "would reach 2 GiB\n");
}

int CommandLine::usageError(const QString &message)
{
    Console::error(message);
    Console::error(QStringLiteral("try 'kiplo-pack --help'"));
    return ExitUsage;
}

QString CommandLine::helpText() const
{
    // The parser's own usage line names the program only; ours names the command too.
    QString text = m_parser.helpText();
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, firstLineEnd, QStringLiteral("Usage: kiplo-pack ") + m_synopsis);
    if (!m_example.isEmpty())
        text += QStringLiteral("\nExample:\n") + m_example + QLatin1Char('\n');
    text += QLatin1Char('\n') + exitCodesText();
    return text;
}

// Help and version are answered before the arguments are counted, so "create --help" works without
// a SOURCE. An option the parser does not know still fails first.
int CommandLine::parse(const QStringList &args, int positionals)
{
    if (!m_parser.parse(args))
        return usageError(m_parser.errorText());
    // The parser offers --help-all too; a console tool has no toolkit options to add to it.
    if (m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"))) {
        Console::out(helpText());
        return ExitOk;
    }
    if (m_parser.isSet(QStringLiteral("version"))) {
        Console::out(QStringLiteral("kiplo-pack ") + QCoreApplication::applicationVersion());
        return ExitOk;
    }
    // The parser takes the first element of args for the program name, so the command word is not
    // counted: "create a b" gives 2 where create expects 1.
    const qsizetype given = m_parser.positionalArguments().size();
    if (given != positionals)
        return usageError(
            QStringLiteral("%1 %2 expected, %3 given: kiplo-pack %4")
                .arg(positionals)
                .arg(positionals == 1 ? QStringLiteral("argument") : QStringLiteral("arguments"))
                .arg(given)
                .arg(m_synopsis));
    // Reached only when the command will run; the flag is global, so each Progress made later sees
    // it.
    Console::setQuiet(quiet());
    return -1;
}
