// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Tests of the trailer's reader and writer: round trips, hostile trailers, link paths.
#include "PackageTrailer.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace {

// These helpers build the expected bytes by hand instead of through PackageTrailer, so a mistake
// in its writer cannot hide in the expectation.
QByteArray u16(quint16 value)
{
    char bytes[2];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 2);
}

QByteArray u32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// Two bytes of type, four of length, then the body. The length counts the body alone: section(9,
// "later") has length 5 and takes 11 bytes.
QByteArray section(quint16 type, const QByteArray &body)
{
    return u16(type) + u32(quint32(body.size())) + body;
}

/// A trailer around `sections` whose length field is off by `lengthDelta`.
QByteArray trailer(const QByteArray &sections, quint16 major = 1, quint16 minor = 0,
                   qint64 lengthDelta = 0)
{
    // The 12 is the size of the head itself: four bytes of magic, two versions of two bytes and
    // four of length. The length field counts the whole trailer, head included, so a delta of 1
    // claims one byte more than there is and -1 leaves one over.
    return QByteArray("KPTR") + u16(major) + u16(minor) +
           u32(quint32(12 + sections.size() + lengthDelta)) + sections;
}

QByteArray link(const QByteArray &path, const QByteArray &target)
{
    // Path and target each follow their own four-byte length, so neither needs an end mark.
    return u32(quint32(path.size())) + path + u32(quint32(target.size())) + target;
}

// The count comes first, then two bytes for each mode: a body of 4 + 2 + 2 = 8 bytes.
const QByteArray kModes = section(1, u32(2) + u16(0755) + u16(0644));
const QByteArray kLinks = section(2, u32(1) + link("bin/tool", "../lib/tool-1.2"));
const QByteArray kNoLinks = section(2, u32(0));
const QByteArray kDigest = section(0xFFFE, QByteArray(32, '\x5a'));
// A key id of 8 bytes and a signature of 64, together 72. Its type is the highest that two bytes
// can hold, so it sorts after the digest.
const QByteArray kSignature = section(0xFFFF, QByteArray(8, '\x01') + QByteArray(64, '\x02'));

// Uses values at the edge of what is allowed: a mode with the set-user-ID bit, a mode of 0, and
// link targets that are absolute or climb out of the destination.
PackageTrailer sample()
{
    PackageTrailer t;
    t.modes = {0755, 0644, 04711, 0};
    t.links = {{"a", "/absolute/target"}, {"sub/b", "../../outside"}};
    t.digest = QByteArray(32, '\x11');
    return t;
}

std::optional<PackageTrailer> parse(const QByteArray &bytes, QString *reason = nullptr)
{
    return PackageTrailer::parse(bytes.constData(), bytes.size(), reason);
}

TEST(PackageTrailer, SerializedTrailerParsesBackToTheSameBytes)
{
    PackageTrailer signedOne = sample();
    signedOne.signature = PackageTrailer::Signature{QByteArray(8, 'k'), QByteArray(64, 's')};
    PackageTrailer withUnknown = sample();
    // The second section has an empty body, so a length of zero must survive the round trip as
    // well.
    withUnknown.unknownSections = {{3, "future"}, {0x1234, QByteArray()}};
    for (const PackageTrailer &t : {sample(), signedOne, withUnknown, PackageTrailer()}) {
        // The digest section is mandatory for the reader, and a default-made trailer does not have
        // one yet, so each sample gets a digest before it is written.
        PackageTrailer withDigest = t;
        withDigest.digest = QByteArray(32, '\x22');
        const QByteArray bytes = withDigest.serialize();
        QString reason;
        const std::optional<PackageTrailer> back = parse(bytes, &reason);
        ASSERT_TRUE(back) << reason.toStdString();
        // Equal bytes already prove that links and unknown sections match in content; the checks
        // that follow help to tell which part got lost.
        EXPECT_EQ(back->serialize(), bytes);
        EXPECT_EQ(back->modes, withDigest.modes);
        EXPECT_EQ(back->links.size(), withDigest.links.size());
        EXPECT_EQ(back->signature.has_value(), withDigest.signature.has_value());
        EXPECT_EQ(back->unknownSections.size(), withDigest.unknownSections.size());
    }
}

