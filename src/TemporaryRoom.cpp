// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Checks of the temporary folder before it is used: room enough, and programs allowed to run.
#include "TemporaryRoom.h"

#include "FailureReport.h"
#include "LogMessage.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

// Below one million the exact count is kept, so 999999 gives "999999 bytes"; from there on it is
// decimal megabytes, so 2500000 gives "2.5 MB".
QString amount(qint64 bytes)
{
    if (bytes < 1000000)
        return QStringLiteral("%1 bytes").arg(bytes);
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// The package's folder has to be made inside, so a fallback that is missing or not writable is
// passed over like one mounted noexec.
bool letsProgramsRun(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable() && !Platform::isMountedNoExec(folder);
}

} // namespace

QStringList TemporaryRoom::defaultFallbacks()
{
    return {QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
}

QString TemporaryRoom::runnableFolder(const QStringList &fallbacks)
{
    const QString system = QDir::tempPath();
    // Only a noexec mount moves the folder; whether this one can be written is not checked here.
    if (system.isEmpty() || !Platform::isMountedNoExec(system))
        return system;
    QStringList tried{system};
    for (const QString &folder : fallbacks) {
        // With /tmp as the system's folder, the default fallbacks leave just /var/tmp to try, and
        // the hint names /tmp once.
        if (QDir(folder) == QDir(system))
            continue;
        if (letsProgramsRun(folder)) {
            logWarning() << "[Kiplo.exe getTargetFolder] The temporary folder is on a file system "
                            "mounted noexec, the package's folder goes to"
                         << folder << "instead of" << system;
            return folder;
        }
        tried << folder;
    }
    logWarning() << "[Kiplo.exe getTargetFolder] The temporary folder is on a file system mounted "
                    "noexec and no other temporary folder lets programs run:"
                 << system;
    FailureReport::noteHint(QStringLiteral("no temporary folder lets programs run (%1): set TMPDIR "
                                           "to a folder on a file system not mounted noexec")
                                .arg(tried.join(QStringLiteral(", "))));
    // Still a usable path for the caller, which can extract there even though the program may not
    // start.
    return system;
}

bool TemporaryRoom::checkRoom(const QString &folder, qint64 bytes, const QString &what,
                              const char *where)
{
    // A folder that cannot be examined is left to fail, if it does, on its own.
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return true;
    const qint64 free = storage.bytesAvailable();
    // An exact fit passes, and a size of zero or less passes even on a full disk.
    if (bytes <= 0 || bytes <= free)
        return true;
    // The joined text is a temporary that lives until this statement ends, so the pointer must not
    // be kept beyond it.
    logWarning() << (QByteArray("[Kiplo.exe ") + where + "] Too little room in").constData()
                 << folder << "bytes free:" << free << "bytes needed:" << bytes;
    // One call fills all four places, so a "%1" inside a folder name is not replaced in turn.
    FailureReport::noteHint(QStringLiteral("too little room in %1 for %2: %3 free, %4 needed")
                                .arg(folder, what, amount(free), amount(bytes)));
    return false;
}
