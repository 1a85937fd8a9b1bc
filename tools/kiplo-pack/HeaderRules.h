// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What the installer demands of a header's fields, checked before packing and when verifying.
#pragma once

#include <QString>

class ExHeader;

class HeaderRules
{
public:
    static QString installMode() { return QStringLiteral("$install"); }
    static QString tempMode() { return QStringLiteral("$temp"); }

    /// Empty when the installer's destination stage would accept the fields, else the reason.
    static QString check(const ExHeader &header);
    /// The installer reads version numbers as unsigned 32-bit decimals; anything else is 0.
    static bool isDecimal32(const QString &text);
    /// A path below the destination made of plain entry names only.
    static bool isPlainRelativePath(const QString &path);

private:
    HeaderRules() = delete;
};
