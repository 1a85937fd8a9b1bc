// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// `kiplo-pack append`: copies an installer executable and appends a package to the copy.
#pragma once

#include <QStringList>

class AppendCommand
{
public:
    static int run(const QStringList &args);

private:
    AppendCommand() = delete;
};
