// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer's entry point: its options, the target check, then the seven stages and the
// clean-up.
#include "AutoExec.h"
#include "DisplayCheck.h"
#include "Extraction.h"
#include "FSHelper.h"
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
#include "WarningDlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

/// Shows the warning in place of an installation; its result is the exit code.
int warnUnsupportedTarget(int argc, char **argv)
{
    logDebug() << "[Kiplo.exe] Call warning dialog!";
    // Without a display the toolkit would end the process with a core dump.
    QString reason;
    if (!displayAvailable(&reason))
        return showWarningWithoutDisplay(reason);
    QApplication app(argc, argv);
    WarningDlg dialog(nullptr);
    dialog.show();
    return app.exec();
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
        if (!stage.run(state)) {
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
    return exitCode;
}

/// Removes what the run made, whatever stage it stopped at.
void cleanUp(RunState &state)
{
    if (!state.dataFilePath.isEmpty())
        QFile::remove(state.dataFilePath);
    // A folder of the user's (--target), or one kept for the user (--noexec), stays.
    if (state.hdr.targetDirPath == QLatin1String("$temp") && !state.dstDirPath.isEmpty() &&
        !runOptions.changesTemporaryMode()) {
        SysHelper::sleep(200);
        FSHelper::dir_rm_sub(state.dstDirPath);
        QDir().rmdir(state.dstDirPath);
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

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0] && *argv[0])
        programName = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    runOptions = InstallerOptions::parse(argumentsOf(argc, argv));
    // Nothing but a run starts the log: it would erase why the last run failed.
    if (!runOptions.error.isEmpty()) {
        FailureReport::printError(runOptions.error);
        std::fputs(InstallerOptions::usage(programName).toLocal8Bit().constData(), stderr);
        return InstallerOptions::ExitUsage;
    }
    RunState state;
    const int answered = answerOptions(state);
    if (answered >= 0)
        return answered;

    HLogger::start(QStringLiteral("__kplog.txt"));
    logDebug() << "[Kiplo.exe] Enter main()";
    if (!checkTarget())
        return warnUnsupportedTarget(argc, argv);

    state.fileRestore = new FileRestore;
    const int exitCode = runStages(state);
    cleanUp(state);
    logDebug() << "[Kiplo.exe] Leave main()";
    // A code of a stage's own (another installer at work, say) names that stage all the same.
    FailureReport::print(state.exitCode && exitCode == state.exitCode ? state.failedStageCode
                                                                      : exitCode,
                         HLogger::logFilePath);
    return exitCode;
}
