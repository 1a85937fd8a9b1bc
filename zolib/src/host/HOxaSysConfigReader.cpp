// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads the host application's configuration file: its version and named settings.
#include "HOxaSysConfigReader.h"

#include "IniXmlReader.h"
#include "LogMessage.h"
#include "ZoError.h"

#include <QDomDocument>
#include <QFile>

// Reads values out of the host application's XML configuration file through static calls that keep
// no document between them. Each lookup has setup() open, parse and check the file again, then
// walks the DOM from the root element. Failures are logged, return false and leave their reason in
// the shared err, which success does not reset, so err tells something only right after a false
// return.
int HOxaSysConfigReader::err = ZoOk;

bool HOxaSysConfigReader::setup(const QString &path, QFile &file, QDomDocument &doc)
{
    file.setFileName(path);
    if (!IniXmlReader::open_file(file)) {
        logWarning() << "[HOxaSysConfigReader::setup] Failed to open the Oxa configuration file"
                     << path;
        err = ZoOpenFailed;
        return false;
    }
    const bool parsed = IniXmlReader::parse_document(file, doc);
    // The DOM is complete in memory by now, so the file is closed before the result is looked at
    // and neither outcome leaves it open.
    file.close();
    if (!parsed) {
        logWarning() << "[HOxaSysConfigReader::setup] Failed to parse the Oxa configuration file!";
        err = ZoBadXml;
        return false;
    }
    const QString rootName = doc.documentElement().tagName();
    // Either root name will do, in any letter case; the tags below the root are matched exactly.
    if (rootName.compare(QLatin1String("OxaSysConfiguration"), Qt::CaseInsensitive) != 0 &&
        rootName.compare(QLatin1String("OxaAppConfiguration"), Qt::CaseInsensitive) != 0) {
        logWarning() << "[HOxaSysConfigReader::setup] Error Oxa configuration file format!";
        err = ZoBadXml;
        return false;
    }
    return true;
}

bool HOxaSysConfigReader::get_app_version(const QString &path, QString &name, QString &version)
{
    QFile file;
    QDomDocument doc;
    if (!setup(path, file, doc))
        return false;

    const QDomElement appVersion =
        doc.documentElement().firstChildElement(QStringLiteral("AppVersion"));
    if (appVersion.isNull()) {
        logWarning() << "[HOxaSysConfigReader::get_app_version] Missing a item AppVersion!";
        err = ZoBadXml;
        return false;
    }
    const QDomElement key = appVersion.firstChildElement(QStringLiteral("key"));
    if (key.isNull()) {
        logWarning()
            << "[HOxaSysConfigReader::get_app_version] Missing a item key for the item AppVersion!";
        err = ZoBadXml;
        return false;
    }
    if (!key.hasAttribute(QStringLiteral("name"))) {
        logWarning()
            << "[HOxaSysConfigReader::get_app_version] Missing a attribute name for the item key!";
        err = ZoBadXml;
        return false;
    }
    // Set before the integer element is checked, so a false return can still have changed name;
    // version changes only on success.
    name = key.attribute(QStringLiteral("name"));
    const QDomElement integer = key.firstChildElement(QStringLiteral("integer"));
    if (integer.isNull()) {
        logWarning()
            << "[HOxaSysConfigReader::get_app_version] Missing a item integer for the item key!";
        err = ZoBadXml;
        return false;
    }
    version = IniXmlReader::element_text(integer);
    return true;
}

// Valid means that the version lookup succeeds: a well-formed file with an accepted root but no
// AppVersion entry does not pass.
bool HOxaSysConfigReader::is_config_valid(const QString &path)
{
    QString name;
    QString version;
    return get_app_version(path, name, version);
}

bool HOxaSysConfigReader::get_app_config(const QString &path, const QString &name, QString &value)
{
    QFile file;
    QDomDocument doc;
    if (!setup(path, file, doc))
        return false;

    const QString keyTag = QStringLiteral("key");
    const QString nameAttribute = QStringLiteral("name");
    // Only keys directly below the root are visited, so the key inside AppVersion is never found
    // here.
    for (QDomElement key = doc.documentElement().firstChildElement(keyTag); !key.isNull();
         key = key.nextSiblingElement(keyTag)) {
        if (!key.hasAttribute(nameAttribute) || key.attribute(nameAttribute) != name)
            continue;
        const QDomElement valueElement = key.firstChildElement(QStringLiteral("value"));
        // The first key with the wanted name decides: without a value element the lookup fails,
        // even if a later key of that name has one.
        if (valueElement.isNull()) {
            logWarning()
                << "[HOxaSysConfigReader::get_app_config] Missing a item value for the item key!";
            err = ZoBadXml;
            return false;
        }
        // An empty value element is a success and gives an empty, non-null string; white space
        // around other text is not trimmed.
        value = IniXmlReader::element_text(valueElement);
        return true;
    }
    logWarning() << "[HOxaSysConfigReader::get_app_config] Failed to find a value for the name:"
                 << name << "!";
    // A code of its own lets callers tell an absent setting from a malformed file.
    err = ZoNoSetting;
    return false;
}
