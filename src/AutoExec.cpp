// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 7 of a run: start the package's auto-executable file and wait for it.
#include "AutoExec.h"

#include "FailureReport.h"
#include "LogMessage.h"
#include "RunState.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// A process's exit code has 8 bits: 10 + n is reported while it fits.
constexpr int kFirstFailureCode = 10;
constexpr int kLargestExitCode = 255;
// As a shell reports it, so a program ended by a signal never looks successful.
constexpr int kSignalBase = 128;

/// In plain words, why the system refused to start the program at `path`.
QString whyNotStarted(const QString &path, const QString &systemError)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a program").arg(path);
    if (Platform::isMountedNoExec(info.absolutePath()))
        return QStringLiteral("%1 is on a file system mounted noexec, where no program can run")
            .arg(path);
    QFile file(path);
    QByteArray start;
    if (file.open(QIODevice::ReadOnly))
        start = file.read(256);
    if (start.startsWith("#!")) {
        const QByteArray firstLine = start.mid(2).split('\n').constFirst().simplified();
        const QString interpreter = QString::fromLocal8Bit(firstLine.split(' ').constFirst());
        if (!QFileInfo(interpreter).isFile())
            return QStringLiteral("%1 cannot be started: its interpreter %2 is missing")
                .arg(path, interpreter);
    } else if (!start.startsWith("\177ELF")) {
        return QStringLiteral("%1 cannot be started: it is neither a program nor a script that "
                              "starts with #! (%2)")
            .arg(path, systemError);
    }
    return QStringLiteral("%1 cannot be started: %2").arg(path, systemError);
}

void noteFailure(const QProcess &process, const QString &program, const QString &fullPath, int n)
{
    if (process.error() == QProcess::FailedToStart) {
        // The log line that follows says exit code 0 for a program that never
        // ran: the system's own words go first.
        logWarning() << "[Kiplo.exe execTheAuto] The auto-executable file could not be started:"
                     << process.errorString();
        FailureReport::noteCause(
            program == fullPath
                ? whyNotStarted(fullPath, process.errorString())
                : QStringLiteral("%1 cannot be started: %2").arg(program, process.errorString()));
    } else if (process.exitStatus() == QProcess::CrashExit) {
        FailureReport::noteCause(QStringLiteral("the program %1 was ended by the signal %2")
                                     .arg(fullPath)
                                     .arg(process.exitCode()));
    } else {
        FailureReport::noteCause(
            QStringLiteral("the program %1 ended with exit code %2").arg(fullPath).arg(n));
    }
}

} // namespace

void execTheAuto(const RunState &state, int *exitCode)
{
    logDebug() << "[Kiplo.exe] Enter execTheAuto()";
    const ExHeader &hdr = state.hdr;
    if (hdr.autoExecFile.isEmpty()) {
        logDebug() << "[Kiplo.exe] Leave execTheAuto(): No auto-executed file!";
        return;
    }
    const QString fullPath = state.dstDirPath + QStringLiteral("/") + hdr.autoExecFile;
    if (!QFileInfo::exists(fullPath)) {
        logWarning() << "[Kiplo.exe extractFiles] Can not find the auto-executable file: "
                     << fullPath;
        return;
    }
    QFile::setPermissions(fullPath, QFileDevice::Permissions(0x7777));

    // The program and its own arguments are handed over apart from the
    // package's argument text, so no character of a path (a blank, a double
    // quote) can change which program runs. The command string is kept for
    // the log only.
    QString command = QStringLiteral("\"") + fullPath + QStringLiteral("\"");
    QString program = fullPath;
    QStringList arguments;
    if (QFileInfo(hdr.autoExecFile).suffix().compare(QLatin1String("msi"), Qt::CaseInsensitive) ==
        0) {
        const QString nativePath = QDir::toNativeSeparators(fullPath);
        command = QStringLiteral("msiexec /package \"") + nativePath + QStringLiteral("\"");
        program = QStringLiteral("msiexec");
        arguments << QStringLiteral("/package") << nativePath;
    }
    if (!hdr.autoExecArgs.isEmpty()) {
        command += QStringLiteral(" ") + hdr.autoExecArgs;
        arguments << QProcess::splitCommand(hdr.autoExecArgs);
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Nobody reads the program's output, and nobody answers it: a full pipe or
    // a read from the installer's terminal must not hold it up.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    const bool finished = process.waitForFinished(-1);

    int n = 0;
    if (finished && process.exitStatus() == QProcess::CrashExit) {
        // Here the exit code is the number of the signal that ended it.
        logWarning() << "[Kiplo.exe execTheAuto] The auto-executable file was ended by the signal"
                     << process.exitCode();
        n = kSignalBase + process.exitCode();
    } else if (finished) {
        n = process.exitCode();
    }
    if (finished && n == 0) {
        logDebug() << "[Kiplo.exe] Execute: " << command << " successfully!";
        logDebug() << "[Kiplo.exe] Leave execTheAuto()";
        return;
    }
    noteFailure(process, program, fullPath, n);
    logWarning() << "Kiplo.exe execTheAuto,cmdLine:" << command;
    logWarning() << "[Kiplo.exe extractFiles] Auto-Exec file failed, exit code" << n;
    *exitCode = qMin(kFirstFailureCode + n, kLargestExitCode);
}
