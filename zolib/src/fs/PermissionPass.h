// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Opens a folder and everything below it to everyone, as `chmod -R 777` does, in-process.
#pragma once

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
 * entry that has its mode already (every file an installation has just
 * written) costs one status call and no change.
 */
class PermissionPass
{
public:
    static void run(const QString &folder);

private:
    PermissionPass() = delete;
};
