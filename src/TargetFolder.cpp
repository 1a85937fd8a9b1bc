// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 5 of a run: the destination folder, installed host or fresh temporary folder.
#include "TargetFolder.h"

#include "Extraction.h"
#include "FailureReport.h"
#include "HKelvraSysInfo.h"
#include "HOxaSysConfigReader.h"
#include "InstallerOptions.h"
#include "LogMessage.h"
#include "PermissionPass.h"
#include "ProductId.h"
#include "RunState.h"
#include "TemporaryDir.h"
#include "TemporaryRoom.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

int lockWaitMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KIPLO_LOCK_WAIT_SECONDS", &ok);
    return (ok && seconds >= 0 ? seconds : kDefaultLockWaitSeconds) * 1000;
}

} // namespace

/// One installer a host: the lock is taken, and an interrupted run undone or finished,
/// before anything of the host is read.
bool takeHost(RunState &state)
{
    // Recovery writes into the host too: beneath its handle, like the install. A host that
    // is not there yet is confined once the install has made it.
    if (QFileInfo(state.dstDirPath).isDir() && !confineDestination(state.dstDirPath))
        return false;
    // A run finished after a crash vouches for nothing: every entry is looked at.
    state.journal = std::make_unique<HostJournal>(
        state.dstDirPath, [](const QString &host) { PermissionPass::run(host); });
    const HostJournal::Started started = state.journal->start(lockWaitMs());
    if (started == HostJournal::Started::Ready)
        return true;
    const QString problem = state.journal->problem();
    if (started == HostJournal::Started::Busy) {
        logWarning() << "[Kiplo.exe getTargetFolder] Another installer is installing into"
                     << state.dstDirPath;
        FailureReport::noteCause(
            QStringLiteral("another installer is installing into %1; nothing was changed: try "
                           "again when it has ended")
                .arg(state.dstDirPath));
        state.exitCode = kHostBusyExitCode;
    } else {
        logWarning() << "[Kiplo.exe getTargetFolder] Failed to take the host's journal:" << problem;
        FailureReport::noteCause(QStringLiteral("%1; nothing was changed").arg(problem));
    }
    // Held by nobody: a refused folder is not ours to tidy.
    state.journal.reset();
    return false;
}