TEST(PackageTrailer, BytesAreBigEndianAsDocumented)
{
    PackageTrailer t;
    t.modes = {0755};
    t.links = {{"l", "t"}};
    t.digest = QByteArray(32, '\x33');
    // The sizes add up as 12 for the head, 6 + 4 + 2 = 12 for the modes, 6 + 4 + 10 = 20 for the
    // links and 6 + 32 = 38 for the digest: 82, or 0x52, the last byte of the head checked below.
    const QByteArray expected =
        trailer(section(1, u32(1) + u16(0755)) + section(2, u32(1) + link("l", "t")) +
                section(0xFFFE, QByteArray(32, '\x33')));
    EXPECT_EQ(t.serialize().toHex(), expected.toHex());
    // "KPTR", version 1.0, 82 bytes in all.
    EXPECT_EQ(t.serialize().left(12).toHex(), QByteArray("4b5054520001000000000052"));
}

TEST(PackageTrailer, HostileTrailersAreRefusedAndKnownGoodOnesTaken)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // Types must rise strictly, which rules out both a repeated section and one out of order; an
    // unknown type is accepted wherever its number fits, so type 0 comes before the modes. Counts
    // and lengths must match the bytes exactly: three modes need 6 bytes where 4 are present, and
    // a digest that announces 32 bytes has 31 left. Mode 0100755 fails because it carries a file
    // type bit besides the permissions.
    const std::vector<Case> cases = {
        {"well-formed", trailer(kModes + kLinks + kDigest), true},
        {"signed", trailer(kModes + kLinks + kDigest + kSignature), true},
        {"newer minor version", trailer(kModes + kLinks + kDigest, 1, 7), true},
        {"unknown section skipped", trailer(kModes + kLinks + section(9, "later") + kDigest), true},
        {"unknown section before the modes", trailer(section(0, "x") + kModes + kLinks + kDigest),
         true},
        {"nothing", QByteArray(), false},
        {"bad magic", "KPTX" + trailer(kModes + kLinks + kDigest).mid(4), false},
        {"other major version", trailer(kModes + kLinks + kDigest, 2), false},
        {"major version 0", trailer(kModes + kLinks + kDigest, 0), false},
        {"length past the end", trailer(kModes + kLinks + kDigest, 1, 0, 1), false},
        {"trailing garbage", trailer(kModes + kLinks + kDigest, 1, 0, -1), false},
        {"huge length", trailer(kModes + kLinks + kDigest, 1, 0, 0x7FFFFF00), false},
        {"section past the end", trailer(kModes + kLinks + kDigest.left(6) + QByteArray(31, '\0')),
         false},
        {"section length huge", trailer(kModes + kLinks + u16(0xFFFE) + u32(0xFFFFFFFF)), false},
        {"section head cut", trailer(kModes + kLinks + kDigest + u16(0xFFFF)), false},
        {"huge mode count", trailer(section(1, u32(0xFFFFFFFF)) + kLinks + kDigest), false},
        {"mode count one too many",
         trailer(section(1, u32(3) + u16(0755) + u16(0644)) + kLinks + kDigest), false},
        {"odd byte after the modes",
         trailer(section(1, u32(1) + u16(0755) + '\0') + kLinks + kDigest), false},
        {"mode beyond permission bits",
         trailer(section(1, u32(1) + u16(0100755)) + kLinks + kDigest), false},
        {"huge link count", trailer(kModes + section(2, u32(0xFFFFFFFF)) + kDigest), false},
        {"link path past its section",
         trailer(kModes + section(2, u32(1) + u32(100) + "abc" + u32(0)) + kDigest), false},
        {"bytes after the last link",
         trailer(kModes + section(2, u32(1) + link("a", "b") + "x") + kDigest), false},
        {"modes twice", trailer(kModes + kModes + kLinks + kDigest), false},
        {"digest twice", trailer(kModes + kLinks + kDigest + kDigest), false},
        {"unknown section twice",
         trailer(kModes + kLinks + section(9, "a") + section(9, "b") + kDigest), false},
        {"sections out of order", trailer(kLinks + kModes + kDigest), false},
        {"section after the digest", trailer(kModes + kDigest + kLinks), false},
        {"no modes", trailer(kLinks + kDigest), false},
        {"no links", trailer(kModes + kDigest), false},
        {"no digest", trailer(kModes + kLinks), false},
        {"short digest", trailer(kModes + kLinks + section(0xFFFE, QByteArray(31, 'd'))), false},
        {"long signature",
         trailer(kModes + kLinks + kDigest + section(0xFFFF, QByteArray(73, 's'))), false},
        {"link to ..", trailer(kModes + section(2, u32(1) + link("..", "x")) + kDigest), false},
        {"absolute link",
         trailer(kModes + section(2, u32(1) + link("/etc/cron.d/x", "y")) + kDigest), false},
        {"link naming the root", trailer(kModes + section(2, u32(1) + link(".", "y")) + kDigest),
         false},
        {"empty link target", trailer(kModes + section(2, u32(1) + link("a", "")) + kDigest),
         false},
        {"no links at all", trailer(kModes + kNoLinks + kDigest), true},
    };
    for (const Case &c : cases) {
        QString reason;
        const std::optional<PackageTrailer> t = parse(c.bytes, &reason);
        EXPECT_EQ(t.has_value(), c.accepted) << c.name << ": " << reason.toStdString();
        if (!c.accepted) {
            // Each refusal has to come with a reason.
            EXPECT_FALSE(reason.isEmpty()) << c.name;
        } else if (t) {
            // An accepted trailer must be written back byte for byte. That includes what the
            // reader has no use for, such as minor version 7 and the unknown sections with their
            // places.
            EXPECT_EQ(t->serialize(), c.bytes) << c.name;
        }
    }
}

