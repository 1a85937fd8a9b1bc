// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// `kiplo-pack verify`: checks that a package would install.
#pragma once

#include <QStringList>

class VerifyCommand
{
public:
    static int run(const QStringList &args);

private:
    VerifyCommand() = delete;
};
