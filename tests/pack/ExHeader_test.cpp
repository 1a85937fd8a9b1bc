// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The package header's bytes, its marker search, and images that must not hold the marker.
#include "ExHeader.h"
#include "StreamFormat.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// The marker is never spelt out in this file either: hex text does not hold its bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray written(const ExHeader &header)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    StreamFormat::apply(out);
    out << header;
    return bytes;
}

ExHeader knownHeader()
{
    ExHeader h;
    h.targetDirPath = QStringLiteral("$temp");
    // versionName stays null: FF FF FF FF, unlike the empty config path's 00 00 00 00.
    h.versionNumber = QStringLiteral("12");
    h.configFileRelativePath = QLatin1String("");
    h.autoExecFile = QStringLiteral("run.sh");
    h.autoExecArgs = QStringLiteral("-\u00e9");
    h.dataLength = 0x0102030405060708LL;
    h.dataCheckSum = -2;
    return h;
}

const char kKnownHeaderHex[] = "525a4f4b"                               // marker
                               "0000000a 0024 0074 0065 006d 0070"      // "$temp"
                               "ffffffff"                               // null name
                               "00000004 0031 0032"                     // "12"
                               "00000000"                               // ""
                               "0000000c 0072 0075 006e 002e 0073 0068" // "run.sh"
                               "00000004 002d 00e9"                     // "-é"
                               "0102030405060708"                       // dataLength
                               "fffffffffffffffe";                      // dataCheckSum

TEST(ExHeaderTest, DefaultHeaderHoldsMarkerAndNullStrings)
{
    const ExHeader h;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(h.marker), 4), hex("525a4f4b"));
    EXPECT_EQ(ExHeader::markerBytes(), hex("525a4f4b"));
    EXPECT_TRUE(h.targetDirPath.isNull());
    EXPECT_TRUE(h.autoExecArgs.isNull());
}

TEST(ExHeaderTest, WritesTheKnownBytes)
{
    EXPECT_EQ(written(knownHeader()).toHex(), hex(kKnownHeaderHex).toHex());
}

TEST(ExHeaderTest, ReadsBackWhatItWrote)
{
    const QByteArray bytes = hex(kKnownHeaderHex) + QByteArray("tail");
    QDataStream in(bytes);
    StreamFormat::apply(in);
    ExHeader h;
    h.marker[0] = 0;
    in >> h;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    const ExHeader expected = knownHeader();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(h.marker), 4), ExHeader::markerBytes());
    EXPECT_EQ(h.targetDirPath, expected.targetDirPath);
    EXPECT_TRUE(h.versionName.isNull());
    EXPECT_EQ(h.versionNumber, expected.versionNumber);
    EXPECT_TRUE(h.configFileRelativePath.isEmpty());
    EXPECT_FALSE(h.configFileRelativePath.isNull());
    EXPECT_EQ(h.autoExecFile, expected.autoExecFile);
    EXPECT_EQ(h.autoExecArgs, expected.autoExecArgs);
    EXPECT_EQ(h.dataLength, expected.dataLength);
    EXPECT_EQ(h.dataCheckSum, expected.dataCheckSum);
    // The reader stops right after the header: the block follows there.
    EXPECT_EQ(in.device()->pos(), hex(kKnownHeaderHex).size());
}

TEST(ExHeaderTest, CutHeaderReadsWithoutCrashAndReportsThePastEnd)
{
    const QByteArray full = hex(kKnownHeaderHex);
    for (int cut : {0, 3, 4, 10, 30, int(full.size()) - 1}) {
        QDataStream in(full.left(cut));
        StreamFormat::apply(in);
        ExHeader h;
        in >> h;
        EXPECT_EQ(in.status(), QDataStream::ReadPastEnd) << "cut at " << cut;
    }
}

struct ReadOutcome
{
    ExHeader header;
    QDataStream::Status status = QDataStream::Ok;
    qint64 end = 0;
};

ReadOutcome readWith(const QByteArray &bytes, QDataStream::ByteOrder order, bool toolkitOnly)
{
    QDataStream in(bytes);
    StreamFormat::apply(in);
    in.setByteOrder(order);
    ReadOutcome outcome;
    ExHeader &h = outcome.header;
    if (toolkitOnly) {
        for (qint8 &byte : h.marker)
            in >> byte;
        in >> h.targetDirPath >> h.versionName >> h.versionNumber >> h.configFileRelativePath >>
            h.autoExecFile >> h.autoExecArgs >> h.dataLength >> h.dataCheckSum;
    } else {
        in >> h;
    }
    outcome.status = in.status();
    outcome.end = in.device()->pos();
    return outcome;
}

