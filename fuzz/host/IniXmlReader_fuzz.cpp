// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: nst.xml read by IniXmlReader, asked for what the installer asks.
#include "FuzzSupport.h"
#include "IniXmlReader.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const IniXmlReader nst(FuzzSupport::writeInput("nst.xml", data, size));
    // The keys of the target check and the warning dialog, then nested, empty and
    // dotted ones that reach below the root.
    nst.get_value_list(QStringLiteral("NonSupportedTarget"));
    for (const char *key :
         {"Title", "Message", "ButtonText", "TextDirection", "a.b", "", ".", "a..b"})
        nst.get_value(QLatin1String(key));
    nst.get_value_list(QStringLiteral("a.b"));
    nst.get_value_list(QString());
    return 0;
}
