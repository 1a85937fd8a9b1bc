// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// `kiplo-pack sign`: adds or replaces the signature in a package's trailer.
#pragma once

#include <QStringList>

class SignCommand
{
public:
    static int run(const QStringList &args);

private:
    SignCommand() = delete;
};
