// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Operating-system chores: the application folder, free space, pauses, reboot.
#pragma once

#include <QString>

class SysHelper
{
public:
    /// The folder that holds the application bundle (Name.app), or the
    /// executable's folder when it does not run from a bundle.
    static QString get_application_dir_path();
    static quint64 get_disk_free_space(const QString &path);
    static void sleep(unsigned long milliseconds);
    /// Restarts the machine at once. Never call it from a test.
    static bool reboot();
    /// True for an existing regular file or an application bundle folder.
    static bool is_executable_file(const QString &path);
    static bool exit_os(unsigned int code);

    static int err;

private:
    SysHelper() = delete;
};
