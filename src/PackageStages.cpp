// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Stages 1 to 4 of a run: find and open the package, cut it at its marker, verify, decompress.
#include "PackageStages.h"

#include "BlockInflation.h"
#include "CompressHelper.h"
#include "ExHeader.h"
#include "ExePath.h"
#include "FailureReport.h"
#include "FileCheckSumHelper.h"
#include "LogMessage.h"
#include "RunState.h"
#include "StreamFormat.h"
#include "TemporaryRoom.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>

namespace {

/// A read-only stream over `data` that has just read the header into `hdr`
/// and stands at the first byte of the compressed block.
class HeaderReader
{
public:
    HeaderReader() : buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
        stream.setDevice(&buffer);
        StreamFormat::apply(stream);
        stream >> hdr;
    }

    /// Whether the length in the header is one the package can hold after it.
    bool blockFits() const
    {
        return hdr.dataLength >= 0 && hdr.dataLength <= data.size() - buffer.pos();
    }
    const char *block() const { return data.constData() + buffer.pos(); }

    QBuffer buffer;
    QDataStream stream;
};

// Started by the checksum stage, collected by the decompression stage.
BlockInflation inflation;

bool isDataBin(const QString &path)
{
    return QFileInfo(path).fileName() == QLatin1String("data.bin");
}

// Said before the payload goes there, so that a failure can be explained.
void checkPayloadRoom(const HeaderReader &reader)
{
    if (!reader.blockFits())
        return;
    TemporaryRoom::checkRoom(QDir::tempPath(),
                             CompressHelper::announced_length(reader.block(), hdr.dataLength),
                             QStringLiteral("the unpacked payload"), "countDataCheckSum");
}

} // namespace

QString getDataFilePath()
{
    const QString path = QFileInfo(getExePath()).absolutePath() + QStringLiteral("/data.bin");
    if (QFileInfo::exists(path))
        return path;
    return getExePath();
}

bool openDataFile()
{
    logDebug() << "[Kiplo.exe] Enter openDataFile()";
    dataFile.setFileName(getDataFilePath());
    // Only a regular file can be mapped; opening a pipe would wait for a writer forever.
    const QFileInfo info(dataFile.fileName());
    if (!info.isFile() || !dataFile.open(QIODevice::ReadOnly)) {
        logWarning() << "[Kiplo.exe openDataFile] Failed to open the data file!";
        FailureReport::noteCause(
            info.exists() && !info.isFile()
                ? QStringLiteral("the package %1 is not a regular file").arg(info.filePath())
                : QStringLiteral("the package %1 cannot be opened: %2")
                      .arg(info.filePath(), dataFile.errorString()));
        return false;
    }
    logDebug() << "[Kiplo.exe] Leave openDataFile()";
    return true;
}

bool readData()
{
    logDebug() << "[Kiplo.exe] Enter readData()";
    // The package is mapped, not read: it can be as large as the installer
    // itself plus its payload, and every later stage only reads it.
    const qint64 size = dataFile.size();
    const char *bytes = nullptr;
    if (size > 0) {
        bytes = reinterpret_cast<const char *>(dataFile.map(0, size));
        if (!bytes) {
            logWarning() << "[Kiplo.exe readData] Failed to read data from the Kiplo package file!";
            FailureReport::noteCause(QStringLiteral("the package %1 cannot be read: %2")
                                         .arg(dataFile.fileName(), dataFile.errorString()));
            return false;
        }
    }
    const qint64 offset = bytes ? ExHeader::findMarker(bytes, size) : -1;
    if (offset < 0) {
        logWarning() << "[Kiplo.exe readData] Failed to find the data!";
        FailureReport::noteCause(
            isDataBin(dataFile.fileName())
                ? QStringLiteral("%1 holds no package").arg(dataFile.fileName())
                : QStringLiteral("no package: there is no data.bin beside the installer, and "
                                 "none is appended to %1")
                      .arg(dataFile.fileName()));
        return false;
    }
    data = QByteArray::fromRawData(bytes + offset, size - offset);
    logDebug() << "[Kiplo.exe] Leave readData()";
    return true;
}

bool countDataCheckSum()
{
    logDebug() << "[Kiplo.exe] Enter countDataCheckSum()";
    HeaderReader reader;
    checkPayloadRoom(reader);
    // The second core inflates meanwhile; a failed checksum undoes it unseen.
    if (reader.blockFits() && inflation.open())
        inflation.start(reader.block(), hdr.dataLength);
    quint64 sum = 0;
    if (!FileCheckSumHelper::countCheckSum(reader.stream, hdr.dataLength, sum)) {
        inflation.cancel();
        logWarning() << "[Kiplo.exe countDataCheckSum] Failed to count the data checksum!";
        FailureReport::noteCause(QStringLiteral(
            "the package is incomplete: it is shorter than its header says (a download cut "
            "short?)"));
        return false;
    }
    if (sum != static_cast<quint64>(hdr.dataCheckSum)) {
        inflation.cancel();
        logWarning() << "[Kiplo.exe countDataCheckSum] The Kiplo package file checksum error!";
        FailureReport::noteCause(QStringLiteral(
            "the package is damaged: its checksum does not match (a damaged or incomplete "
            "download?)"));
        return false;
    }
    logDebug() << "[Kiplo.exe] Leave countDataCheckSum()";
    return true;
}

bool detachData()
{
    logDebug() << "[Kiplo.exe] Enter detachData()";
    HeaderReader reader;
    // Not started early when no temporary file could be made then, or when
    // the length does not fit the package: both fail here as they should.
    if (!inflation.isOpen()) {
        if (!inflation.open()) {
            logWarning() << "[Kiplo.exe detachData] Failed to open a temporary data file!";
            FailureReport::noteCause(
                QStringLiteral("no temporary file can be made in %1").arg(QDir::tempPath()));
            return false;
        }
        if (reader.blockFits())
            inflation.start(reader.block(), hdr.dataLength);
    }
    if (!inflation.finish()) {
        logWarning() << "[Kiplo.exe detachData] Failed to uncompress the data!";
        FailureReport::noteCause(
            QStringLiteral(
                "the payload cannot be unpacked into a temporary file in %1 (a damaged package, or "
                "a full disk)")
                .arg(QDir::tempPath()));
        // Its path is never recorded, so nobody else would ever remove it.
        inflation.discard();
        return false;
    }
    dataFilePath = inflation.fileName();
    inflation.close();
    logDebug() << "[Kiplo.exe] Leave detachData()";
    return true;
}

bool readHeader()
{
    HeaderReader reader;
    return reader.stream.status() == QDataStream::Ok;
}

qint64 announcedPayloadSize()
{
    HeaderReader reader;
    return reader.blockFits() ? CompressHelper::announced_length(reader.block(), hdr.dataLength)
                              : -1;
}
