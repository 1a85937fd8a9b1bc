// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A per-thread hold on log messages, released later in their order.
#include "LogHold.h"

#include <QMessageLogContext>

namespace {

thread_local LogHold *t_hold = nullptr;

} // namespace

LogHold::LogHold() : m_outer(t_hold)
{
    t_hold = this;
}

LogHold::~LogHold()
{
    t_hold = m_outer;
}

QList<LogHold::Message> LogHold::take()
{
    QList<Message> messages;
    messages.swap(m_messages);
    return messages;
}

void LogHold::release(const QList<Message> &messages)
{
    for (const Message &message : messages)
        qt_message_output(message.type, QMessageLogContext(), message.text);
}

LogHold *LogHold::current()
{
    return t_hold;
}

void LogHold::keep(QtMsgType type, const QString &text)
{
    m_messages.append({type, text});
}
