// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// An Ed25519 private key: signs a package's digest.
#pragma once

#include "PublicKey.h"

#include <QByteArray>
#include <QString>

#include <optional>

class SigningKey
{
public:
    static constexpr int rawSize = 32;

    /// A new key from the system's random source; nullopt when OpenSSL cannot make one.
    static std::optional<SigningKey> generate(QString *reason = nullptr);
    static std::optional<SigningKey> fromRaw(const QByteArray &raw, QString *reason = nullptr);
    /// A key from a private key file (KeyFile); on failure nullopt and the reason.
    static std::optional<SigningKey> load(const QString &path, QString *reason = nullptr);
    /// Writes a private key file readable by its owner only, refusing to replace an
    /// existing file: losing a signing key cannot be undone.
    bool save(const QString &path, QString *reason = nullptr) const;

    QByteArray raw() const { return m_raw; }
    const PublicKey &publicKey() const { return m_public; }

    /// The Ed25519 signature (64 bytes) of `message`; empty on failure.
    QByteArray sign(const QByteArray &message) const;

private:
    SigningKey(const QByteArray &raw, const PublicKey &publicKey) : m_raw(raw), m_public(publicKey)
    {
    }

    QByteArray m_raw;
    PublicKey m_public;
};
