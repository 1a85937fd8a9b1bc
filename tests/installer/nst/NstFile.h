// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Puts nst.xml beside the test executable, where the installer looks for it, and takes it away
// again.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

/// Every test that writes the file lives in this one executable, so no two
/// processes race on it; the destructor removes whatever was put there.
class NstFile
{
public:
    static QString path()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/nst.xml");
    }

    /// Writes `content` as nst.xml.
    explicit NstFile(const QByteArray &content)
    {
        QFile file(path());
        ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
             file.write(content) == content.size();
    }

    /// A folder where the file should be: it exists, but cannot be read as a file.
    static NstFile folder()
    {
        NstFile nst;
        nst.ok = QDir().mkdir(path());
        return nst;
    }

    NstFile(NstFile &&other) noexcept : ok(other.ok) { other.owner = false; }
    NstFile(const NstFile &) = delete;
    NstFile &operator=(const NstFile &) = delete;

    ~NstFile()
    {
        if (!owner)
            return;
        if (!QFile::remove(path()))
            QDir().rmdir(path());
    }

    bool ok = false;

private:
    NstFile() = default;
    bool owner = true;
};

/// An nst.xml with the given children of its root element.
inline QByteArray nstDocument(const QByteArray &children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nst>\n" + children + "\n</nst>\n";
}

/// A complete file in English, as a package for a left-to-right language would carry it.
inline QByteArray englishWarning()
{
    return nstDocument("  <NonSupportedTarget>intel</NonSupportedTarget>\n"
                       "  <Title>Setup cannot continue</Title>\n"
                       "  <Message>This version of Kiplo setup does not support computers with an "
                       "Intel processor. Please click OK to exit setup.</Message>\n"
                       "  <ButtonText>OK</ButtonText>");
}

/// A complete file in Hebrew, laid out from right to left.
inline QByteArray hebrewWarning()
{
    return nstDocument(u8"  <NonSupportedTarget>intel</NonSupportedTarget>\n"
                       u8"  <Title>ההתקנה אינה יכולה להמשיך</Title>\n"
                       u8"  <Message>גרסה זו של תוכנית ההתקנה אינה תומכת במחשבים עם מעבד Intel. "
                       u8"לחצו על אישור כדי לצאת מההתקנה.</Message>\n"
                       u8"  <ButtonText>אישור</ButtonText>\n"
                       u8"  <TextDirection>RightToLeft</TextDirection>");
}
