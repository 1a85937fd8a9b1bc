// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Tests of the package digest: SHA-256 itself, and what it covers and does not.
#include "ExHeader.h"
#include "PackageDigest.h"
#include "PackageTrailer.h"
#include "StreamFormat.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

/// A small package: marker, header and a compressed block, as kiplo-pack lays them out.
QByteArray smallPackage()
{
    const QByteArray block = qCompress(QByteArray("a payload of a few bytes"));
    ExHeader header;
    header.targetDirPath = QStringLiteral("$temp");
    header.autoExecFile = QStringLiteral("run.sh");
    // Must be set before the header is written, since the header carries the length of the block
    // that follows it.
    header.dataLength = block.size();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    // The stream settings affect only what is written afterwards, so they come before the header.
    StreamFormat::apply(out);
    out << header;
    return bytes + block;
}

// Holds at least one entry of each kind the digest covers, because the cases below change
// modes[1], links[0] and unknownSections[0] in place. Digest and signature stay unset.
PackageTrailer sampleTrailer()
{
    PackageTrailer t;
    t.modes = {0755, 0644, 0700};
    t.links = {{"lib/libx.so", "libx.so.1"}};
    t.unknownSections = {{7, "a later section"}};
    return t;
}

QByteArray digestOf(const QByteArray &package, const PackageTrailer &trailer)
{
    return PackageDigest::of(package.constData(), package.size(), trailer);
}

TEST(PackageDigest, IsSha256OfThePackageThenTheCoveredSections)
{
    const QByteArray package = smallPackage();
    const PackageTrailer trailer = sampleTrailer();
    // Qt hashes the joined bytes in one go, as an independent reference. Both sides take the
    // sections from coveredSections(), so this proves the hash and the order, package first; which
    // fields are covered is tested further down.
    const QByteArray reference =
        QCryptographicHash::hash(package + trailer.coveredSections(), QCryptographicHash::Sha256);
    EXPECT_EQ(digestOf(package, trailer).toHex(), reference.toHex());
}

TEST(PackageDigest, KnownAnswerAndPiecesGiveTheSameDigest)
{
    // The well-known SHA-256 answer for "abc", fed as "a", nothing and "bc". The empty piece must
    // be accepted and must leave the digest as it was.
    PackageDigest abc;
    ASSERT_TRUE(abc.addData("a", 1));
    ASSERT_TRUE(abc.addData("", 0));
    ASSERT_TRUE(abc.addData("bc", 2));
    EXPECT_EQ(abc.result().toHex(),
              QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Taken once: a second result must not pass for the digest of something.
    EXPECT_TRUE(abc.result().isEmpty());
    // Once the result is taken, the object accepts no more data.
    EXPECT_FALSE(abc.addData("x", 1));
}

// Flips the lowest bit of one byte at a time, through header and block alike, so a range that the
// digest skipped would show up with its position.
TEST(PackageDigest, ChangesWhenAnyByteOfThePackageChanges)
{
    const QByteArray package = smallPackage();
    const PackageTrailer trailer = sampleTrailer();
    const QByteArray original = digestOf(package, trailer);
    for (qsizetype i = 0; i < package.size(); ++i) {
        QByteArray changed = package;
        changed[i] = char(changed[i] ^ 0x01);
        EXPECT_NE(digestOf(changed, trailer), original) << "byte " << i;
    }
    // A package that merely lost its last byte must not keep its digest either.
    EXPECT_NE(digestOf(package.left(package.size() - 1), trailer), original);
}

// The stored digest cannot cover itself, and a signature can be added later without changing the
// digest. The other rows each alter something that takes part in it.
TEST(PackageDigest, ChangesWhenAnyCoveredSectionChangesButNotWithTheSignature)
{
    const QByteArray package = smallPackage();
    const QByteArray original = digestOf(package, sampleTrailer());
    struct Case
    {
        const char *name;
        // Gets a fresh sample for each case, so changes do not add up.
        std::function<void(PackageTrailer &)> change;
        bool changesDigest;
    };
    const std::vector<Case> cases = {
        {"a mode", [](PackageTrailer &t) { t.modes[1] = 0666; }, true},
        {"a mode more", [](PackageTrailer &t) { t.modes.append(0644); }, true},
        {"a link target", [](PackageTrailer &t) { t.links[0].target = "/etc/passwd"; }, true},
        {"a link path", [](PackageTrailer &t) { t.links[0].path = "lib/liby.so"; }, true},
        {"a link less", [](PackageTrailer &t) { t.links.clear(); }, true},
        {"an unknown section", [](PackageTrailer &t) { t.unknownSections[0].body[0] = 'A'; }, true},
        {"an unknown section dropped", [](PackageTrailer &t) { t.unknownSections.clear(); }, true},
        {"the stored digest", [](PackageTrailer &t) { t.digest = QByteArray(32, 'x'); }, false},
        {"a signature",
         [](PackageTrailer &t) {
             t.signature = PackageTrailer::Signature{QByteArray(8, 'k'), QByteArray(64, 's')};
         },
         false},
    };
    for (const Case &c : cases) {
        PackageTrailer trailer = sampleTrailer();
        c.change(trailer);
        // Compares "did it change" with "should it change", so a digest that wrongly reacts to the
        // signature fails just like one that misses a changed mode.
        EXPECT_EQ(digestOf(package, trailer) != original, c.changesDigest) << c.name;
    }
}

} // namespace
