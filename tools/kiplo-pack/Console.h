// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What kiplo-pack tells the user: results on stdout, errors and progress on stderr.
#pragma once

#include <QString>

class Failure;

class Console
{
public:
    /// Routes the library's warnings to stderr with the tool's prefix; drops its debug lines.
    static void installMessageHandler();

    static void setQuiet(bool quiet);
    static bool progressWanted();

    static void out(const QString &text);
    static void error(const QString &text);
    /// Shows the failure's message as an error; its code is the command's exit code.
    static int report(const Failure &failure);
    static void warning(const QString &text);

    /// Draws or clears the one progress line; errors clear it first.
    static void showProgress(const QString &text);
    static void clearProgress();

    /// Control characters in names from a package would garble the terminal or forge lines.
    static QString printable(const QString &text);

private:
    Console() = delete;
};

/// A percentage on stderr while long work runs, only on a terminal and without --quiet.
class Progress
{
public:
    Progress(const QString &label, qint64 total);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void advance(qint64 bytes);

private:
    QString m_label;
    qint64 m_total;
    qint64 m_done = 0;
    qint64 m_lastShownMs = -1;
    bool m_enabled;
};
