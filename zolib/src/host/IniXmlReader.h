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

    /// Reads the file, which must be trusted (FileTrust): a file that another user than root
    /// or the runner could have written is refused (refusal()) and reads as absent.
    bool set_file(const QString &filePath);
    /// Why the last file was refused as untrusted; empty when it was not.
    const QString &refusal() const { return m_refusal; }
    /// The text of the first element the key reaches; a null string when none.
    /// A name in the key that is empty reaches nothing.
    QString get_value(const QString &key) const;
    /// The texts of every element below the one reached whose tag is the key's last name.
    QStringList get_value_list(const QString &key) const;

    // The settings files of the system are small: larger or deeper documents
    // are refused as not well-formed. Building a DOM costs time in proportion
    // to each node's depth, so deep nesting would otherwise stall the run.
    static constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;
    static constexpr int kMaxDepth = 256;

    /// Opens `file`, whose name is set, read-only in text mode. Anything but a
    /// regular file (after links) is refused: a pipe or a device would block or never end.
    static bool open_file(QFile &file);
    /// Parses the open file into `doc` with namespace processing off, text
    /// made only of white space dropped. False when the file is not
    /// well-formed, larger than kMaxDocumentBytes or nested deeper than
    /// kMaxDepth. A document that breaks off keeps the nodes built before the
    /// error; a refused one is left empty.
    static bool parse_document(QFile &file, QDomDocument &doc);
    /// All text and CDATA below the element, joined in document order, not
    /// trimmed; empty but not null for an element without text.
    static QString element_text(const QDomElement &element);

protected:
    QFile file;
    QDomDocument doc;

private:
    QString m_refusal;
};
