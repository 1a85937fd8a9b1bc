// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The path rules behind SysHelper, apart from the running process so they can be checked alone.
#pragma once

#include <QString>

namespace SysHelperPrivate {

/// The folder that holds the application bundle the executable at
/// `executablePath` lies in (Name.app/Contents/MacOS/<executable>), or the
/// executable's own folder when it does not lie in one.
QString applicationDirOf(const QString &executablePath);

/// Whether `dirPath` is an application bundle: a folder Name.app holding the
/// file Contents/MacOS/Name.
bool isBundle(const QString &dirPath);

} // namespace SysHelperPrivate
