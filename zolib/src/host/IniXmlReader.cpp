// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Lookups by dotted element names in a parsed XML settings file.
#include "IniXmlReader.h"

#include "FileTrust.h"
#include "LogMessage.h"

#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// Tag names are never empty, so an empty name matches nothing; QDom's own
// firstChildElement() would take an empty name for "any element".
QDomElement childNamed(const QDomElement &parent, const QString &name)
{
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == name)
            return child;
    }
    return QDomElement();
}

// The node after `node` in document order that is not below it, stopping at
// `top`: a null node when the walk has come back up to `top`.
QDomNode nextOutside(QDomNode node, const QDomNode &top)
{
    while (!node.isNull() && node != top && node.nextSibling().isNull())
        node = node.parentNode();
    return node.isNull() || node == top ? QDomNode() : node.nextSibling();
}

bool nestedTooDeep(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > IniXmlReader::kMaxDepth)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

IniXmlReader::IniXmlReader(const QString &filePath)
{
    set_file(filePath);
}

IniXmlReader::~IniXmlReader() = default;

bool IniXmlReader::set_file(const QString &filePath)
{
    m_refusal.clear();
    file.setFileName(filePath);
    // These files decide what root does (nst.xml, Common.cfg): one that another user could
    // have written is no setting of this machine's.
    QString why;
    if (FileTrust::open(filePath, file, &why) == FileTrust::Refused) {
        logWarning() << "[IniXmlReader::set_file] Refused, another user could have written it:"
                     << why;
        m_refusal = why;
        return false;
    }
    if (!file.isOpen()) {
        logWarning() << "[IniXmlReader::set_file] Failed to open the Oxa configuration file"
                     << filePath;
        return false;
    }
    const bool parsed = parse_document(file, doc);
    file.close();
    if (!parsed) {
        logWarning() << "[IniXmlReader::set_file] Failed to parse the xml ini file!";
        return false;
    }
    return true;
}

QString IniXmlReader::get_value(const QString &key) const
{
    QDomElement element = doc.documentElement();
    if (element.isNull())
        return QString();
    for (const QString &name : key.split(QLatin1Char('.'), Qt::KeepEmptyParts)) {
        element = childNamed(element, name);
        if (element.isNull())
            return QString();
    }
    return element_text(element);
}

QStringList IniXmlReader::get_value_list(const QString &key) const
{
    QStringList values;
    QDomElement top = doc.documentElement();
    if (top.isNull())
        return values;
    QStringList names = key.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QString last = names.takeLast();
    for (const QString &name : names) {
        top = childNamed(top, name);
        if (top.isNull())
            return values;
    }
    // A loop rather than recursion: a file may nest as deep as kMaxDepth.
    QDomNode node = top.firstChild();
    while (!node.isNull()) {
        if (node.isElement()) {
            if (node.toElement().tagName() == last)
                values << element_text(node.toElement());
            if (node.hasChildNodes()) {
                node = node.firstChild();
                continue;
            }
        }
        node = nextOutside(node, top);
    }
    return values;
}

bool IniXmlReader::open_file(QFile &file)
{
    const QFileInfo info(file.fileName());
    if (info.exists() && !info.isFile())
        return false;
    return file.open(QIODevice::ReadOnly | QIODevice::Text);
}

bool IniXmlReader::parse_document(QFile &file, QDomDocument &doc)
{
    if (file.size() > kMaxDocumentBytes) {
        doc = QDomDocument();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() > kMaxDocumentBytes || nestedTooDeep(bytes)) {
        doc = QDomDocument();
        return false;
    }
    return doc.setContent(bytes, false);
}

QString IniXmlReader::element_text(const QDomElement &element)
{
    QString text(QLatin1String(""));
    QDomNode node = element.firstChild();
    while (!node.isNull()) {
        // A CDATA section is a text node too.
        if (node.isText()) {
            text += node.nodeValue();
        } else if (node.isElement() && node.hasChildNodes()) {
            node = node.firstChild();
            continue;
        }
        node = nextOutside(node, element);
    }
    return text;
}
