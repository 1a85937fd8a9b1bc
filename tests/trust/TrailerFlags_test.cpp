// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The flags section among the trailer's other sections, and through serialize and parse.
#include "PackageTrailer.h"
#include "TrailerFlags.h"

#include <gtest/gtest.h>

namespace {

PackageTrailer withUnknown(quint16 type)
{
    PackageTrailer t;
    t.modes = {0755};
    t.digest = QByteArray(PackageTrailer::digestSize, '\x33');
    t.unknownSections << PackageTrailer::Section{type, "x"};
    return t;
}

TEST(TrailerFlags, KeepModesSurvivesSerializeAndParseInTypeOrder)
{
    PackageTrailer t = withUnknown(7);
    EXPECT_EQ(TrailerFlags::read(t), 0u);
    TrailerFlags::write(t, TrailerFlags::KeepModes);
    ASSERT_EQ(t.unknownSections.size(), 2);
    EXPECT_EQ(t.unknownSections.at(0).type, TrailerFlags::sectionType);
    const QByteArray bytes = t.serialize();
    const std::optional<PackageTrailer> back =
        PackageTrailer::parse(bytes.constData(), bytes.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(TrailerFlags::read(*back), quint32(TrailerFlags::KeepModes));

    // Written again, the section is replaced, not added; 0 removes it.
    TrailerFlags::write(t, TrailerFlags::KeepModes);
    EXPECT_EQ(t.unknownSections.size(), 2);
    TrailerFlags::write(t, 0);
    ASSERT_EQ(t.unknownSections.size(), 1);
    EXPECT_EQ(t.unknownSections.at(0).type, 7);
}

TEST(TrailerFlags, BodyOfAnotherSizeCountsAsNoFlags)
{
    PackageTrailer t = withUnknown(TrailerFlags::sectionType);
    t.unknownSections[0].body = QByteArray("\x00\x00\x00\x01\x00", 5);
    EXPECT_EQ(TrailerFlags::read(t), 0u);
}

} // namespace
