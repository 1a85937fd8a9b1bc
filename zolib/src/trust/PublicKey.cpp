// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Ed25519 verification and key ids through OpenSSL's EVP interface.
#include "PublicKey.h"

#include "KeyFile.h"
#include "PackageDigest.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace {

// Wraps 32 raw Ed25519 bytes as a key that can be stored, named and used to verify. Loading and
// saving go through KeyFile, and the id through PackageDigest. The OpenSSL key object is built
// anew for each verification and freed by the deleters here, so a PublicKey holds nothing but its
// bytes.
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

} // namespace

std::optional<PublicKey> PublicKey::fromRaw(const QByteArray &raw)
{
    if (raw.size() != rawSize)
        return std::nullopt;
    return PublicKey(raw);
}

std::optional<PublicKey> PublicKey::load(const QString &path, QString *reason)
{
    QByteArray text;
    if (!KeyFile::read(path, text, reason))
        return std::nullopt;
    const QByteArray raw = KeyFile::parse(text, KeyFile::publicKind, reason);
    if (raw.isEmpty())
        return std::nullopt;
    return PublicKey(raw);
}

bool PublicKey::save(const QString &path, QString *reason) const
{
    return KeyFile::write(
        path, KeyFile::format(m_raw, KeyFile::publicKind),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, reason);
}

QByteArray PublicKey::id() const
{
    // The addData() result can be ignored: after a failure result() is empty, and so is the id.
    PackageDigest digest;
    digest.addData(m_raw.constData(), m_raw.size());
    return digest.result().left(idSize);
}

QString PublicKey::idText() const
{
    return QString::fromLatin1(id().toHex());
}

bool PublicKey::verify(const QByteArray &message, const QByteArray &signature) const
{
    const std::unique_ptr<EVP_PKEY, KeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(m_raw), size_t(m_raw.size())));
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL rejects a digest
    // named here.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // A mismatch gives 0 and other errors may be negative, so only an exact 1 counts as valid.
    return EVP_DigestVerify(context.get(), bytes(signature), size_t(signature.size()),
                            bytes(message), size_t(message.size())) == 1;
}
