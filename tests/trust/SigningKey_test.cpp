// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Tests of the signing and public keys: the published Ed25519 answers, key files, refusals.
#include "PackageDigest.h"
#include "SigningKey.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// RFC 8032, section 7.1, test 2: a one-byte message.
const QByteArray kSecret =
    QByteArray::fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
const QByteArray kPublic =
    QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
// The single byte 0x72 as raw data, not the two characters "72".
const QByteArray kMessage = QByteArray::fromHex("72");
const QByteArray kSignature =
    QByteArray::fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

// Uses EXPECT because the ASSERT macros return without a value, which a function that returns a
// key does not allow.
SigningKey rfcKey()
{
    const std::optional<SigningKey> key = SigningKey::fromRaw(kSecret);
    EXPECT_TRUE(key);
    return *key;
}

// Ed25519 signatures are deterministic: the same key and message give the same 64 bytes each time,
// so the signature can be compared with the published one and not merely verified.
TEST(SigningKey, GivesThePublishedPublicKeyAndSignature)
{
    const SigningKey key = rfcKey();
    EXPECT_EQ(key.publicKey().raw().toHex(), kPublic.toHex());
    EXPECT_EQ(key.sign(kMessage).toHex(), kSignature.toHex());
    EXPECT_TRUE(key.publicKey().verify(kMessage, kSignature));
}

// Recomputes the id from the raw public key: the first 8 bytes of its SHA-256, shown as 16
// hexadecimal digits.
TEST(SigningKey, KeyIdIsTheStartOfTheSha256OfThePublicKey)
{
    const PublicKey key = rfcKey().publicKey();
    PackageDigest sha;
    sha.addData(kPublic.constData(), kPublic.size());
    EXPECT_EQ(key.id(), sha.result().left(8));
    EXPECT_EQ(key.idText(), QString::fromLatin1(key.id().toHex()));
    EXPECT_EQ(key.idText().size(), 16);
}

