// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The one line a failed run writes to standard error: the stage, the cause, the log.
#include "FailureReport.h"

#include "HLogger.h"
#include "InstallerOptions.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

QString g_cause;
QStringList g_hints;

constexpr int kStages = 7;
constexpr int kFirstProgramCode = 10;
constexpr int kRefusedMachine = 7;

struct Stage
{
    const char *name;
    const char *defaultCause;
};

// Indexed by exit code; the seventh is the program's run (10 + n).
const Stage kStageTable[] = {
    {"", ""},
    {"opening the package", "the package file cannot be opened"},
    {"reading the package", "the package file cannot be read or holds no package"},
    {"checking the package", "the package is damaged or incomplete"},
    {"unpacking the payload", "the payload cannot be unpacked into a temporary file"},
    {"choosing the destination", "there is no usable destination folder"},
    {"writing the files", "the files cannot be written"},
    {"running the package's program", "the package's program failed"},
};

int stageNumber(int exitCode)
{
    if (exitCode >= kFirstProgramCode)
        return kStages;
    if (exitCode >= 1 && exitCode < kStages)
        return exitCode;
    return 0;
}

QString logSentence(const QString &logPath)
{
    const QFileInfo log(logPath);
    // A log left by another user (root, say) cannot be replaced in /tmp: this
    // run wrote nothing there, and pointing at it would mislead. Nor does a
    // run write into a file someone else made there, writable or not.
    if ((log.exists() && !log.isWritable()) ||
        (logPath == HLogger::logFilePath && HLogger::logRefused()))
        return QStringLiteral("no log: %1 belongs to another user").arg(logPath);
    return QStringLiteral("the log is %1").arg(logPath);
}

} // namespace

void FailureReport::noteCause(const QString &cause)
{
    if (g_cause.isEmpty())
        g_cause = cause;
}

void FailureReport::replaceCause(const QString &cause)
{
    g_cause = cause;
}

void FailureReport::noteHint(const QString &hint)
{
    if (!g_hints.contains(hint))
        g_hints << hint;
}

void FailureReport::clear()
{
    g_cause.clear();
    g_hints.clear();
}

QString FailureReport::stageOf(int exitCode)
{
    const int stage = stageNumber(exitCode);
    if (stage == 0)
        return QString();
    return QStringLiteral("stage %1 of %2 (%3)")
        .arg(stage)
        .arg(kStages)
        .arg(QString::fromLatin1(kStageTable[stage].name));
}

QString FailureReport::line(int exitCode, const QString &logPath)
{
    const int stage = stageNumber(exitCode);
    if (exitCode == 0 || exitCode == kRefusedMachine || stage == 0)
        return QString();
    QStringList parts;
    parts << (g_cause.isEmpty() ? QString::fromLatin1(kStageTable[stage].defaultCause) : g_cause);
    parts << g_hints;
    if (!logPath.isEmpty())
        parts << logSentence(logPath);
    return QStringLiteral("%1 failed: %2").arg(stageOf(exitCode), parts.join(QStringLiteral("; ")));
}

void FailureReport::print(int exitCode, const QString &logPath)
{
    const QString text = line(exitCode, logPath);
    if (!text.isEmpty())
        printError(text);
}

void FailureReport::printError(const QString &text)
{
    std::fflush(stdout);
    std::fputs(
        (programName + QStringLiteral(": ") + text + QLatin1Char('\n')).toLocal8Bit().constData(),
        stderr);
    std::fflush(stderr);
}
