// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Sends every message of the process, the toolkit's own included, into one log file.
#pragma once

#include <QString>
#include <QtGlobal>

class HLogger
{
public:
    /// Starts logging into "/tmp/" + name; an earlier log of that name is deleted.
    static void start(const QString &name);
    /// Puts the remembered handler back, if one is remembered.
    static void stop();
    /// The message handler: appends one record "HH:MM:SS<label><message>\n".
    static void msg_out(QtMsgType type, const QMessageLogContext &context, const QString &message);

    /// Returns once the file holds every record handed over so far: before the run lets
    /// another program look (a program it starts, say). Records reach it within a
    /// millisecond or so anyway.
    static void flush();

    /// The label written between the time and the message, e.g. " Warning: ".
    static const char *label(QtMsgType type);
    /// True once this run found a file at the log's path that it did not make
    /// (an old log it could not remove, or one made after the removal): it
    /// writes no log then, and never into that file.
    static bool logRefused();

    static QString logFilePath;
    static QtMessageHandler oriHandler;

private:
    HLogger() = delete;
};
