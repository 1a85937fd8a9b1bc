// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// kiplo-pack keygen and sign end to end, on packages given a trailer by the test.
#include "PackTestSupport.h"
#include "PackageDigest.h"
#include "PackageTrailer.h"
#include "PublicKey.h"

#include <gtest/gtest.h>

using namespace PackTest;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

class SignTest : public PackFixture
{
protected:
    /// A package made by kiplo-pack create, whose content differs with `text`; without the
    /// trailer create would write, since the test gives it one of its own.
    QByteArray createPackage(const QString &name, const QByteArray &text)
    {
        // Each package gets a source folder of its own, so two packages in one test do not share a
        // run.sh.
        const QString source = path(name + QStringLiteral("-src"));
        EXPECT_TRUE(QDir().mkpath(source));
        EXPECT_TRUE(writeFile(source + QStringLiteral("/run.sh"), text));
        const QString out = path(name);
        const Result r =
            runPack({QStringLiteral("create"), QStringLiteral("-q"), QStringLiteral("--no-trailer"),
                     QStringLiteral("--mode"), QStringLiteral("temp"), QStringLiteral("--exec"),
                     QStringLiteral("run.sh"), QStringLiteral("-o"), out, source});
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void. After a failure the caller still gets whatever could be read.
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        return readFile(out);
    }

    /// The package followed by a trailer that holds its true digest.
    QString packageWithTrailer(const QString &name, const QByteArray &text)
    {
        const QByteArray package = createPackage(name, text);
        PackageTrailer trailer;
        // One mode for the packed folder itself and one for run.sh.
        trailer.modes = {0755, 0755};
        // The link exists in the trailer alone, not in the source folder; a test later counts it
        // to see that signing kept it.
        trailer.links = {{"latest", "run.sh"}};
        // Comes after modes and links are set, because the digest is computed from the trailer's
        // content as well as from the package bytes.
        trailer.digest = PackageDigest::of(package.constData(), package.size(), trailer);
        EXPECT_TRUE(writeFile(path(name), package + trailer.serialize()));
        m_packages[path(name)] = package;
        return path(name);
    }

    /// The package's own bytes (marker to end of block), as create wrote them.
    QByteArray packageOf(const QString &file) const { return m_packages.value(file); }

    Result keygen(const QString &name) { return runPack({QStringLiteral("keygen"), path(name)}); }

    // The package is a full path, as packageWithTrailer returns it, while the key is a file name
    // inside the fixture's folder.
    Result sign(const QString &package, const QString &key)
    {
        return runPack({QStringLiteral("sign"), package, QStringLiteral("--key"), path(key)});
    }

    /// The trailer after the block of a package that starts at offset `at`.
    static std::optional<PackageTrailer> trailerOf(const QByteArray &file, qint64 packageSize,
                                                   qint64 at = 0)
    {
        // Everything from here to the end of the file goes to the parser, so extra bytes behind
        // the trailer are part of what it judges.
        const qint64 start = at + packageSize;
        return PackageTrailer::parse(file.constData() + start, file.size() - start);
    }

    // Keyed by full path. An unknown path yields an empty array, whose size of 0 would make
    // trailerOf start at the package itself.
    QMap<QString, QByteArray> m_packages;
};

TEST_F(SignTest, KeygenThenSignGivesASignatureTheLibraryAccepts)
{
    const QString pkg = packageWithTrailer(QStringLiteral("p.bin"), "#!/bin/sh\n");
    const QByteArray bare = packageOf(pkg);
    const Result made = keygen(QStringLiteral("release"));
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    const std::optional<PublicKey> pub = PublicKey::load(path(QStringLiteral("release.pub")));
    ASSERT_TRUE(pub);
    EXPECT_TRUE(made.out.contains(pub->idText())) << describe(made);
    // Neither group nor others may read or write the private key; a set bit in any of the four
    // makes the masked value nonzero.
    EXPECT_FALSE(QFile::permissions(path(QStringLiteral("release.key"))) &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    const Result r = sign(pkg, QStringLiteral("release.key"));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains(pub->idText())) << describe(r);

    const QByteArray file = readFile(pkg);
    // The package before the trailer is untouched, and still verifies as it is.
    EXPECT_EQ(file.left(bare.size()), bare);
    // The offset still holds after signing because the bytes before it were just found unchanged.
    const std::optional<PackageTrailer> trailer = trailerOf(file, bare.size());
    ASSERT_TRUE(trailer);
    ASSERT_TRUE(trailer->signature);
    EXPECT_EQ(trailer->signature->keyId, pub->id());
    // Recomputed from the signed file, so the stored digest must hold with the signature present.
    EXPECT_EQ(trailer->digest, PackageDigest::of(file.constData(), bare.size(), *trailer));
    EXPECT_TRUE(pub->verify(trailer->digest, trailer->signature->bytes));
    EXPECT_EQ(trailer->links.size(), 1);
    const Result verified = runPack({QStringLiteral("verify"), pkg});
    EXPECT_EQ(verified.exitCode, 0) << describe(verified);
}

// The signature vouches for one digest only: moved onto another package, it fails.
TEST_F(SignTest, ASignatureMovedToAnotherPackageIsRefused)
{
    // The two scripts differ in one letter, which is enough to give the packages different
    // digests.
    const QString a = packageWithTrailer(QStringLiteral("a.bin"), "echo a\n");
    const QString b = packageWithTrailer(QStringLiteral("b.bin"), "echo b\n");
    ASSERT_EQ(keygen(QStringLiteral("k")).exitCode, 0);
    ASSERT_EQ(sign(a, QStringLiteral("k.key")).exitCode, 0);
    const std::optional<PackageTrailer> signedA = trailerOf(readFile(a), packageOf(a).size());
    const std::optional<PackageTrailer> unsignedB = trailerOf(readFile(b), packageOf(b).size());
    // Guards the dereferences below, and makes sure that a really was signed and b has a readable
    // trailer.
    ASSERT_TRUE(signedA && unsignedB && signedA->signature);
    const std::optional<PublicKey> pub = PublicKey::load(path(QStringLiteral("k.pub")));
    ASSERT_TRUE(pub);
    EXPECT_NE(unsignedB->digest, signedA->digest);
    // The key is the right one and the signature is genuine, so the digest is the one thing that
    // can make this fail.
    EXPECT_FALSE(pub->verify(unsignedB->digest, signedA->signature->bytes));
}

