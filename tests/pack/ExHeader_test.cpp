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
