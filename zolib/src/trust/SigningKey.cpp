// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Ed25519 key generation and signing through OpenSSL's EVP interface.
#include "SigningKey.h"

#include "KeyFile.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace {

// Makes, loads, stores and uses an Ed25519 private key, kept as its 32 raw bytes. generate() and
// load() both end in fromRaw(), which derives the public key from the private one, so the two
// halves always belong together. OpenSSL objects live only within a call and are freed by the
// deleters here.
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// The length goes in as the room available and comes back as the bytes written. Anything but a
// full 32 bytes yields an empty array, which callers treat as failure.
QByteArray rawPart(EVP_PKEY *key, bool isPrivate)
{
    QByteArray raw(SigningKey::rawSize, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    auto *out = reinterpret_cast<unsigned char *>(raw.data());
    const int ok = isPrivate ? EVP_PKEY_get_raw_private_key(key, out, &length)
                             : EVP_PKEY_get_raw_public_key(key, out, &length);
    return ok == 1 && length == size_t(raw.size()) ? raw : QByteArray();
}

// Null when OpenSSL refuses the bytes; callers test for it.
Key keyFromRaw(const QByteArray &raw)
{
    return Key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(raw.constData()),
        size_t(raw.size())));
}

} // namespace

std::optional<SigningKey> SigningKey::generate(QString *reason)
{
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const QByteArray raw = key ? rawPart(key.get(), true) : QByteArray();
    if (raw.isEmpty()) {
        fail(reason, QStringLiteral("OpenSSL cannot make an Ed25519 key"));
        return std::nullopt;
    }
    return fromRaw(raw, reason);
}

std::optional<SigningKey> SigningKey::fromRaw(const QByteArray &raw, QString *reason)
{
    const Key key = raw.size() == rawSize ? keyFromRaw(raw) : Key();
    // An empty rawPart() has the wrong size for PublicKey::fromRaw(), so a failed derivation ends
    // as nullopt too.
    const std::optional<PublicKey> publicKey =
        key ? PublicKey::fromRaw(rawPart(key.get(), false)) : std::nullopt;
    if (!publicKey) {
        fail(reason, QStringLiteral("not an Ed25519 private key"));
        return std::nullopt;
    }
    return SigningKey(raw, *publicKey);
}

std::optional<SigningKey> SigningKey::load(const QString &path, QString *reason)
{
    QByteArray text;
    if (!KeyFile::read(path, text, reason))
        return std::nullopt;
    const QByteArray raw = KeyFile::parse(text, KeyFile::privateKind, reason);
    if (raw.isEmpty())
        return std::nullopt;
    // parse() has checked the file's form; this step still has to derive the public half.
    return fromRaw(raw, reason);
}

bool SigningKey::save(const QString &path, QString *reason) const
{
    return KeyFile::write(path, KeyFile::format(m_raw, KeyFile::privateKind),
                          QFile::ReadOwner | QFile::WriteOwner, reason);
}

QByteArray SigningKey::sign(const QByteArray &message) const
{
    const Key key = keyFromRaw(m_raw);
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // As in verification, no digest is named: Ed25519 takes the message whole, in one call.
    if (!key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QByteArray();
    QByteArray signature(64, Qt::Uninitialized);
    // Tells OpenSSL how much room there is, and receives the signature's real length.
    size_t length = size_t(signature.size());
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size())) != 1)
        return QByteArray();
    signature.truncate(qsizetype(length));
    return signature;
}
