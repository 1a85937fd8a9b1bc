// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stages 1 to 4 of a run: find and open the package, cut it at its marker, verify, decompress.
#include "PackageStages.h"

#include "ExePath.h"
#include "FailureReport.h"
#include "FileTrust.h"
#include "LogMessage.h"
#include "RunState.h"
#include "TemporaryRoom.h"
#include "TrailerStage.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isDataBin(const QString &path)
{
    return QFileInfo(path).fileName() == QLatin1String("data.bin");
}

// Said before the payload goes there, so that a failure can be explained.
void checkPayloadRoom(const PackageFile &package)
{
    if (!package.blockFits())
        return;
    TemporaryRoom::checkRoom(QDir::tempPath(), package.announcedLength(),
                             QStringLiteral("the unpacked payload"), "countDataCheckSum");
}

/// Waits for the decompression and records its file, or reports its failure
/// as the decompression stage; the payload file is dropped then.
bool finishInflation(RunState &state)
{
    BlockInflation &inflation = state.inflation;
    if (!inflation.finish()) {
        logWarning() << "[Kiplo.exe detachData] Failed to uncompress the data!";
        // Found after a later stage may have noted a cause of its own, which
        // this failure explains.
        FailureReport::replaceCause(
            QStringLiteral(
                "the payload cannot be unpacked into a temporary file in %1 (a damaged package, or "
                "a full disk)")
                .arg(QDir::tempPath()));
        // A payload that never came whole is of no use to anybody.
        inflation.discard();
        state.dataFilePath.clear();
        state.inflationFailed = true;
        return false;
    }
    state.dataFilePath = inflation.fileName();
    inflation.close();
    return true;
}

} // namespace

QString getDataFilePath()
{
    const QString exePath = getExePath();
    // Without its own path the installer knows of no package: not a data.bin of some folder.
    if (exePath.isEmpty())
        return QString();
    const QString path = QFileInfo(exePath).absolutePath() + QStringLiteral("/data.bin");
    if (QFileInfo::exists(path))
        return path;
    return exePath;
}

bool openDataFile(RunState &state)
{
    logDebug() << "[Kiplo.exe] Enter openDataFile()";
    PackageFile &dataFile = state.dataFile;
    // Only a regular file can be read whole; opening a pipe would wait for a writer forever.
    const QString path = getDataFilePath();
    if (path.isEmpty()) {
        logWarning() << "[Kiplo.exe openDataFile] Failed to find the installer's own file:"
                     << Platform::invocationName();
        FailureReport::noteCause(
            QStringLiteral("the installer cannot find its own file, which holds the package or "
                           "lies beside it: /proc is not mounted and the name it was started by, "
                           "%1, leads to no file; start it by its path")
                .arg(Platform::invocationName()));
        return false;
    }
    const QFileInfo info(path);
    // What root installs must be what nobody else could have written: the package decides
    // what runs.
    int fd = -1;
    QString why;
    if (info.isFile() && FileTrust::open(path, fd, &why) == FileTrust::Refused) {
        logWarning() << "[Kiplo.exe openDataFile] The package file is refused:" << why;
        FailureReport::noteCause(
            QStringLiteral("the package %1 could have been written by another user than root "
                           "or you: %2")
                .arg(info.filePath(), why));
        return false;
    }
    if (!info.isFile() || fd < 0 || !dataFile.open(fd, path)) {
        logWarning() << "[Kiplo.exe openDataFile] Failed to open the data file!";
        FailureReport::noteCause(
            info.exists() && !info.isFile()
                ? QStringLiteral("the package %1 is not a regular file").arg(info.filePath())
                : QStringLiteral("the package %1 cannot be opened: %2")
                      .arg(info.filePath(),
                           fd < 0 && !why.isEmpty() ? why : dataFile.errorString()));
        return false;
    }
    logDebug() << "[Kiplo.exe] Leave openDataFile()";
    return true;
}

