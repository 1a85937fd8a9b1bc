// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// `kiplo-pack list`: shows a package's header and tree.
#pragma once

#include <QStringList>

class ListCommand
{
public:
    static int run(const QStringList &args);

private:
    ListCommand() = delete;
};
