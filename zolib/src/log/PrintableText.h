// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Text from a package or a file system, made safe to show on a terminal.
#pragma once

#include <QString>

/// Names and header fields come from outside: a control character in them
/// could move the cursor or rewrite what a terminal shows. The installer's
/// and the packer's messages show them through this one rule.
class PrintableText
{
public:
    /// `text` with each backslash doubled and each control character
    /// (below 0x20, and 0x7F) written as \xNN.
    static QString of(const QString &text);

private:
    PrintableText() = delete;
};
