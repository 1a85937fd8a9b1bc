// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Checks of header fields against what the installer accepts.
#include "HeaderRules.h"

#include "ExHeader.h"
#include "NTreeUtil.h"

#include <QStringList>

// Tests the fields in a fixed order and returns the text for the first broken rule, or an empty
// string when none is broken. The destination kind comes first because the later rules depend on
// it: $install needs version and config fields, $temp an auto-executable file. Whatever the kind,
// a version number or auto-executable path that is present must also be well formed, which the two
// helpers below decide.
QString HeaderRules::check(const ExHeader &header)
{
    const bool install = header.targetDirPath == installMode();
    const bool temp = header.targetDirPath == tempMode();
    if (!install && !temp)
        return QStringLiteral("the destination kind \"%1\" is neither \"$install\" nor \"$temp\"")
            .arg(header.targetDirPath);
    // An empty number passes here, so a $temp package may leave it out; for $install it is
    // reported as missing below.
    if (!header.versionNumber.isEmpty() && !isDecimal32(header.versionNumber))
        return QStringLiteral("the version number \"%1\" is not a decimal number from 0 to "
                              "4294967295")
            .arg(header.versionNumber);
    // Gaps are gathered before returning, so one message names them all.
    if (install) {
        QStringList missing;
        if (header.versionName.isEmpty())
            missing << QStringLiteral("version name");
        if (header.versionNumber.isEmpty())
            missing << QStringLiteral("version number");
        if (header.configFileRelativePath.isEmpty())
            missing << QStringLiteral("config file path");
        if (!missing.isEmpty())
            return QStringLiteral("an $install package needs a version name, a version number "
                                  "and a config file path; missing: %1")
                .arg(missing.join(QStringLiteral(", ")));
    }
    if (temp && header.autoExecFile.isEmpty())
        return QStringLiteral("a $temp package needs an auto-executable file");
    if (!header.autoExecFile.isEmpty() && !isPlainRelativePath(header.autoExecFile))
        return QStringLiteral("the auto-executable path \"%1\" is not a relative path of plain "
                              "names")
            .arg(header.autoExecFile);
    // The installer starts the file through a command line with its path in double quotes.
    if (header.autoExecFile.contains(QLatin1Char('"')))
        return QStringLiteral("the auto-executable path \"%1\" holds a double quote, which the "
                              "installer's command line cannot carry")
            .arg(header.autoExecFile);
    return QString();
}

bool HeaderRules::isDecimal32(const QString &text)
{
    // The largest allowed value, 4294967295, has ten digits. The length limit also keeps the
    // conversion below from overflowing 64 bits.
    if (text.isEmpty() || text.size() > 10)
        return false;
    // toULongLong() alone would let surrounding spaces or a plus sign through.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // Ten digits can still be too many: 4294967296 gets this far and is refused here.
    return text.toULongLong() <= 0xFFFFFFFFULL;
}

bool HeaderRules::isPlainRelativePath(const QString &path)
{
    // Empty parts are kept, so "/a", "a//b" and an empty path each hand an empty name to
    // is_plain_name().
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (!NTreeUtil::is_plain_name(part))
            return false;
    return true;
}
