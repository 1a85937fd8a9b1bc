// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// `kiplo-pack create`: packs a folder or a single file into a package.
#pragma once

#include <QStringList>

class CreateCommand
{
public:
    static int run(const QStringList &args);

private:
    CreateCommand() = delete;
};
