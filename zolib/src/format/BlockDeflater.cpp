// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The failures that every compressor of a block reports alike.
#include "BlockDeflater.h"

#include "LogMessage.h"

#include <QFileDevice>

// Holds the failure handling that block compressors share: one failed flag, one error string and
// the log messages. Every failure goes through fail(), and nothing here clears the flag again, so
// the first failure is final for the device.
BlockDeflater::BlockDeflater(const char *logName, QObject *parent)
    : QIODevice(parent), m_logName(logName)
{
}

bool BlockDeflater::fail(const QString &why)
{
    m_failed = true;
    setErrorString(why);
    return false;
}

bool BlockDeflater::reportProblem(Problem problem, const QString &sinkName,
                                  const QString &sinkError)
{
    // A repeated report passes the current error string back to fail(), which keeps the first
    // explanation and logs nothing more.
    if (m_reported || problem == Problem::None)
        return fail(errorString());
    m_reported = true;
    if (problem == Problem::SinkRefused) {
        logWarning() << m_logName << "Failed to write data to the file" << sinkName;
        return fail(sinkError);
    }
    logWarning() << m_logName << "Failed to compress the data!";
    return fail(QStringLiteral("The compressor failed"));
}

bool BlockDeflater::beyondAnnounced(quint64 consumed, qint64 length, quint32 expected)
{
    // With 10 expected and 7 consumed, 3 more bytes pass and 4 do not. The caller must keep
    // consumed at or below expected, or the unsigned subtraction wraps around.
    if (quint64(length) <= expected - consumed)
        return false;
    logWarning() << m_logName
                 << "More data than the announced length:" << consumed + quint64(length)
                 << expected;
    fail(QStringLiteral("More data than the announced length"));
    return true;
}

bool BlockDeflater::checkEnd(QIODevice *sink, quint64 consumed, quint32 expected)
{
    // The earlier failure has its message already, so the length is not compared as well.
    if (m_failed)
        return false;
    if (consumed != expected) {
        logWarning() << m_logName << "The data do not match the announced length:" << consumed
                     << expected;
        return fail(QStringLiteral("The data do not match the announced length"));
    }
    QFileDevice *file = qobject_cast<QFileDevice *>(sink);
    if (file && !file->flush()) {
        logWarning() << m_logName << "Failed to write data to the file" << file->fileName();
        return fail(file->errorString());
    }
    return true;
}
