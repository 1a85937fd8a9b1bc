// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Opens a folder and everything below it to everyone, as `chmod -R 777` does, in-process.
#pragma once

#include <QSet>
#include <QString>

/**
 * Gives a folder and every entry below it mode 777, with the result on disk
 * that `/bin/chmod -R 777` gives: a folder keeps its set-user-ID and
 * set-group-ID bits and loses the sticky bit, a file loses all three, links
 * met inside are neither followed nor changed, and a link given as the folder
 * itself is followed. Failures are passed over, as the program's status was
 * never looked at.
 *
 * Doing it here instead of in a child process saves starting one, and an
 * entry that has its mode already costs one status call and no change, or
 * none where the caller vouches for it.
 */
class PermissionPass
{
public:
    /// `alreadyOpen`: paths relative to `folder` of files known to have mode 777 already
    /// (written by this run), which are not looked at again. A name there that is no
    /// longer a plain file is treated as any other.
    static void run(const QString &folder, const QSet<QString> &alreadyOpen = {});

private:
    PermissionPass() = delete;
};