TEST_F(SignTest, SigningAgainReplacesTheSignatureAndKeepsAnInstallerImage)
{
    const QString pkg = packageWithTrailer(QStringLiteral("p.bin"), "echo hi\n");
    const QByteArray image("an installer image, no marker in it\n");
    const QByteArray packed = readFile(pkg);
    // Puts the image in front of the package. The entry in m_packages still holds the package
    // alone, so its size stays right and the image's length is passed to trailerOf as the offset.
    ASSERT_TRUE(writeFile(pkg, image + packed));
    ASSERT_TRUE(QFile::setPermissions(pkg, QFile::permissions(pkg) | QFile::ExeOwner));
    ASSERT_EQ(keygen(QStringLiteral("one")).exitCode, 0);
    ASSERT_EQ(keygen(QStringLiteral("two")).exitCode, 0);
    // Signs with the first key, so that the second signing has a signature to replace.
    ASSERT_EQ(sign(pkg, QStringLiteral("one.key")).exitCode, 0);
    const Result r = sign(pkg, QStringLiteral("two.key"));
    ASSERT_EQ(r.exitCode, 0) << describe(r);

    const QByteArray file = readFile(pkg);
    EXPECT_TRUE(file.startsWith(image));
    EXPECT_TRUE(QFile::permissions(pkg) & QFile::ExeOwner);
    const qint64 size = packageOf(pkg).size();
    const std::optional<PackageTrailer> trailer = trailerOf(file, size, image.size());
    ASSERT_TRUE(trailer && trailer->signature);
    const std::optional<PublicKey> two = PublicKey::load(path(QStringLiteral("two.pub")));
    ASSERT_TRUE(two);
    EXPECT_EQ(trailer->signature->keyId, two->id());
    EXPECT_TRUE(two->verify(trailer->digest, trailer->signature->bytes));
    // One signature section, never one per signing.
    EXPECT_EQ(file.size(), image.size() + size + trailer->serialize().size());
}

TEST_F(SignTest, RefusalsLeaveThePackageAsItWas)
{
    createPackage(QStringLiteral("bare.bin"), "echo x\n");
    const QString changed = packageWithTrailer(QStringLiteral("changed.bin"), "echo x\n");
    // The size without the trailer, so that index size - 1 falls in the block and the trailer
    // stays readable. The refusal is then about the digest, not about damage.
    const qint64 size = packageOf(changed).size();
    QByteArray bytes = readFile(changed);
    bytes[size - 1] = char(bytes[size - 1] ^ 0x01); // the block's last byte
    ASSERT_TRUE(writeFile(changed, bytes));
    const QString damaged = packageWithTrailer(QStringLiteral("damaged.bin"), "echo x\n");
    // Bytes behind the trailer keep it from being read as one, although the block and the
    // trailer's own bytes are unchanged.
    ASSERT_TRUE(writeFile(damaged, readFile(damaged) + "junk"));
    ASSERT_EQ(keygen(QStringLiteral("k")).exitCode, 0);
    struct Case
    {
        const char *name;
        QString package;
        QString key;
        int exitCode;
        QString says;
    };
    // The last two rows pair a bad key with the damaged package and still expect a message about
    // the key, so the key has to be reported ahead of the trailer.
    const std::vector<Case> cases = {
        {"no trailer", path(QStringLiteral("bare.bin")), QStringLiteral("k.key"), 2,
         QStringLiteral("has no trailer")},
        {"changed after it was made", changed, QStringLiteral("k.key"), 2,
         QStringLiteral("digest does not match")},
        {"damaged trailer", damaged, QStringLiteral("k.key"), 2, QStringLiteral("damaged trailer")},
        {"public key given", damaged, QStringLiteral("k.pub"), 2, QStringLiteral("public")},
        {"missing key", damaged, QStringLiteral("none.key"), 2, QStringLiteral("none.key")},
    };
    // The bytes are read again for each case, since three of them use the same file.
    for (const Case &c : cases) {
        const QByteArray before = readFile(c.package);
        const Result r = sign(c.package, c.key);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << describe(r);
        EXPECT_TRUE(r.err.contains(c.says)) << c.name << describe(r);
        EXPECT_EQ(readFile(c.package), before) << c.name;
    }
    // Leaving out --key altogether is a wrong command line and gives 1, unlike the 2 for a key or
    // package that is refused.
    const Result noKey = runPack({QStringLiteral("sign"), changed});
    EXPECT_EQ(noKey.exitCode, 1) << describe(noKey);
}

TEST_F(SignTest, KeygenNeverReplacesAKey)
{
    ASSERT_EQ(keygen(QStringLiteral("k")).exitCode, 0);
    const QByteArray key = readFile(path(QStringLiteral("k.key")));
    // With the public half gone, the .key file alone has to cause the refusal. The checks below
    // then show that the key kept its bytes and that no new .pub appeared beside it.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("k.pub"))));
    const Result r = keygen(QStringLiteral("k"));
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("already exists"))) << describe(r);
    EXPECT_EQ(readFile(path(QStringLiteral("k.key"))), key);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("k.pub"))));
}

} // namespace
