// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The link times section: its bytes, a null time, and a body that does not fit the links.
#include "PackageTrailer.h"
#include "TrailerLinkTimes.h"

#include <gtest/gtest.h>

namespace {

// Checks how the times of a trailer's links are stored in a section of their own and read back.
// Records belong to links by position, so write() is given one pair of times for each entry of
// t.links, in the same order. read() returns them only if the body holds exactly that many
// records; otherwise it returns an empty list, the same as for a trailer without the section.
PackageTrailer twoLinks()
{
    PackageTrailer t;
    t.modes = {0755};
    t.links = {{"a", "x"}, {"b", "y"}};
    t.digest = QByteArray(PackageTrailer::digestSize, '\x33');
    return t;
}

TEST(TrailerLinkTimes, TimesSurviveSerializeAndParseToTheMillisecond)
{
    PackageTrailer t = twoLinks();
    // Both times have odd milliseconds, so rounding to whole seconds would be noticed.
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QDateTime accessed = QDateTime::fromMSecsSinceEpoch(1700000001999, Qt::UTC);
    TrailerLinkTimes::write(t, {{modified, accessed}, {QDateTime(), modified}});
    // A 32-bit count, then the modified and accessed time of each link as 64-bit big-endian
    // milliseconds since 1970: 4 + 2 * 16 = 36 bytes. A null time is stored as the smallest signed
    // 64-bit value.
    EXPECT_EQ(t.sectionBody(TrailerLinkTimes::sectionType),
              QByteArray::fromHex("00000002"
                                  "0000018BCFE5687B"
                                  "0000018BCFE56FCF"
                                  "8000000000000000"
                                  "0000018BCFE5687B"));
    const QByteArray bytes = t.serialize();
    const std::optional<PackageTrailer> back =
        PackageTrailer::parse(bytes.constData(), bytes.size());
    ASSERT_TRUE(back.has_value());
    const QList<TrailerLinkTimes::Times> times = TrailerLinkTimes::read(*back);
    ASSERT_EQ(times.size(), 2);
    EXPECT_EQ(times.at(0).modified, modified);
    EXPECT_EQ(times.at(0).accessed, accessed);
    // The null time comes back as an invalid QDateTime and not as some date far in the past.
    EXPECT_FALSE(times.at(1).modified.isValid());
    EXPECT_EQ(times.at(1).accessed, modified);
}

// Times that do not fit the links are worth nothing: the links are made without them.
TEST(TrailerLinkTimes, ABodyThatDoesNotHoldOneRecordALinkCountsAsNone)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    struct Row
    {
        const char *name;
        int links;
        // The length alone matters: "x" takes one byte off the end.
        QByteArray cut; ///< bytes taken off the body's end
    };
    const std::vector<Row> rows = {
        {"one link more", 3, {}},
        {"one link fewer", 1, {}},
        {"a record cut", 2, "x"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PackageTrailer t = twoLinks();
        TrailerLinkTimes::write(t, {{when, when}, {when, when}});
        QByteArray body = *t.sectionBody(TrailerLinkTimes::sectionType);
        body.chop(row.cut.size());
        t.setSection(TrailerLinkTimes::sectionType, body);
        // The body keeps its two records of 36 bytes while the links change under it: three links
        // would need 52 bytes and one link 20.
        while (t.links.size() < row.links)
            t.links.append(PackageTrailer::Link{"c", "z"});
        while (t.links.size() > row.links)
            t.links.removeLast();
        EXPECT_TRUE(TrailerLinkTimes::read(t).isEmpty());
    }
    EXPECT_TRUE(TrailerLinkTimes::read(twoLinks()).isEmpty());
}

} // namespace
