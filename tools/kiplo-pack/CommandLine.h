// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The parts of the command line that every command shares: help, version, quiet, errors.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

/**
 * QCommandLineParser::process() would exit by itself and print errors without our prefix
 * and exit code, so each command parses with parse() through here instead.
 */
class CommandLine
{
public:
    /// Adds the shared options: help, version and quiet.
    explicit CommandLine(const QString &synopsis, const QString &description,
                         const QString &example = QString());

    QCommandLineParser &parser() { return m_parser; }

    /// Parses args (the command word first). Returns -1 when the command should run;
    /// otherwise the exit code, help, version or the usage error having been printed.
    int parse(const QStringList &args, int positionals);

    bool quiet() const { return m_parser.isSet(m_quiet); }
    QStringList positionals() const { return m_parser.positionalArguments(); }

    static QString exitCodesText();
    static int usageError(const QString &message);

private:
    QString helpText() const;

    QString m_synopsis;
    QString m_example;
    QCommandLineParser m_parser;
    QCommandLineOption m_quiet;
};
