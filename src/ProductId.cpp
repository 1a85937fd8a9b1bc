// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The product id carried by the disk image's name, recorded for the programs of a temporary
// install.
#include "ProductId.h"

#include "ExePath.h"
#include "LogMessage.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

namespace {

/// The text between the last "_pid_" and the last dot of the lower-cased
/// path; empty when "_pid_" does not come before that dot.
QString productIdOf(const QString &diskImagePath)
{
    const QString marker = QStringLiteral("_pid_");
    const qsizetype start = diskImagePath.lastIndexOf(marker);
    const qsizetype dot = diskImagePath.lastIndexOf(QLatin1Char('.'));
    if (start < 0 || start + marker.size() > dot)
        return QString();
    const qsizetype from = start + marker.size();
    return diskImagePath.mid(from, dot - from);
}

} // namespace

QString GetDiskFilePath(QString path)
{
    return Platform::diskImageBehind(path);
}

bool WritePidToRelatePath(QString folder)
{
    logDebug() << "WritePidToRelatePath::sFullPath=" << folder;
    // The executable lies in Name.app/Contents/MacOS; the image holds Name.app.
    const QString bundlePath =
        QDir::cleanPath(QFileInfo(getExePath() + QStringLiteral("/../../../")).absoluteFilePath());
    logDebug() << "bindlename:" << bundlePath;
    const QString diskImagePath = GetDiskFilePath(bundlePath).toLower();
    logDebug() << "sExePath=" << diskImagePath;

    const QString pid = productIdOf(diskImagePath);
    if (pid.isEmpty()) {
        logWarning() << "pid is empty.";
        return false;
    }
    bool ok = false;
    const int number = pid.toInt(&ok, 10);
    logDebug() << "pid :=" << number;
    if (!ok) {
        logWarning() << "pid is not diagit.";
        return false;
    }

    QFile file(folder + QStringLiteral("/") + QStringLiteral("CurrentPid.cfg"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Product"));
    // The text itself, not the number: leading zeros belong to the id.
    writer.writeTextElement(QStringLiteral("ProductId"), pid);
    writer.writeEndElement();
    writer.writeEndDocument();
    file.close();
    return true;
}
