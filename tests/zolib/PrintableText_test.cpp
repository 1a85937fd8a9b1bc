// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Tests of the escaping of outside text for a terminal.
#include "PrintableText.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableText, ControlCharactersAndBackslashesAreWrittenOutOthersStay)
{
    struct Case
    {
        const char *name;
        QString text;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("setup.sh"), QStringLiteral("setup.sh")},
        {"escape sequence", QStringLiteral("a\x1b[2Jb"), QStringLiteral("a\\x1b[2Jb")},
        {"line feed and carriage return", QStringLiteral("a\nb\r"), QStringLiteral("a\\x0ab\\x0d")},
        {"NUL and DEL", QStringLiteral("a") + QChar(u'\0') + QChar(0x7F),
         QStringLiteral("a\\x00\\x7f")},
        // Doubled, so that "\x41" in a name cannot pass for an escaped character.
        {"backslash", QStringLiteral("a\\x41"), QStringLiteral("a\\\\x41")},
        {"letters beyond ASCII", QStringLiteral("\u00fcn\u540d \U0001F600"),
         QStringLiteral("\u00fcn\u540d \U0001F600")},
        {"empty", QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PrintableText::of(c.text), c.shown) << c.name;
}

} // namespace