// A reader that trusts a count or a length would read past the end of one of these.
TEST(PackageTrailer, EveryCutOfAGoodTrailerIsRefused)
{
    // Carries every kind of section, signature included, so the cuts fall inside each of them as
    // well as on the borders between them.
    PackageTrailer t = sample();
    t.unknownSections = {{5, "kept"}};
    t.signature = PackageTrailer::Signature{QByteArray(8, 'k'), QByteArray(64, 's')};
    const QByteArray bytes = t.serialize();
    // Stops one short of the full size, which is the one length that parses.
    for (qsizetype size = 0; size < bytes.size(); ++size) {
        // A copy of its own, so that a read past `size` leaves the allocation.
        const QByteArray cut = bytes.left(size);
        EXPECT_FALSE(parse(cut)) << "cut at " << size;
    }
}

// Keeping an unknown section means keeping its type and body, so that coveredSections() can
// produce it again with its head, 11 bytes for this one. The digest's own section must stay out of
// the covered bytes.
TEST(PackageTrailer, UnknownSectionIsKeptSoTheDigestStillCoversIt)
{
    const QByteArray bytes = trailer(kModes + kLinks + section(9, "later") + kDigest);
    const std::optional<PackageTrailer> t = parse(bytes);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->unknownSections.size(), 1);
    EXPECT_EQ(t->unknownSections.first().type, 9);
    EXPECT_EQ(t->unknownSections.first().body, QByteArray("later"));
    EXPECT_TRUE(t->coveredSections().contains(section(9, "later")));
    EXPECT_FALSE(t->coveredSections().contains(kDigest));
}

TEST(PackageTrailer, LinkPathsMustNameAnEntryBelowTheDestination)
{
    struct Case
    {
        const char *name;
        QByteArray path;
        bool accepted;
    };
    // The path is judged component by component: "." and ".." are refused as whole components,
    // while dots within a longer name such as "a..b" or "c." are fine. A slash at either end or
    // two in a row make an empty component, which is refused. The NUL case gives its length of 3
    // explicitly, because the array would otherwise end at "a".
    const std::vector<Case> cases = {
        {"plain name", "tool", true},
        {"nested", "bin/sub/tool", true},
        {"dots inside a name", "a..b/.hidden/c.", true},
        {"empty", "", false},
        {"absolute", "/etc/passwd", false},
        {"dot-dot", "..", false},
        {"dot-dot inside", "a/../b", false},
        {"dot-dot at the end", "a/..", false},
        {"dot", ".", false},
        {"dot component", "a/./b", false},
        {"the root, slashed", "./", false},
        {"empty component", "a//b", false},
        {"trailing slash", "a/", false},
        {"NUL", QByteArray("a\0b", 3), false},
    };
    for (const Case &c : cases) {
        QString reason;
        EXPECT_EQ(PackageTrailer::checkLinkPath(c.path, &reason), c.accepted)
            << c.name << ": " << reason.toStdString();
    }
}

TEST(PackageTrailer, LinkTargetMayPointAnywhereButTwoLinksMayNotShareAPath)
{
    // Only the path says where the link is created; the target is just text stored in it, so it
    // may be absolute or lead upwards.
    EXPECT_TRUE(PackageTrailer::checkLinks({{"a", "/etc/shadow"}, {"b", "../../../x"}}));
    QString reason;
    // The targets differ on purpose: sharing the path is enough for a refusal.
    EXPECT_FALSE(PackageTrailer::checkLinks({{"a", "x"}, {"a", "y"}}, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("twice"))) << reason.toStdString();
    // The one limit on a target seen here: a NUL byte, at which a C string would end early.
    EXPECT_FALSE(PackageTrailer::checkLinks({{"a", QByteArray("x\0y", 3)}}));
}

} // namespace
