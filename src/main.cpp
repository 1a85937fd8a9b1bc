// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer's entry point: the target check, then the seven stages and the clean-up.
#include "AutoExec.h"
#include "DisplayCheck.h"
#include "Extraction.h"
#include "FSHelper.h"
#include "FileRestore.h"
#include "HLogger.h"
#include "LogMessage.h"
#include "PackageStages.h"
#include "RunState.h"
#include "SysHelper.h"
#include "TargetCheck.h"
#include "TargetFolder.h"
#include "WarningDlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>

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

/// The stages in their fixed order; the first failure decides the exit code.
int runStages()
{
    struct Stage
    {
        bool (*run)();
        int failureCode;
    };
    static const Stage stages[] = {
        {openDataFile, 1}, {readData, 2},        {countDataCheckSum, 3},
        {detachData, 4},   {getTargetFolder, 5}, {extractFiles, 6},
    };
    for (const Stage &stage : stages) {
        if (!stage.run())
            return stage.failureCode;
    }
    int exitCode = 0;
    execTheAuto(&exitCode);
    return exitCode;
}

/// Removes what the run made, whatever stage it stopped at.
void cleanUp()
{
    if (!dataFilePath.isEmpty())
        QFile::remove(dataFilePath);
    if (hdr.targetDirPath == QLatin1String("$temp") && !dstDirPath.isEmpty()) {
        SysHelper::sleep(200);
        FSHelper::dir_rm_sub(dstDirPath);
        QDir().rmdir(dstDirPath);
    }
    delete fileRestore;
    fileRestore = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    HLogger::start(QStringLiteral("__kplog.txt"));
    logDebug() << "[Kiplo.exe] Enter main()";
    if (!checkTarget())
        return warnUnsupportedTarget(argc, argv);

    fileRestore = new FileRestore;
    const int exitCode = runStages();
    cleanUp();
    logDebug() << "[Kiplo.exe] Leave main()";
    return exitCode;
}
