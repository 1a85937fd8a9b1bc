// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer's entry point: its options, the target check, then the seven stages and the
// clean-up.
#include "AutoExec.h"
#include "DisplayCheck.h"
#include "Extraction.h"
#include "FailureReport.h"
#include "FileRestore.h"
#include "HLogger.h"
#include "InstallerOptions.h"
#include "LogMessage.h"
#include "PackageInspection.h"
#include "PackageStages.h"
#include "RunState.h"
#include "SysHelper.h"
#include "TargetCheck.h"
#include "TargetFolder.h"
#include "TreeRemoval.h"
#include "platform/Platform.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

// The bytes of kiplo-warning, put here by the build (warning-program.S).
extern "C" const char kiplo_warning_program[];
extern "C" const char kiplo_warning_program_end[];

namespace {

/// Shows the warning in place of an installation; its result is the exit code.
int warnUnsupportedTarget()
{
    logDebug() << "[Kiplo.exe] Call warning dialog!";
    // The dialog's own program, which the build puts into the installer: only it needs the
    // GUI libraries, so that the installer starts where they are missing.
    return showWarningDialog(QByteArray::fromRawData(
        kiplo_warning_program, int(kiplo_warning_program_end - kiplo_warning_program)));
}

/// --target and --noexec change the temporary-mode road only; said once the header is known.
bool optionsFitPackage(RunState &state)
{
    if (!runOptions.changesTemporaryMode())
        return true;
    // The same header the checksum stage takes next; a cut one fails there.
    const ExHeader &hdr = state.hdr;
    if (!readHeader(state) || hdr.targetDirPath == QLatin1String("$temp"))
        return true;
    logWarning() << "[Kiplo.exe] --target and --noexec apply to $temp packages only, not to"
                 << hdr.targetDirPath;
    FailureReport::printError(
        hdr.targetDirPath == QLatin1String("$install")
            ? QStringLiteral("--target and --noexec apply to packages that unpack into a "
                             "temporary folder; this one installs into the host application "
                             "($install): nothing was done")
            : QStringLiteral("--target and --noexec apply to packages that unpack into a "
                             "temporary folder; this one names the destination kind '%1': "
                             "nothing was done")
                  .arg(PackageInspection::printable(hdr.targetDirPath)));
    return false;
}

/// As a shell reports a process ended by a signal: 128 + its number.
constexpr int kSignalExitBase = 128;

/// Stops a run that a signal interrupted: the payload still inflating is dropped at once,
/// and the exit code says which signal it was.
int interrupted(RunState &state)
{
    state.inflation.cancel();
    return kSignalExitBase + Platform::interruption();
}

/// The stages in their fixed order; the first failure decides the exit code.
int runStages(RunState &state)
{
    struct Stage
    {
        bool (*run)(RunState &);
        int failureCode;
    };
    constexpr int kDetachFailure = 4;
    static const Stage stages[] = {
        {openDataFile, 1},      {readData, 2},
        {countDataCheckSum, 3}, {detachData, kDetachFailure},
        {getTargetFolder, 5},   {extractFiles, 6},
    };
    // The later stages read the payload while it inflates; a stream found broken
    // on the way fails the decompression stage, as it did when the payload was
    // waited for, whichever later stage it made fail. Not so for a folder the
    // user keeps (--target, --noexec): no failure removes what was written there.
    state.writeWhileInflating = !runOptions.changesTemporaryMode();
    for (const Stage &stage : stages) {
        const bool passed = stage.run(state);
        if (Platform::interruption())
            return interrupted(state);
        if (!passed) {
            if (!collectInflation(state)) {
                state.failedStageCode = kDetachFailure;
                return kDetachFailure;
            }
            state.failedStageCode = stage.failureCode;
            return state.exitCode ? state.exitCode : stage.failureCode;
        }
        // Said before the checksum stage starts unpacking what would not be used.
        if (stage.run == readData && !optionsFitPackage(state))
            return InstallerOptions::ExitNotTemporary;
    }
    // The extraction has collected it; nothing runs from a payload not known whole.
    if (Platform::interruption())
        return interrupted(state);
    if (!collectInflation(state)) {
        state.failedStageCode = kDetachFailure;
        return kDetachFailure;
    }
    int exitCode = 0;
    if (runOptions.noexec) {
        logDebug() << "[Kiplo.exe] --noexec: the program is not run, the folder stays:"
                   << state.dstDirPath;
        std::printf("%s\n", QFile::encodeName(state.dstDirPath).constData());
        return exitCode;
    }
    execTheAuto(state, &exitCode);
    // The program was stopped with the run, or the stop came after it.
    return Platform::interruption() ? interrupted(state) : exitCode;
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a stop signal";
}

/// Says in the log, and to the user, what an interrupted run leaves: nothing of its own,
/// but a journal that the next run plays back when the host was being changed.
void reportInterruption(const RunState &state, int signal)
{
    const bool journalKept = state.journal && state.journal->inProgress();
    logWarning() << QByteArray("[Kiplo.exe] Interrupted by ")
                        .append(signalName(signal))
                        .append(" (signal ")
                        .append(QByteArray::number(signal))
                        .append("): the run stops and removes its temporary files")
                        .constData();
    QString text = QStringLiteral("interrupted by %1; the temporary files are removed")
                       .arg(QString::fromLatin1(signalName(signal)));
    if (journalKept) {
        logWarning() << "[Kiplo.exe] The installation journal stays in"
                     << state.journal->folderPath()
                     << "; the next run puts the host back as it was";
        text += QStringLiteral(", and the next run puts the host back as it was (its journal "
                               "is in %1)")
                    .arg(state.journal->folderPath());
    }
    FailureReport::printError(QStringLiteral("%1; the log is %2").arg(text, HLogger::logFilePath));
}

/// Removes what the run made, whatever stage it stopped at.
void cleanUp(RunState &state)
{
    if (!state.dataFilePath.isEmpty())
        QFile::remove(state.dataFilePath);
    // A folder of the user's (--target) stays, and so does one kept for the user (--noexec)
    // unless the run was stopped before it was whole.
    const bool keptForUser = runOptions.changesTemporaryMode() &&
                             (!runOptions.target.isEmpty() || !Platform::interruption());
    if (state.hdr.targetDirPath == QLatin1String("$temp") && !state.dstDirPath.isEmpty() &&
        !keptForUser) {
        SysHelper::sleep(200);
        // Whatever the package holds, links included, goes; no link is followed on the way.
        TreeRemoval::remove(state.dstDirPath);
    }
    delete state.fileRestore;
    state.fileRestore = nullptr;
    // Last: the lock guards the host until nothing of this run touches it any more.
    state.journal.reset();
}

/// What the options other than an installation ask for; -1 for an installation.
int answerOptions(RunState &state)
{
    switch (runOptions.action) {
    case InstallerOptions::Action::Install:
        return -1;
    case InstallerOptions::Action::Help:
        std::fputs(InstallerOptions::usage(programName).toLocal8Bit().constData(), stdout);
        return 0;
    case InstallerOptions::Action::Version:
        std::printf("%s %s\n", programName.toLocal8Bit().constData(), KIPLO_VERSION);
        return 0;
    case InstallerOptions::Action::Info:
        return PackageInspection::info(state);
    case InstallerOptions::Action::List:
        return PackageInspection::list(state);
    case InstallerOptions::Action::Check:
        return PackageInspection::check(state);
    }
    return -1;
}

QList<QByteArray> argumentsOf(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    // At once: a stop signal must end a run tidily, never midway, and never go unheard, also
    // where the parent left SIGINT ignored (a job of a script). What is not a run gives the
    // signals back.
    Platform::catchInterruptions();
    if (argc > 0 && argv[0] && *argv[0])
        programName = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    runOptions = InstallerOptions::fromCommandLine(argumentsOf(argc, argv));
    // Nothing but a run starts the log: it would erase why the last run failed.
    if (!runOptions.error.isEmpty()) {
        Platform::releaseInterruptions();
        FailureReport::printError(runOptions.error);
        std::fputs(InstallerOptions::usage(programName).toLocal8Bit().constData(), stderr);
        return InstallerOptions::ExitUsage;
    }
    if (runOptions.action != InstallerOptions::Action::Install)
        Platform::releaseInterruptions();
    RunState state;
    const int answered = answerOptions(state);
    if (answered >= 0)
        return answered;

    HLogger::start(QStringLiteral("__kplog.txt"));
    logDebug() << "[Kiplo.exe] Enter main()";
    if (!checkTarget()) {
        Platform::releaseInterruptions();
        return warnUnsupportedTarget();
    }

    state.fileRestore = new FileRestore;
    const int exitCode = runStages(state);
    // Said while the journal is still held; a signal during the clean-up is said after it.
    const bool stoppedInStages = Platform::interruption() != 0;
    if (stoppedInStages)
        reportInterruption(state, Platform::interruption());
    cleanUp(state);
    if (const int signal = Platform::interruption()) {
        if (!stoppedInStages)
            reportInterruption(state, signal);
        logDebug() << "[Kiplo.exe] Leave main()";
        return kSignalExitBase + signal;
    }
    logDebug() << "[Kiplo.exe] Leave main()";
    // A code of a stage's own (another installer at work, say) names that stage all the same.
    FailureReport::print(state.exitCode && exitCode == state.exitCode ? state.failedStageCode
                                                                      : exitCode,
                         HLogger::logFilePath);
    return exitCode;
}
