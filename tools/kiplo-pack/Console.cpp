// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Output to the user, the library's warnings, and the progress line.
#include "Console.h"

#include "ExitCode.h"
#include "PrintableText.h"

#include <QElapsedTimer>
#include <QMessageLogContext>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

bool g_quiet = false;
bool g_progressShown = false;

QElapsedTimer &progressClock()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer;
}

void writeStderr(const QString &line)
{
    Console::clearProgress();
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // The library's debug lines trace the installer's stages; a packer user needs only
    // the warnings, which name the path and the cause of a failure.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    writeStderr(QStringLiteral("kiplo-pack: ") + text.trimmed() + QLatin1Char('\n'));
}

} // namespace

void Console::installMessageHandler()
{
    qInstallMessageHandler(messageHandler);
}

void Console::setQuiet(bool quiet)
{
    g_quiet = quiet;
}

bool Console::progressWanted()
{
    return !g_quiet && ::isatty(STDERR_FILENO);
}

void Console::out(const QString &text)
{
    clearProgress();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

void Console::error(const QString &text)
{
    std::fflush(stdout);
    // Each line carries the prefix, so that a list of faults reads as one per line.
    QString lines;
    for (const QString &line : text.split(QLatin1Char('\n')))
        lines += QStringLiteral("kiplo-pack: ") + line + QLatin1Char('\n');
    writeStderr(lines);
}

int Console::report(const Failure &failure)
{
    error(failure.message);
    return failure.code;
}

void Console::warning(const QString &text)
{
    std::fflush(stdout);
    writeStderr(QStringLiteral("kiplo-pack: warning: ") + text + QLatin1Char('\n'));
}

void Console::showProgress(const QString &text)
{
    std::fputs(("\r" + text + "\033[K").toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    g_progressShown = true;
}

void Console::clearProgress()
{
    if (!g_progressShown)
        return;
    g_progressShown = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

QString Console::printable(const QString &text)
{
    return PrintableText::of(text);
}

Progress::Progress(const QString &label, qint64 total)
    : m_label(label), m_total(total), m_enabled(Console::progressWanted() && total > 0)
{
}

Progress::~Progress()
{
    if (m_enabled)
        Console::clearProgress();
}

void Progress::advance(qint64 bytes)
{
    m_done += bytes;
    if (!m_enabled)
        return;
    // Redrawing more often than a few times a second only costs time.
    const qint64 now = progressClock().elapsed();
    if (m_lastShownMs >= 0 && now - m_lastShownMs < 200)
        return;
    m_lastShownMs = now;
    const qint64 percent = qMin<qint64>(100, m_done * 100 / m_total);
    Console::showProgress(QStringLiteral("kiplo-pack: %1 %2% (%3 of %4 MiB)")
                              .arg(m_label)
                              .arg(percent)
                              .arg(m_done >> 20)
                              .arg(m_total >> 20));
}
