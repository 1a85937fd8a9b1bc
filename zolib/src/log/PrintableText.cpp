// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Text from a package or a file system, made safe to show on a terminal.
#include "PrintableText.h"

QString PrintableText::of(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\')
            result += QLatin1String("\\\\");
        else if (u < 0x20 || u == 0x7F)
            result += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}