// A string whose length reaches past the end is refused before anything is allocated for
// it; what the caller sees must stay what the toolkit's own reader gives, field by field.
TEST(ExHeaderTest, AStringLongerThanTheRestReadsAsTheToolkitReadsIt)
{
    const QByteArray marker = hex("525a4f4b");
    const QByteArray temp = hex("0000000a 0024 0074 0065 006d 0070");
    const QByteArray tempLittle = hex("0a000000 2400 7400 6500 6d00 7000");
    const QByteArray tail = hex("00000002 0041") + QByteArray(20, '\x01');
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QDataStream::ByteOrder order;
        QDataStream::Status status;
    };
    const std::vector<Case> cases = {
        {"first string claims 2 GiB", marker + hex("7ffffffe") + "abcd", QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"largest even length, nothing after it", marker + hex("fffffffe"), QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"two bytes more than follow", marker + hex("00000006") + "abcd", QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"exactly what follows", marker + hex("00000004") + "abcd", QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"fourth string cut, three before it whole",
         marker + temp + hex("ffffffff 00000000 00100000") + tail, QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"odd huge length", marker + hex("fffffffd") + "abcd", QDataStream::BigEndian,
         QDataStream::ReadCorruptData},
        // The toolkit reads on after a failed field: the next length is still refused.
        {"odd length, then one past the end", marker + hex("00000003 7ffffffe") + "abcd",
         QDataStream::BigEndian, QDataStream::ReadCorruptData},
        {"null strings, then the end", marker + hex("ffffffff ffffffff"), QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"length field itself cut", marker + temp + hex("0000"), QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"more than the toolkit's 2 MiB step follows, still short",
         marker + hex("00800000") + QByteArray(3 * 1024 * 1024, 'z'), QDataStream::BigEndian,
         QDataStream::ReadPastEnd},
        {"little-endian stream, second string cut", marker + tempLittle + hex("00001000") + "abcd",
         QDataStream::LittleEndian, QDataStream::ReadPastEnd},
        {"little-endian stream, whole strings",
         marker + tempLittle + hex("ffffffff") + QByteArray(4 * 4 + 16, '\0'),
         QDataStream::LittleEndian, QDataStream::Ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOutcome expected = readWith(c.bytes, c.order, true);
        const ReadOutcome got = readWith(c.bytes, c.order, false);
        // The case must show what its name says of the toolkit's reading, or it shows nothing.
        ASSERT_EQ(expected.status, c.status);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.end, expected.end);
        const ExHeader &g = got.header;
        const ExHeader &e = expected.header;
        for (const auto &[field, mine, theirs] :
             {std::tuple{"targetDirPath", g.targetDirPath, e.targetDirPath},
              std::tuple{"versionName", g.versionName, e.versionName},
              std::tuple{"versionNumber", g.versionNumber, e.versionNumber},
              std::tuple{"configFileRelativePath", g.configFileRelativePath,
                         e.configFileRelativePath},
              std::tuple{"autoExecFile", g.autoExecFile, e.autoExecFile},
              std::tuple{"autoExecArgs", g.autoExecArgs, e.autoExecArgs}}) {
            EXPECT_EQ(mine, theirs) << field;
            EXPECT_EQ(mine.isNull(), theirs.isNull()) << field;
        }
        EXPECT_EQ(g.dataLength, e.dataLength);
        EXPECT_EQ(g.dataCheckSum, e.dataCheckSum);
    }
}

TEST(ExHeaderTest, FindsTheFirstMarker)
{
    const QByteArray m = ExHeader::markerBytes();
    struct Case
    {
        const char *name;
        QByteArray data;
        qint64 expected;
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray(), -1},
        {"three bytes of it", m.left(3), -1},
        {"at the start", m + "xyz", 0},
        {"at the very end", QByteArray("abc") + m, 3},
        {"after a near miss", m.left(3) + m, 3},
        {"after a repeated first byte", m.left(1) + m, 1},
        {"first of two", QByteArray("..") + m + m, 2},
        {"last byte differs", m.left(3) + "k", -1},
        {"behind NUL bytes", QByteArray(100, '\0') + m, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExHeader::findMarker(c.data.constData(), c.data.size()), c.expected) << c.name;
    EXPECT_EQ(ExHeader::findMarker(nullptr, 10), -1);
}

// The installer takes the first marker in its own file: an image holding the four bytes in
// a row would make it read its own code as the package.
TEST(ExHeaderTest, BuiltImagesDoNotHoldTheMarker)
{
    const QString build = TestSupport::binaryDir();
    ASSERT_FALSE(build.isEmpty());
    const QStringList images = {
        QStringLiteral("/proc/self/exe"),
        build + QStringLiteral("/zolib/libzolib.a"),
        build + QStringLiteral("/tools/kiplo-pack/kiplo-pack"),
    };
    for (const QString &path : images) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray image = file.readAll();
        ASSERT_GT(image.size(), 1000) << path.toStdString();
        EXPECT_EQ(ExHeader::findMarker(image.constData(), image.size()), -1) << path.toStdString();
    }
}

} // namespace