bool readData(RunState &state)
{
    logDebug() << "[Kiplo.exe] Enter readData()";
    // The checksum, the digest and the signature must vouch for the very bytes that are
    // inflated, whatever happens to the file meanwhile: a file that someone other than
    // root could still change is read once into memory of our own, where a file cut
    // short cannot kill the run either.
    PackageFile &dataFile = state.dataFile;
    if (!dataFile.readUnchanging()) {
        logWarning() << "[Kiplo.exe readData] Failed to read data from the Kiplo package file!";
        FailureReport::noteCause(QStringLiteral("the package %1 cannot be read: %2")
                                     .arg(dataFile.fileName(), dataFile.errorString()));
        return false;
    }
    if (!dataFile.hasMarker()) {
        logWarning() << "[Kiplo.exe readData] Failed to find the data!";
        FailureReport::noteCause(
            isDataBin(dataFile.fileName())
                ? QStringLiteral("%1 holds no package").arg(dataFile.fileName())
                : QStringLiteral("no package: there is no data.bin beside the installer, and "
                                 "none is appended to %1")
                      .arg(dataFile.fileName()));
        return false;
    }
    logDebug() << "[Kiplo.exe] Leave readData()";
    return true;
}

bool countDataCheckSum(RunState &state)
{
    logDebug() << "[Kiplo.exe] Enter countDataCheckSum()";
    const PackageFile &package = state.dataFile;
    // A header cut short still gives its fields as far as they go; the block
    // and the checksum below decide whether that is enough.
    readHeader(state);
    checkPayloadRoom(package);
    // The second core inflates meanwhile; a failed checksum undoes it unseen.
    if (package.blockFits() && state.inflation.open())
        state.inflation.start(package.block(), package.blockLength());
    quint64 sum = 0;
    if (!package.countCheckSum(sum)) {
        state.inflation.cancel();
        logWarning() << "[Kiplo.exe countDataCheckSum] Failed to count the data checksum!";
        FailureReport::noteCause(QStringLiteral(
            "the package is incomplete: it is shorter than its header says (a download cut "
            "short?)"));
        return false;
    }
    if (sum != static_cast<quint64>(state.hdr.dataCheckSum)) {
        state.inflation.cancel();
        logWarning() << "[Kiplo.exe countDataCheckSum] The Kiplo package file checksum error!";
        FailureReport::noteCause(QStringLiteral(
            "the package is damaged: its checksum does not match (a damaged or incomplete "
            "download?)"));
        return false;
    }
    // The trailer, digest and signature, before a byte is unpacked for good.
    if (!checkTrailer(state)) {
        state.inflation.cancel();
        return false;
    }
    logDebug() << "[Kiplo.exe] Leave countDataCheckSum()";
    return true;
}

bool detachData(RunState &state)
{
    logDebug() << "[Kiplo.exe] Enter detachData()";
    const PackageFile &package = state.dataFile;
    BlockInflation &inflation = state.inflation;
    // Not started early when no temporary file could be made then, or when
    // the length does not fit the package: both fail here as they should.
    if (!inflation.isOpen()) {
        if (!inflation.open()) {
            logWarning() << "[Kiplo.exe detachData] Failed to open a temporary data file!";
            FailureReport::noteCause(
                QStringLiteral("no temporary file can be made in %1").arg(QDir::tempPath()));
            return false;
        }
        if (package.blockFits())
            inflation.start(package.block(), package.blockLength());
    }
    if (state.writeWhileInflating && inflation.inFlight()) {
        // The files are written while the payload still inflates; a stream that
        // turns out broken is found by collectInflation and undone like a failed write.
        state.dataFilePath = inflation.fileName();
        logDebug() << "[Kiplo.exe] Leave detachData()";
        return true;
    }
    if (!finishInflation(state))
        return false;
    logDebug() << "[Kiplo.exe] Leave detachData()";
    return true;
}

bool collectInflation(RunState &state)
{
    if (!state.inflation.inFlight())
        return !state.inflationFailed;
    return finishInflation(state);
}

bool readHeader(RunState &state)
{
    state.hdr = state.dataFile.header();
    return state.dataFile.headerState() == PackageFile::HeaderWhole;
}
