// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// `kiplo-pack extract`: writes a package's tree into a new or empty folder.
#pragma once

#include <QStringList>

class ExtractCommand
{
public:
    static int run(const QStringList &args);

private:
    ExtractCommand() = delete;
};
