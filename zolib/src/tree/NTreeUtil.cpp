// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The file tree's failure code and the rule for the names a tree may hold.
#include "NTreeUtil.h"

#include "ZoError.h"

int NTreeUtil::err = ZoOk;

bool NTreeUtil::is_plain_name(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}
