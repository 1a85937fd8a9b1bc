// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stage 5 of a run: the destination folder, installed host or fresh temporary folder.
#include "TargetFolder.h"

#include "HKelvraSysInfo.h"
#include "HOxaSysConfigReader.h"
#include "LogMessage.h"
#include "ProductId.h"
#include "RunState.h"
#include "TemporaryDir.h"

namespace {

bool getInstallFolder()
{
    if (hdr.versionName.isEmpty() || hdr.versionNumber.isEmpty() ||
        hdr.configFileRelativePath.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Missing some information for the package!";
        return false;
    }
    dstDirPath = HKelvraSysInfo::get_install_path();
    if (dstDirPath.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Failed to get the installation path!";
        return false;
    }
    logDebug() << "[Kiplo.exe getTargetFolder] Installation path is" << dstDirPath;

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
            return false;
        }
    }
    logDebug() << "[Kiplo.exe] Leave getTargetFolder()";
    return true;
}

bool getTemporaryFolder()
{
    // A temporary extraction exists only to run that file.
    if (hdr.autoExecFile.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Missing the auto-executable file!";
        return false;
    }
    dstDirPath = TemporaryDir::open();
    if (dstDirPath.isEmpty()) {
        logWarning() << "[Kiplo.exe getTargetFolder] Failed to get the temporary directory!";
        return false;
    }
    // The record only helps the extracted programs; installing goes on without it.
    WritePidToRelatePath(dstDirPath);
    return true;
}

} // namespace

bool getTargetFolder()
{
    logDebug() << "[Kiplo.exe] Enter getTargetFolder()";
    logDebug() << "[Kiplo.exe] targetDirPath: " << hdr.targetDirPath;
    if (hdr.targetDirPath == QLatin1String("$install"))
        return getInstallFolder();
    if (hdr.targetDirPath == QLatin1String("$temp"))
        return getTemporaryFolder();
    logWarning() << "[Kiplo.exe getTargetFolder] Missing target folder!";
    return false;
}
