// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The reader of Common.cfg in the application folder.
#include "CommonCfg.h"

#include "SysHelper.h"

CommonCfg::CommonCfg()
    : IniXmlReader(SysHelper::get_application_dir_path() + QStringLiteral("/Common.cfg"))
{
}

QString CommonCfg::getValue(const QString &key) const
{
    return get_value(key);
}
