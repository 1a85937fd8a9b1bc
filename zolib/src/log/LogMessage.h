// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Builds one log message item by item, the way every record of the log is assembled.
#pragma once

#include <QString>
#include <QtGlobal>

/**
 * Each item is followed by exactly one space; a QString is written between
 * double quotes with nothing inside escaped; a bool as true/false; integers in
 * decimal. When the builder goes out of scope the finished text goes, with its
 * type, through the toolkit's message channel, so the toolkit's own warnings
 * reach the same handler. QDebug cannot be used for this: it escapes quotes
 * inside strings and drops the trailing space.
 *
 *     logWarning() << "[FSHelper::stream2file] Failed to open the file" << path;
 */
class LogMessage
{
public:
    explicit LogMessage(QtMsgType type) : m_type(type) {}
    ~LogMessage();
    LogMessage(const LogMessage &) = delete;
    LogMessage &operator=(const LogMessage &) = delete;

    LogMessage &operator<<(const char *text);
    LogMessage &operator<<(const QString &text);
    LogMessage &operator<<(bool value);
    LogMessage &operator<<(int value);
    LogMessage &operator<<(unsigned int value);
    LogMessage &operator<<(long value);
    LogMessage &operator<<(unsigned long value);
    LogMessage &operator<<(long long value);
    LogMessage &operator<<(unsigned long long value);

    /// The text assembled so far, trailing space included.
    const QString &text() const { return m_text; }

private:
    QtMsgType m_type;
    QString m_text;
};

inline LogMessage logDebug()
{
    return LogMessage(QtDebugMsg);
}
inline LogMessage logWarning()
{
    return LogMessage(QtWarningMsg);
}
inline LogMessage logInfo()
{
    return LogMessage(QtInfoMsg);
}
