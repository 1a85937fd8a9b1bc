// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 7 of a run: start the package's auto-executable file and wait for it.
#include "AutoExec.h"

#include "FailureReport.h"
#include "HLogger.h"
#include "InstallerOptions.h"
#include "LogMessage.h"
#include "RunState.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A process's exit code has 8 bits: 10 + n is reported while it fits.
constexpr int kFirstFailureCode = 10;
constexpr int kLargestExitCode = 255;
// As a shell reports it, so a program ended by a signal never looks successful.
constexpr int kSignalBase = 128;
// Enough of the file to tell a program from a script and to read its interpreter line.
constexpr int kStartBytes = 256;

/// The first bytes of the open file; empty when they cannot be read.
QByteArray startOf(int fd)
{
    QByteArray start(kStartBytes, '\0');
    ssize_t got = -1;
    do
        got = SysCalls::get().read(fd, start.data(), size_t(start.size()));
    while (got < 0 && errno == EINTR);
    start.truncate(got > 0 ? qsizetype(got) : 0);
    return start;
}

/// In plain words, why the system refused to start the program at `path`.
QString whyNotStarted(const QString &path, const QByteArray &start, const QString &systemError)
{
    if (Platform::isMountedNoExec(QFileInfo(path).absolutePath()))
        return QStringLiteral("%1 is on a file system mounted noexec, where no program can run")
            .arg(path);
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

/// How the program ended, in the terms the stage reports: whether it finished, and n.
struct Outcome
{
    bool started = false;
    /// Not started because the run is being stopped.
    bool stopped = false;
    QString startError;
    int signal = 0;
    int n = 0;
};

void noteFailure(const Outcome &outcome, const QString &cause, const QString &fullPath)
{
    if (!outcome.started) {
        // The log line that follows says exit code 0 for a program that never
        // ran: the system's own words go first.
        logWarning() << "[Kiplo.exe execTheAuto] The auto-executable file could not be started:"
                     << outcome.startError;
        FailureReport::noteCause(cause);
    } else if (outcome.signal) {
        FailureReport::noteCause(QStringLiteral("the program %1 was ended by the signal %2")
                                     .arg(fullPath)
                                     .arg(outcome.signal));
    } else {
        FailureReport::noteCause(
            QStringLiteral("the program %1 ended with exit code %2").arg(fullPath).arg(outcome.n));
    }
}

/// The Windows installer service command, looked up in PATH as it always was; it opens the
/// file by its name itself.
Outcome runMsi(const QString &nativePath, const QStringList &packageArguments, QString &cause)
{
    QProcess process;
    process.setProgram(QStringLiteral("msiexec"));
    process.setArguments(QStringList{QStringLiteral("/package"), nativePath} + packageArguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (runOptions.showOutput) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.start();
    Outcome outcome;
    outcome.started = process.waitForFinished(-1);
    if (!outcome.started) {
        outcome.startError = process.errorString();
        cause = QStringLiteral("msiexec cannot be started: %1").arg(outcome.startError);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        outcome.signal = process.exitCode();
    } else {
        outcome.n = process.exitCode();
    }
    return outcome;
}

/// Execute bits for whoever may read it, through the handle; the set-id bits go, as the
/// 777 of old took them.
void makeRunnable(int fd, const struct stat &info)
{
    const mode_t bits = info.st_mode & 0777;
    SysCalls::get().fchmod(fd, bits | 0100 | ((bits & 0444) >> 2));
}

/// Whether nobody but root and the runner can change what `path` names: every folder from the
/// root down to it is a real folder (no link) of theirs that nobody else may write, unless
/// it is sticky (others may add names there, not move ours).
bool steadyPath(const QString &path)
{
    const uint runner = Platform::effectiveUserId();
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += QStringLiteral("/") + parts.at(i);
        if (parts.at(i) == QLatin1String("..") || parts.at(i) == QLatin1String("."))
            return false;
        struct stat info = {};
        if (SysCalls::get().lstat(QFile::encodeName(folder).constData(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || (info.st_uid != 0 && info.st_uid != runner) ||
            ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)))
            return false;
    }
    struct stat root = {};
    return SysCalls::get().lstat("/", &root) == 0 && root.st_uid == 0 &&
           !(root.st_mode & (S_IWGRP | S_IWOTH));
}

Outcome runOpenFile(const AutoExec &program, const QStringList &packageArguments, QString &cause)
{
    const int fd = program.fd();
    const QByteArray start = startOf(fd);
    const bool script = start.startsWith("#!");
    struct stat info = {};
    SysCalls::get().fstat(fd, &info);
    makeRunnable(fd, info);
    SysCalls::get().fstat(fd, &info);
    // A script run by its handle sees /dev/fd/N as its own name, and no longer finds its
    // folder from it. So a script keeps the path it always had where that path cannot lead
    // elsewhere (no other user may change a folder on its way), or where anybody may change
    // the script itself anyway (a package that asked for open modes); in both cases only
    // while the path still names the file opened. Elsewhere it runs by its handle.
    const bool byPath =
        script && ((info.st_mode & (S_IWGRP | S_IWOTH)) || steadyPath(program.path()));
    const QByteArray path = QFile::encodeName(program.path());
    QList<QByteArray> arguments{path};
    for (const QString &argument : packageArguments)
        arguments << argument.toLocal8Bit();
    // The runner's own, after "--", as the very bytes they came as.
    arguments += runOptions.programArguments;
    // The program may read the log: it holds everything up to its start.
    HLogger::flush();
    const Platform::ProgramEnd end = Platform::runProgram(fd, byPath ? path : QByteArray(),
                                                          arguments, script, runOptions.showOutput);
    Outcome outcome;
    outcome.started = end.startError == 0;
    outcome.stopped = end.startError == EINTR;
    if (!outcome.started && !outcome.stopped) {
        outcome.startError = qt_error_string(end.startError);
        cause = end.startError == ESTALE
                    ? QStringLiteral("%1 was replaced after it was written, so it was not run")
                          .arg(program.path())
                    : whyNotStarted(program.path(), start, outcome.startError);
    }
    outcome.signal = end.signal;
    outcome.n = end.exitCode;
    return outcome;
}

} // namespace

