// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// An Ed25519 public key: checks a package's signature; named by a short id.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class PublicKey
{
public:
    static constexpr int rawSize = 32;
    static constexpr int idSize = 8;

    /// A key from its 32 raw bytes; nullopt for any other length.
    static std::optional<PublicKey> fromRaw(const QByteArray &raw);
    /// A key from a public key file (KeyFile); on failure nullopt and the reason.
    static std::optional<PublicKey> load(const QString &path, QString *reason = nullptr);
    /// Writes a public key file, refusing to replace an existing file.
    bool save(const QString &path, QString *reason = nullptr) const;

    QByteArray raw() const { return m_raw; }
    /// The first 8 bytes of the SHA-256 of the raw key: short enough to show, long enough
    /// that two keys of one publisher never share it by chance.
    QByteArray id() const;
    /// The id as 16 lower-case hex digits.
    QString idText() const;

    /// True when `signature` is this key's Ed25519 signature of `message`.
    bool verify(const QByteArray &message, const QByteArray &signature) const;

private:
    explicit PublicKey(const QByteArray &raw) : m_raw(raw) {}

    QByteArray m_raw;
};
