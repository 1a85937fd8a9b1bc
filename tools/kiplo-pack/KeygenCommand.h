// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// `kiplo-pack keygen`: makes a signing key and its public key.
#pragma once

#include <QStringList>

class KeygenCommand
{
public:
    static int run(const QStringList &args);

private:
    KeygenCommand() = delete;
};
