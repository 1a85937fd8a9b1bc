// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Message assembly and hand-over to the toolkit's message channel.
#include "LogMessage.h"

#include "LogHold.h"

#include <QMessageLogContext>

// For a temporary from logWarning() and its siblings this runs at the end of the full statement,
// so m_text already holds every chained item. A current LogHold takes the record instead of the
// message handler, and the early return keeps it from going to both.
LogMessage::~LogMessage()
{
    if (LogHold *hold = LogHold::current()) {
        hold->keep(m_type, m_text);
        return;
    }
    // qt_message_output reaches the installed handler directly, bypassing the
    // logging categories that could silence debug lines.
    qt_message_output(m_type, QMessageLogContext(), m_text);
}

LogMessage &LogMessage::operator<<(const char *text)
{
    // A null pointer counts as empty text, so the item still adds its one space.
    m_text += QString::fromUtf8(text ? text : "");
    m_text += QLatin1Char(' ');
    return *this;
}

LogMessage &LogMessage::operator<<(const QString &text)
{
    // Quotes inside the text stay as they are: a"b becomes "a"b" and a space.
    m_text += QLatin1Char('"');
    m_text += text;
    m_text += QLatin1String("\" ");
    return *this;
}

LogMessage &LogMessage::operator<<(bool value)
{
    m_text += value ? QLatin1String("true ") : QLatin1String("false ");
    return *this;
}

LogMessage &LogMessage::operator<<(int value)
{
    // The cast selects the long long overload, which does the appending; without it this operator
    // would call itself endlessly.
    return *this << static_cast<long long>(value);
}
LogMessage &LogMessage::operator<<(unsigned int value)
{
    // Widened as unsigned, so 4294967295 is written as such and not as -1.
    return *this << static_cast<unsigned long long>(value);
}
LogMessage &LogMessage::operator<<(long value)
{
    return *this << static_cast<long long>(value);
}
LogMessage &LogMessage::operator<<(unsigned long value)
{
    return *this << static_cast<unsigned long long>(value);
}

LogMessage &LogMessage::operator<<(long long value)
{
    m_text += QString::number(value);
    m_text += QLatin1Char(' ');
    return *this;
}

LogMessage &LogMessage::operator<<(unsigned long long value)
{
    m_text += QString::number(value);
    m_text += QLatin1Char(' ');
    return *this;
}
