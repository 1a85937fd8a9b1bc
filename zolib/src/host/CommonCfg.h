// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The reader of Common.cfg in the application folder.
#pragma once

#include "IniXmlReader.h"

class CommonCfg : public IniXmlReader
{
public:
    CommonCfg();
    QString getValue(const QString &key) const;
};
