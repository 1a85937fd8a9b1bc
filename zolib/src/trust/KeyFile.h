// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The text files that hold a signing key or a public key.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>

/**
 * Two lines: the kind of key ("kiplo-ed25519-public" or "kiplo-ed25519-private"), then the
 * key's 32 raw bytes in base64; a line feed ends each line. The kind comes first so that a
 * private key dropped where public keys belong is recognised and refused, never half-used.
 */
class KeyFile
{
public:
    static const char publicKind[];
    static const char privateKind[];

    /// The raw key from a file's text when the text is a key file of `kind`; otherwise an
    /// empty array and the reason.
    static QByteArray parse(const QByteArray &text, const char *kind, QString *reason);
    static QByteArray format(const QByteArray &raw, const char *kind);

    /// Reads at most a few kilobytes: a key file is small, and whatever else sits in a key
    /// folder must not be read whole.
    static bool read(const QString &path, QByteArray &text, QString *reason);
    /// The same from a file already open for reading (one checked by its handle).
    static bool read(QFile &file, QByteArray &text, QString *reason);
    /// Creates `path`, which must not exist yet, with `permissions` from the first byte on;
    /// a file that cannot be written whole is removed.
    static bool write(const QString &path, const QByteArray &text,
                      QFileDevice::Permissions permissions, QString *reason);

private:
    KeyFile() = delete;
};
