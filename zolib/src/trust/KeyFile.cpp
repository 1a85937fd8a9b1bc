// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reading and writing key files, refusing anything that is not exactly one.
#include "KeyFile.h"

#include <QFile>
#include <QList>

const char KeyFile::publicKind[] = "kiplo-ed25519-public";
const char KeyFile::privateKind[] = "kiplo-ed25519-private";

namespace {

constexpr int kRawSize = 32;
constexpr qint64 kMaxFileSize = 4096;

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

QByteArray KeyFile::parse(const QByteArray &text, const char *kind, QString *reason)
{
    // Said by name: a key that went through a Windows editor looks right on screen, and its
    // owner must learn why the machine now refuses every package.
    if (text.contains('\r')) {
        fail(reason, QStringLiteral("CR LF line ends (a key file's lines end with a line feed "
                                    "alone; dos2unix mends it)"));
        return QByteArray();
    }
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() != 3 || !lines.at(2).isEmpty()) {
        fail(reason, QStringLiteral("not a key file (two lines expected)"));
        return QByteArray();
    }
    if (lines.at(0) != kind) {
        const bool otherKind = lines.at(0) == publicKind || lines.at(0) == privateKind;
        fail(reason, otherKind ? QStringLiteral("a %1 key, where a %2 key belongs")
                                     .arg(QLatin1String(lines.at(0)), QLatin1String(kind))
                               : QStringLiteral("not a key file (first line is not \"%1\")")
                                     .arg(QLatin1String(kind)));
        return QByteArray();
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(lines.at(1), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kRawSize) {
        fail(reason, QStringLiteral("the key line is not %1 bytes in base64").arg(kRawSize));
        return QByteArray();
    }
    return decoded.decoded;
}

QByteArray KeyFile::format(const QByteArray &raw, const char *kind)
{
    return QByteArray(kind) + '\n' + raw.toBase64() + '\n';
}

bool KeyFile::read(const QString &path, QByteArray &text, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(reason, QStringLiteral("cannot open: %1").arg(file.errorString()));
    return read(file, text, reason);
}

bool KeyFile::read(QFile &file, QByteArray &text, QString *reason)
{
    text = file.read(kMaxFileSize + 1);
    if (text.size() > kMaxFileSize)
        return fail(reason, QStringLiteral("too large for a key file"));
    if (file.error() != QFileDevice::NoError)
        return fail(reason, QStringLiteral("cannot read: %1").arg(file.errorString()));
    return true;
}

bool KeyFile::write(const QString &path, const QByteArray &text,
                    QFileDevice::Permissions permissions, QString *reason)
{
    QFile file(path);
    // Created with its final mode: a private key must never sit, even empty, in a file that
    // another user could open and keep open until the key is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions))
        return fail(reason, QStringLiteral("cannot create: %1").arg(file.errorString()));
    if (file.write(text) != text.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        file.remove();
        return fail(reason, QStringLiteral("cannot write: %1").arg(error));
    }
    return true;
}
