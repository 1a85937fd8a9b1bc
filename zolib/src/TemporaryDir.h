// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Makes new, private, uniquely named folders in the system's temporary folder.
#pragma once

#include <QString>

class TemporaryDir
{
public:
    /// The absolute path of a folder made for the caller alone; empty on failure.
    static QString open();

    static bool randInited;

private:
    TemporaryDir() = delete;
};