namespace {

bool getInstallFolder(RunState &state)
{
    const ExHeader &hdr = state.hdr;
    QString &dstDirPath = state.dstDirPath;
    if (hdr.versionName.isEmpty() || hdr.versionNumber.isEmpty() ||
        hdr.configFileRelativePath.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Missing some information for the package!";
        FailureReport::noteCause(QStringLiteral(
            "the package lacks its version name, version number or configuration path"));
        return false;
    }
    dstDirPath = HKelvraSysInfo::get_install_path();
    if (dstDirPath.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Failed to get the installation path!";
        FailureReport::noteCause(
            HKelvraSysInfo::refusal().isEmpty()
                ? QStringLiteral("the host application is not installed: its install-path "
                                 "record %1 is missing or unreadable")
                      .arg(HKelvraSysInfo::get_install_path_record_file_path())
                : QStringLiteral("the install-path record, which says where to install, could "
                                 "have been written by another user than root or you: %1")
                      .arg(HKelvraSysInfo::refusal()));
        return false;
    }
    logDebug() << "[Kiplo.exe getTargetFolder] Installation path is" << dstDirPath;
    if (!takeHost(state))
        return false;

    QString name;
    QString number;
    const QString configPath = dstDirPath + QStringLiteral("/") + hdr.configFileRelativePath;
    // A host whose version cannot be read is installed over all the same.
    if (!HOxaSysConfigReader::get_app_version(configPath, name, number)) {
        logDebug() << "[Kiplo.exe getTargetFolder] Failed to get the current config!";
    } else {
        logWarning() << "[Kiplo.exe getTargetFolder] The current version [" << name << ":" << number
                     << "], the package version [" << hdr.versionName << ":" << hdr.versionNumber
                     << "].";
        // A number that does not convert counts as 0.
        if (name == hdr.versionName &&
            number.toUInt(nullptr, 10) > hdr.versionNumber.toUInt(nullptr, 10)) {
            logWarning() << "[Kiplo.exe getTargetFolder] The current version [" << name << ":"
                         << number << "] is larger than the package version [" << hdr.versionName
                         << ":" << hdr.versionNumber << "]!";
            FailureReport::noteCause(
                QStringLiteral("the installed version %1 %2 is newer than the package's %3 %4")
                    .arg(name, number, hdr.versionName, hdr.versionNumber));
            return false;
        }
    }
    logDebug() << "[Kiplo.exe] Leave getTargetFolder()";
    return true;
}

/// Why the folder of --target, made or found, is no place for root to write into; empty
/// when it is: a folder (not a link to one), the runner's own, that nobody else may write.
QString unsafeTarget(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    const SysCalls::Table &sys = SysCalls::get();
    struct stat info = {};
    if (sys.lstat(native.constData(), &info) != 0)
        return QStringLiteral("--target %1 cannot be examined: %2")
            .arg(folder, qt_error_string(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("--target %1 is a symbolic link: name the folder itself").arg(folder);
    // The checks look at the folder held open, not at whatever the name leads to next.
    const int fd = sys.open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("--target %1 cannot be opened: %2")
            .arg(folder, qt_error_string(errno));
    const bool examined = sys.fstat(fd, &info) == 0;
    const int error = errno;
    sys.close(fd);
    if (!examined)
        return QStringLiteral("--target %1 cannot be examined: %2")
            .arg(folder, qt_error_string(error));
    const uint runner = Platform::effectiveUserId();
    if (info.st_uid != runner)
        return QStringLiteral("--target %1 belongs to user %2, not to the user running the "
                              "installer (%3)")
            .arg(folder)
            .arg(info.st_uid)
            .arg(runner);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("--target %1 may be written by other users (mode %2)")
            .arg(folder)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

/// Makes the missing folder of --target: its parents as they always were, the folder
/// itself private to the runner.
bool makeTargetFolder(const QString &folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    const QByteArray native = QFile::encodeName(folder);
    if (SysCalls::get().mkdir(native.constData(), 0700) == 0)
        return true;
    // A folder made by someone else meanwhile is for the checks that follow to judge.
    struct stat info = {};
    return errno == EEXIST && SysCalls::get().lstat(native.constData(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

// The user's folder: new, or empty so that nothing of theirs mixes with the package; and
// since root may run us, nobody else's.
bool useTargetFolder(RunState &state, const QString &folder)
{
    const QFileInfo info(folder);
    QString refusal;
    if (info.exists() && !info.isDir())
        refusal = QStringLiteral("--target %1 is not a folder");
    else if (info.isDir() && !QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot))
        refusal = QStringLiteral("--target %1 is not empty");
    else if (!info.exists() && !makeTargetFolder(folder))
        refusal = QStringLiteral("--target %1 cannot be made");
    if (!refusal.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] The folder of --target is not new or empty:"
                     << folder;
        FailureReport::noteCause(refusal.arg(folder));
        return false;
    }
    const QString unsafe = unsafeTarget(folder);
    if (!unsafe.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] The folder of --target is refused:" << unsafe;
        FailureReport::noteCause(unsafe);
        state.exitCode = kTargetRefusedExitCode;
        return false;
    }
    // Held from the moment it passed, so that what is written there cannot be led elsewhere.
    if (!confineDestination(folder))
        return false;
    state.dstDirPath = folder;
    logDebug() << "[Kiplo.exe getTargetFolder] The folder of --target:" << state.dstDirPath;
    WritePidToRelatePath(state.dstDirPath);
    return true;
}

bool getTemporaryFolder(RunState &state)
{
    const ExHeader &hdr = state.hdr;
    QString &dstDirPath = state.dstDirPath;
    // A temporary extraction exists only to run that file.
    if (hdr.autoExecFile.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Missing the auto-executable file!";
        FailureReport::noteCause(QStringLiteral("the package names no program to run"));
        return false;
    }
    if (!runOptions.target.isEmpty())
        return useTargetFolder(state, runOptions.target);
    // A folder whose program is not run may stay where programs cannot run.
    dstDirPath = runOptions.noexec ? TemporaryDir::open()
                                   : TemporaryDir::open_in(TemporaryRoom::runnableFolder());
    if (dstDirPath.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Failed to get the temporary directory!";
        FailureReport::noteCause(QStringLiteral("no folder can be made in the temporary folder %1")
                                     .arg(QDir::tempPath()));
        return false;
    }
    if (!confineDestination(dstDirPath))
        return false;
    // The record only helps the extracted programs; installing goes on without it.
    WritePidToRelatePath(dstDirPath);
    return true;
}

} // namespace

bool getTargetFolder(RunState &state)
{
    logDebug() << "[Kiplo.exe] Enter getTargetFolder()";
    const ExHeader &hdr = state.hdr;
    logDebug() << "[Kiplo.exe] targetDirPath: " << hdr.targetDirPath;
    if (hdr.targetDirPath == QLatin1String("$install"))
        return getInstallFolder(state);
    if (hdr.targetDirPath == QLatin1String("$temp"))
        return getTemporaryFolder(state);
    logWarning() << "[Kiplo.exe getTargetFolder] Missing target folder!";
    FailureReport::noteCause(QStringLiteral("the package names an unknown destination kind '%1'")
                                 .arg(hdr.targetDirPath));
    return false;
}