AutoExec::~AutoExec()
{
    close();
}

void AutoExec::close()
{
    if (m_fd >= 0)
        SysCalls::get().close(m_fd);
    m_fd = -1;
}

void AutoExec::refuse(const QString &why)
{
    close();
    m_found = Found::Refused;
    m_refusal = why;
}

void AutoExec::open(const QString &folder, const QString &relative)
{
    close();
    m_path = folder + QStringLiteral("/") + relative;
    m_refusal.clear();
    // A header may name anything; only what lies below the destination is the package's.
    if (relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        refuse(QStringLiteral("%1 leaves the destination folder").arg(m_path));
        return;
    }
    const QByteArray native = QFile::encodeName(m_path);
    // Not blocking: a pipe put in its place must not hold the run up.
    m_fd = SysCalls::get().open(native.constData(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (m_fd >= 0) {
        check();
        return;
    }
    const int error = errno;
    struct stat entry = {};
    const bool isLink =
        SysCalls::get().lstat(native.constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
    if (error == ENOENT || error == ENOTDIR || (isLink && !QFileInfo::exists(m_path))) {
        m_found = Found::Missing;
        return;
    }
    if (isLink)
        refuse(QStringLiteral("%1 is a symbolic link; only a file that the package wrote there "
                              "is run")
                   .arg(m_path));
    else
        refuse(QStringLiteral("%1 cannot be opened: %2").arg(m_path, qt_error_string(error)));
}

/// The file must be what the installing user wrote: a regular file of theirs.
void AutoExec::check()
{
    struct stat info = {};
    if (SysCalls::get().fstat(m_fd, &info) != 0) {
        refuse(QStringLiteral("%1 cannot be examined: %2").arg(m_path, qt_error_string(errno)));
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        refuse(QStringLiteral("%1 is a folder, not a program").arg(m_path));
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        refuse(QStringLiteral("%1 is not a regular file").arg(m_path));
        return;
    }
    if (info.st_uid != Platform::effectiveUserId()) {
        refuse(QStringLiteral("%1 belongs to user %2, not to the installing user %3")
                   .arg(m_path)
                   .arg(info.st_uid)
                   .arg(Platform::effectiveUserId()));
        return;
    }
    m_found = Found::Program;
}

void execTheAuto(RunState &state, int *exitCode)
{
    logDebug() << "[Kiplo.exe] Enter execTheAuto()";
    const ExHeader &hdr = state.hdr;
    if (hdr.autoExecFile.isEmpty()) {
        logDebug() << "[Kiplo.exe] Leave execTheAuto(): No auto-executed file!";
        return;
    }
    AutoExec &program = state.autoExec;
    // A caller that ran no extraction of ours has not looked yet.
    if (!program.looked())
        program.open(state.dstDirPath, hdr.autoExecFile);
    const QString fullPath = program.path();
    if (program.missing()) {
        logWarning() << "[Kiplo.exe extractFiles] Can not find the auto-executable file: "
                     << fullPath;
        return;
    }

    // The program and its own arguments are handed over apart from the
    // package's argument text, so no character of a path (a blank, a double
    // quote) can change which program runs. The command string is kept for
    // the log only.
    QString command = QStringLiteral("\"") + fullPath + QStringLiteral("\"");
    const bool msi =
        QFileInfo(hdr.autoExecFile).suffix().compare(QLatin1String("msi"), Qt::CaseInsensitive) ==
        0;
    const QString nativePath = QDir::toNativeSeparators(fullPath);
    if (msi)
        command = QStringLiteral("msiexec /package \"") + nativePath + QStringLiteral("\"");
    QStringList arguments;
    if (!hdr.autoExecArgs.isEmpty()) {
        command += QStringLiteral(" ") + hdr.autoExecArgs;
        arguments = QProcess::splitCommand(hdr.autoExecArgs);
    }
    // The runner's own, after "--": each one argument as given, never split again.
    if (!runOptions.programArguments.isEmpty()) {
        QStringList quoted;
        for (const QByteArray &argument : runOptions.programArguments)
            quoted << QStringLiteral("\"") + QString::fromLocal8Bit(argument) +
                          QStringLiteral("\"");
        logDebug() << "[Kiplo.exe execTheAuto] Arguments from the command line:"
                   << quoted.join(QLatin1Char(' '));
    }

    Outcome outcome;
    QString cause;
    if (!program.refusal().isEmpty()) {
        // Nothing of it ran, and nothing of it was changed.
        outcome.startError = program.refusal();
        cause = program.refusal();
        logWarning() << "[Kiplo.exe execTheAuto] The auto-executable file is refused:"
                     << program.refusal();
    } else if (msi) {
        struct stat info = {};
        if (SysCalls::get().fstat(program.fd(), &info) == 0)
            makeRunnable(program.fd(), info);
        QStringList all = arguments;
        for (const QByteArray &argument : runOptions.programArguments)
            all << QString::fromLocal8Bit(argument);
        outcome = runMsi(nativePath, all, cause);
    } else {
        outcome = runOpenFile(program, arguments, cause);
    }
    program.close();
    if (outcome.stopped) {
        // The run ends with the signal's code, and says so.
        logWarning() << "[Kiplo.exe execTheAuto] The auto-executable file was not started: the "
                        "run is being stopped";
        return;
    }

    int n = outcome.n;
    if (outcome.started && outcome.signal) {
        logWarning() << "[Kiplo.exe execTheAuto] The auto-executable file was ended by the signal"
                     << outcome.signal;
        n = kSignalBase + outcome.signal;
    }
    if (outcome.started && n == 0) {
        logDebug() << "[Kiplo.exe] Execute: " << command << " successfully!";
        logDebug() << "[Kiplo.exe] Leave execTheAuto()";
        return;
    }
    noteFailure(outcome, cause, fullPath);
    logWarning() << "Kiplo.exe execTheAuto,cmdLine:" << command;
    logWarning() << "[Kiplo.exe extractFiles] Auto-Exec file failed, exit code" << n;
    *exitCode = qMin(kFirstFailureCode + n, kLargestExitCode);
}
