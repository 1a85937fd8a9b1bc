// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Checks of the temporary folder before it is used: room enough, and programs allowed to run.
#pragma once

#include <QString>
#include <QStringList>

/**
 * Nothing here refuses a run: a check that finds a problem logs it and leaves
 * a hint for the failure line, and the run goes on as it always did. Only the
 * folder of a temporary-mode package moves, when the temporary folder is
 * mounted noexec and another one is not: its program could not run there.
 */
class TemporaryRoom
{
public:
    /// The folder for a temporary-mode package's own folder: the system's
    /// temporary folder, or the first of `fallbacks` that lets programs run
    /// when that one does not (logged); the system's one when none does (logged
    /// too, with a hint).
    static QString runnableFolder(const QStringList &fallbacks = defaultFallbacks());
    static QStringList defaultFallbacks();

    /// Whether `folder` has room for `bytes` more; when it has not, logs a
    /// warning (the function name in `where`) and leaves a hint naming `what`.
    static bool checkRoom(const QString &folder, qint64 bytes, const QString &what,
                          const char *where);

private:
    TemporaryRoom() = delete;
};
