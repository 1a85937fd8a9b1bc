// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Symbolic links and permission bits of single entries, through the replaceable system calls.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/**
 * Every call here looks at the entry itself, never at what a link leads to: a package's
 * links may point anywhere, and whoever follows one could be led out of the destination.
 */
class SymLink
{
public:
    /// The target exactly as stored, which readlink gives; nullopt when `path` is no link.
    static std::optional<QByteArray> target(const QString &path);
    /// Makes `path` a link to `target`; false (errno set) when `path` exists.
    static bool create(const QByteArray &target, const QString &path);
    /// The permission bits (07777) of the entry at `path`; -1 when it cannot be examined.
    static int mode(const QString &path);
    /// Whether `path` is a symbolic link itself.
    static bool isLink(const QString &path);
    /// Sets the permission bits of a file or folder; refuses a link (false, ELOOP), since
    /// chmod would change the entry it leads to.
    static bool setMode(const QString &path, int mode);

private:
    SymLink() = delete;
};
