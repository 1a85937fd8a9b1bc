// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads XML files like ini files: a key names an element by the tag names leading to it.
#pragma once

#include <QDomDocument>
#include <QFile>
#include <QString>
#include <QStringList>

class IniXmlReader
{
public:
    explicit IniXmlReader(const QString &filePath);
    ~IniXmlReader();
    IniXmlReader(const IniXmlReader &) = delete;
    IniXmlReader &operator=(const IniXmlReader &) = delete;

    bool set_file(const QString &filePath);
    /// The text of the first element the key reaches; a null string when none.
    QString get_value(const QString &key) const;
    /// The texts of every element below the one reached whose tag is the key's last name.
    QStringList get_value_list(const QString &key) const;

protected:
    QFile file;
    QDomDocument doc;
};
