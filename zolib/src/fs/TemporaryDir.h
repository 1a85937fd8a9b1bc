// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Makes new, private, uniquely named folders in the system's temporary folder.
#pragma once

#include <QString>

#include <functional>

class TemporaryDir
{
public:
    /// The absolute path of a folder made for the caller alone; empty on failure.
    static QString open();
    /// The same, in `folder` instead of the system's temporary folder.
    static QString open_in(const QString &folder);

    /// Creates a new folder with mode 0700 at the first path from `nextPath`
    /// at which nothing exists yet; a path that is taken (by a folder, a file
    /// or a link, dangling or not) is passed over, never used. Tries at most
    /// kAttempts paths. `nextPath` returns an empty string, having logged why,
    /// when it cannot make a path. Returns the folder's path, or an empty
    /// string on failure.
    static QString create_new_dir(const std::function<QString()> &nextPath);
    /// create_new_dir without the warning: for a caller that reports its
    /// own failure, or none.
    static QString try_new_dir(const std::function<QString()> &nextPath);

    static constexpr int kAttempts = 100;

    static bool randInited;

private:
    TemporaryDir() = delete;
};
