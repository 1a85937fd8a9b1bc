// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Truncated, corrupt and hostile packages: clear refusals, no crash, nothing written outside.
#include "DeflateCraft.h"
#include "PackTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace PackTest;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

/// A sound package: folder root holding run.sh (2 bytes) and sub/a.txt (3 bytes).
QByteArray goodPayload()
{
    PayloadWriter w;
    w.node(false, false, false, true, true, QStringLiteral("pkg"));
    w.node(true, false, true, false, false, QStringLiteral("run.sh"), 2);
    w.node(true, true, false, true, true, QStringLiteral("sub"));
    w.node(true, false, false, false, false, QStringLiteral("a.txt"), 3);
    w.raw("hiabc");
    return w.bytes();
}

QByteArray withPayload(const QByteArray &payload, const ExHeader &header = tempHeader("run.sh"))
{
    return packageAround(header, qCompress(payload));
}

QByteArray flipped(QByteArray bytes, qint64 at)
{
    bytes[at] = char(bytes[at] ^ 0x40);
    return bytes;
}

/// Replaces the header's two numbers, which close it.
QByteArray withNumbers(const QByteArray &package, qint64 length, qint64 sum)
{
    const qint64 headerSize = headerBytes(tempHeader(QStringLiteral("run.sh"))).size();
    QByteArray numbers;
    QDataStream out(&numbers, QIODevice::WriteOnly);
    StreamFormat::apply(out);
    out << length << sum;
    return package.left(headerSize - 16) + numbers + package.mid(headerSize);
}

QByteArray deepPayload(int depth)
{
    PayloadWriter w;
    for (int i = 0; i < depth; ++i)
        w.node(i > 0, false, false, i + 1 < depth, true, QStringLiteral("d"));
    return w.bytes();
}

struct Case
{
    const char *name;
    QByteArray package;
    const char *verifyMessage;
};

std::vector<Case> cases()
{
    const QByteArray good = withPayload(goodPayload());
    const qint64 headerSize = headerBytes(tempHeader(QStringLiteral("run.sh"))).size();
    const QByteArray block = qCompress(goodPayload());
    std::vector<Case> list = {
        {"empty file", QByteArray(), "no package marker found"},
        {"cut inside the marker", good.left(2), "no package marker found"},
        {"cut inside the header", good.left(10), "the header is cut short"},
        {"cut inside the numbers", good.left(headerSize - 3), "the header is cut short"},
        {"cut inside the block", good.left(headerSize + 7), "the package is cut short"},
        {"last byte missing", good.left(good.size() - 1), "the package is cut short"},
        {"flipped byte in the block", flipped(good, headerSize + 12), "checksum mismatch"},
        {"flipped byte with a matching checksum",
         packageAround(tempHeader(QStringLiteral("run.sh")), flipped(block, 12)), nullptr},
        {"huge data length", withNumbers(good, Q_INT64_C(0x7fffffffffffffff), 0),
         "the package is cut short"},
        {"negative data length", withNumbers(good, -5, 0), "negative block length"},
        {"huge string length",
         headerBytes(tempHeader("run.sh")).left(4) + QByteArray::fromHex("fffffff0") +
             QByteArray(64, 'x'),
         "the header is cut short"},
        {"odd string length",
         headerBytes(tempHeader("run.sh")).left(4) + QByteArray::fromHex("00000003") +
             QByteArray(64, 'x'),
         "damaged string"},
        {"block announces more than it holds",
         packageAround(tempHeader("run.sh"), QByteArray::fromHex("00010000") + block.mid(4)),
         "announces 65536 bytes of payload"},
        {"block announces less than it holds",
         packageAround(tempHeader("run.sh"), QByteArray::fromHex("00000010") + block.mid(4)),
         "hold more than the 16 bytes"},
        {"bytes after the zlib stream", packageAround(tempHeader("run.sh"), block + "tail"),
         "bytes after its zlib stream"},
        {"bytes after the last file", withPayload(goodPayload() + "more"),
         "more bytes after its last file"},
        {"file bytes missing", withPayload(goodPayload().chopped(2)), "the payload is cut short"},
    };
    {
        PayloadWriter w;
        w.node(false, false, false, true, true, QStringLiteral("pkg"));
        w.node(true, false, true, false, false, QStringLiteral("run.sh"), 2);
        w.node(true, true, false, true, true, QStringLiteral(".."));
        w.node(true, false, false, false, false, QStringLiteral("evil.txt"), 3);
        w.raw("hievil");
        list.push_back({"folder named ..", withPayload(w.bytes()), "is not a plain name"});
    }
    for (const QString &name : {QStringLiteral(".."), QStringLiteral("../evil.txt"),
                                QStringLiteral("/tmp/evil.txt"), QString()}) {
        PayloadWriter w;
        w.node(false, false, false, true, true, QStringLiteral("pkg"));
        w.node(true, false, true, false, false, QStringLiteral("run.sh"), 2);
        w.node(true, true, false, false, false, name, 4);
        w.raw("hievil");
        list.push_back({"file with a name that leaves its folder", withPayload(w.bytes()),
                        "is not a plain name"});
    }
    {
        PayloadWriter w;
        w.node(false, false, true, false, false, QStringLiteral("run.sh"), 2);
        w.node(false, true, false, false, false, QStringLiteral("beside.txt"), 3);
        w.raw("hiabc");
        list.push_back({"root with a sibling", withPayload(w.bytes()), "root has siblings"});
    }
    {
        PayloadWriter w;
        w.node(false, false, false, true, true, QStringLiteral("pkg"));
        w.node(true, false, true, false, false, QStringLiteral("run.sh"), 2);
        w.node(true, true, false, false, false, QStringLiteral("RUN.sh"), 2);
        w.raw("hihi");
        list.push_back({"names equal but for case", withPayload(w.bytes()), "twice"});
    }
    {
        PayloadWriter w;
        w.node(false, false, false, true, true, QStringLiteral("pkg"));
        w.node(true, false, false, false, false, QStringLiteral("run.sh"), Q_INT64_C(3) << 30);
        w.raw("hi");
        list.push_back({"file larger than its bytes", withPayload(w.bytes()), "cut short"});
    }
    {
        PayloadWriter w;
        w.node(false, false, false, true, true, QStringLiteral("pkg"));
        w.node(true, false, false, false, false, QStringLiteral("run.sh"), -2);
        list.push_back({"negative file size", withPayload(w.bytes()), "negative size"});
    }
    list.push_back({"nesting 200000 deep", withPayload(deepPayload(200000)), "longer than 4095"});
    list.push_back({"tree section cut short", withPayload(goodPayload().left(40)),
                    "ends inside its tree section"});
    list.push_back({"auto-executable file missing from the tree",
                    withPayload(goodPayload(), tempHeader(QStringLiteral("sub"))),
                    "\"sub\" is not a file in the tree"});
    list.push_back({"temp mode without auto-executable file",
                    withPayload(goodPayload(), tempHeader(QString())),
                    "needs an auto-executable file"});
    ExHeader other = tempHeader(QStringLiteral("run.sh"));
    other.targetDirPath = QStringLiteral("$Temp");
    list.push_back({"unknown destination kind", withPayload(goodPayload(), other),
                    "neither \"$install\" nor \"$temp\""});
    ExHeader install;
    install.targetDirPath = QStringLiteral("$install");
    install.versionName = QStringLiteral("X");
    install.versionNumber = QStringLiteral("12a");
    install.configFileRelativePath = QStringLiteral("c.xml");
    list.push_back({"version number not decimal", withPayload(goodPayload(), install),
                    "is not a decimal number"});
    return list;
}