TEST(SigningKey, SignaturesThatDoNotFitAreRefused)
{
    const SigningKey key = rfcKey();
    // A second, valid key pair, so that the "unknown key" case fails because the keys do not match
    // and not because one is malformed.
    const std::optional<SigningKey> other = SigningKey::generate();
    ASSERT_TRUE(other);
    const QByteArray digest = QByteArray(32, '\x42');
    const QByteArray signature = key.sign(digest);
    QByteArray flipped = signature;
    // Changes a single bit in the first half of the signature; the length stays at 64, so only the
    // arithmetic can find it.
    flipped[10] = char(flipped[10] ^ 0x20);
    QByteArray otherDigest = digest;
    // 0x42 and 0x43 differ in one bit, and it is in the last byte, so a check that read less than
    // the whole digest would miss it.
    otherDigest[31] = '\x43';
    struct Case
    {
        const char *name;
        PublicKey by;
        QByteArray message;
        QByteArray signature;
        bool accepted;
    };
    // The first row proves that the key, digest and signature shared by the others do fit
    // together. The last two have the wrong length, 63 and 0 bytes instead of 64, and must be
    // refused without reading past their end.
    const std::vector<Case> cases = {
        {"right key, right digest", key.publicKey(), digest, signature, true},
        {"an unknown key", other->publicKey(), digest, signature, false},
        {"over another digest", key.publicKey(), otherDigest, signature, false},
        {"one bit changed", key.publicKey(), digest, flipped, false},
        {"cut short", key.publicKey(), digest, signature.left(63), false},
        {"empty", key.publicKey(), digest, QByteArray(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.by.verify(c.message, c.signature), c.accepted) << c.name;
}

TEST(SigningKey, GeneratedKeysDiffer)
{
    const std::optional<SigningKey> a = SigningKey::generate();
    const std::optional<SigningKey> b = SigningKey::generate();
    ASSERT_TRUE(a && b);
    // A generator that returned a fixed key would pass the other tests here, since they need just
    // one key from it.
    EXPECT_NE(a->raw(), b->raw());
    EXPECT_NE(a->publicKey().id(), b->publicKey().id());
}

// Each test gets a folder of its own, removed with everything in it when the fixture is destroyed,
// so fixed file names do not clash.
class KeyFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(KeyFileTest, KeysRoundTripAndThePrivateOneIsTheOwnersAlone)
{
    const SigningKey key = rfcKey();
    ASSERT_TRUE(key.save(path(QStringLiteral("k.key"))));
    ASSERT_TRUE(key.publicKey().save(path(QStringLiteral("k.pub"))));
    // Mode 0600. Qt reports the owner's bits a second time as those of the user, hence four flags
    // for two bits. The comparison is exact, so a single bit for the group or others fails it.
    EXPECT_EQ(QFile::permissions(path(QStringLiteral("k.key"))),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The public key may be read by others; what matters is that they cannot write it.
    EXPECT_FALSE(QFile::permissions(path(QStringLiteral("k.pub"))) & QFile::WriteOther);

    const std::optional<SigningKey> loaded = SigningKey::load(path(QStringLiteral("k.key")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->raw(), kSecret);
    const std::optional<PublicKey> pub = PublicKey::load(path(QStringLiteral("k.pub")));
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->raw(), kPublic);
    // Pins the file format: a line naming the kind of key, then the key in base64, each ended by a
    // line feed. For 32 bytes the base64 has 44 characters, which makes a file of 66 bytes.
    EXPECT_EQ(TestSupport::readFile(path(QStringLiteral("k.pub"))),
              "kiplo-ed25519-public\n" + kPublic.toBase64() + "\n");
}

// A lost private key cannot be made again, so saving to a name that is taken must fail, give a
// reason and leave the old content as it was.
TEST_F(KeyFileTest, SavingNeverReplacesAFile)
{
    const SigningKey key = rfcKey();
    ASSERT_TRUE(TestSupport::writeFile(path(QStringLiteral("old.key")), "precious\n"));
    QString reason;
    EXPECT_FALSE(key.save(path(QStringLiteral("old.key")), &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(TestSupport::readFile(path(QStringLiteral("old.key"))), QByteArray("precious\n"));
}

TEST_F(KeyFileTest, FilesThatAreNotExactlyAKeyAreRefused)
{
    // Ends in one "=", since 32 bytes do not fill the last base64 group; the "bad base64" case
    // depends on that sign to have something to replace.
    const QByteArray line = kPublic.toBase64();
    struct Case
    {
        const char *name;
        QByteArray text;
        bool accepted;
    };
    // Keys of 31, 32 and 33 bytes all give 44 characters of base64, so the length of the text
    // cannot tell them apart: the decoded size has to be checked. The private case reuses the same
    // valid line, which leaves the first line as the sole ground for refusal.
    const std::vector<Case> cases = {
        {"public key", "kiplo-ed25519-public\n" + line + "\n", true},
        {"private key where a public one belongs", "kiplo-ed25519-private\n" + line + "\n", false},
        {"no final line feed", "kiplo-ed25519-public\n" + line, false},
        {"a third line", "kiplo-ed25519-public\n" + line + "\n# comment\n", false},
        {"carriage returns", "kiplo-ed25519-public\r\n" + line + "\r\n", false},
        {"bad base64", "kiplo-ed25519-public\n" + QByteArray(line).replace('=', '!') + "\n", false},
        {"short key", "kiplo-ed25519-public\n" + kPublic.left(31).toBase64() + "\n", false},
        {"long key", "kiplo-ed25519-public\n" + (kPublic + 'x').toBase64() + "\n", false},
        {"empty", QByteArray(), false},
        {"large", "kiplo-ed25519-public\n" + QByteArray(100000, 'A') + "\n", false},
    };
    for (const Case &c : cases) {
        // The case's name is also its file name. The checks after the loop load "carriage returns"
        // and "public key" again by name, so renaming those cases breaks them.
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestSupport::writeFile(file, c.text));
        QString reason;
        EXPECT_EQ(PublicKey::load(file, &reason).has_value(), c.accepted)
            << c.name << ": " << reason.toStdString();
    }
    // Named, so that the owner of a key that looks right on screen learns why it is refused.
    QString crlf;
    EXPECT_FALSE(PublicKey::load(path(QStringLiteral("carriage returns")), &crlf));
    EXPECT_TRUE(crlf.contains(QStringLiteral("CR LF"))) << crlf.toStdString();
    QString reason;
    // The counterpart of the private file among the cases: a valid public key is refused as a
    // signing key, and the reason says what it is.
    EXPECT_FALSE(SigningKey::load(path(QStringLiteral("public key")), &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("public"))) << reason.toStdString();
    // No case writes this name, so loading a file that does not exist ends in a refusal too.
    EXPECT_FALSE(SigningKey::load(path(QStringLiteral("missing")), &reason));
}

} // namespace
