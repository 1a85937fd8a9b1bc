// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Keeps a worker thread's messages until the run reaches the point where they belong.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

/**
 * While a LogHold lives, the messages that its thread makes through
 * LogMessage are kept in it instead of being sent. release() sends them, in
 * their order, from whichever thread calls it once the holding thread is done
 * with the hold; messages never released are dropped with the hold.
 *
 * Work started early on another core uses it so that the log still reads as
 * if the work had run at its place in the sequence:
 *
 *     // worker thread
 *     LogHold hold;
 *     ok = doTheWork();
 *     result.messages = hold.take();
 *     // later, on the main thread, where the work belongs
 *     LogHold::release(result.messages);
 */
class LogHold
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    LogHold();
    ~LogHold();
    LogHold(const LogHold &) = delete;
    LogHold &operator=(const LogHold &) = delete;

    /// The messages kept so far; the hold goes on, empty.
    QList<Message> take();

    /// Sends the messages through the toolkit's message channel, in order.
    static void release(const QList<Message> &messages);

    /// The hold of the calling thread, or null.
    static LogHold *current();

private:
    friend class LogMessage;
    void keep(QtMsgType type, const QString &text);

    LogHold *m_outer;
    QList<Message> m_messages;
};