TEST(HostilePackageTest, SoundPackageOfTheseTestsPasses)
{
    QTemporaryDir dir;
    const QString pkg = dir.filePath(QStringLiteral("p.bin"));
    ASSERT_TRUE(writeFile(pkg, QByteArray("leading junk") + withPayload(goodPayload())));
    Result r = runPack({QStringLiteral("verify"), pkg});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    r = runPack({QStringLiteral("extract"), pkg, dir.filePath(QStringLiteral("out"))});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("out/sub/a.txt"))), QByteArray("abc"));
}

TEST(HostilePackageTest, VerifyHoldsStreamsToZlibsRules)
{
    // A block whose literal code leaves half its space unused: the installer's
    // faster inflate decodes it (its Adler-32 matches), zlib calls it invalid,
    // and verify answers as zlib does.
    const QByteArray payload = goodPayload();
    QByteArray block(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), block.data());
    block += DeflateCraft::incompleteCodeStream(payload);
    QTemporaryDir dir;
    const QString pkg = dir.filePath(QStringLiteral("p.bin"));
    ASSERT_TRUE(writeFile(pkg, packageAround(tempHeader(QStringLiteral("run.sh")), block)));
    const Result r = runPack({QStringLiteral("verify"), pkg});
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("the compressed data are damaged"))) << describe(r);
}

TEST(HostilePackageTest, RefusedWithoutCrashOrWritesOutside)
{
    for (const Case &c : cases()) {
        QTemporaryDir dir;
        const QString pkg = dir.filePath(QStringLiteral("p.bin"));
        const QString sandbox = dir.filePath(QStringLiteral("sandbox"));
        ASSERT_TRUE(QDir().mkpath(sandbox));
        ASSERT_TRUE(writeFile(pkg, c.package));

        const Result verified = runPack({QStringLiteral("verify"), pkg}, 60000);
        EXPECT_TRUE(verified.finished) << c.name;
        EXPECT_EQ(verified.exitCode, 2) << c.name << "\n" << describe(verified);
        if (c.verifyMessage) {
            EXPECT_TRUE(verified.err.contains(QString::fromUtf8(c.verifyMessage)))
                << c.name << "\n"
                << describe(verified);
        }

        // list checks less than verify (no checksum, no header rules) but never crashes.
        const Result listed = runPack({QStringLiteral("list"), pkg}, 60000);
        EXPECT_TRUE(listed.finished) << c.name << "\n" << describe(listed);
        EXPECT_TRUE(listed.exitCode == 0 || listed.exitCode == 2) << c.name;

        const QString target = sandbox + QStringLiteral("/target/inner");
        const Result extracted = runPack({QStringLiteral("extract"), pkg, target}, 60000);
        EXPECT_TRUE(extracted.finished) << c.name;
        EXPECT_EQ(extracted.exitCode, 2) << c.name << "\n" << describe(extracted);
        EXPECT_EQ(entriesBelow(sandbox), QStringList()) << c.name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("p.bin"), QStringLiteral("sandbox")}))
            << c.name;
    }
}

} // namespace
