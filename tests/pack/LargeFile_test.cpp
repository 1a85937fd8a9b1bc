// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A 100 MB file through create, verify and extract: streaming, with every byte intact.
#include "PackTestSupport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace PackTest;

namespace {

/// Writes size bytes of xorshift noise, a mebibyte at a time: real blocks, no holes.
QByteArray writeNoise(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    // The hash takes the same buffers that go to the file, so the expected value comes from memory
    // and not from reading the disk back.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<quint64> chunk((1 << 20) / sizeof(quint64));
    // Xorshift needs a nonzero start, because zero would stay zero through every step. The fixed
    // value gives the same bytes on each run.
    quint64 x = 0x9E3779B97F4A7C15ULL;
    for (qint64 done = 0; done < size;) {
        for (quint64 &word : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        // The last piece is cut to what is left: 100012345 bytes make 95 full chunks (99614720
        // bytes) and a final write of 397625.
        const qint64 n = qMin<qint64>(size - done, qint64(chunk.size() * sizeof(quint64)));
        const char *bytes = reinterpret_cast<const char *>(chunk.data());
        if (file.write(bytes, n) != n)
            return QByteArray();
        hash.addData(QByteArrayView(bytes, n));
        done += n;
    }
    return hash.result();
}

// Reads through the device in pieces, so the file is not held in memory whole. A file that cannot
// be opened gives an empty array, which cannot equal the 32-byte hash expected.
QByteArray hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

TEST(LargeFileTest, HundredMegabytesRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(src));
    const qint64 size = 100LL * 1000 * 1000 + 12345; // not a multiple of any chunk
    const QString big = src + QStringLiteral("/big.dat");
    const QByteArray expected = writeNoise(big, size);
    ASSERT_FALSE(expected.isEmpty());
    // Set after the last write, which would otherwise move the modification time. The 123
    // milliseconds show whether fractions of a second survive the round trip.
    ASSERT_TRUE(setTimes(big, utc(2010, 5, 6, 7, 8, 9, 123), utc(2090, 1, 1, 0, 0, 0)));
    ASSERT_TRUE(TestSupport::writeFile(src + QStringLiteral("/run.sh"), "#!/bin/sh\n"));

    const QString pkg = dir.filePath(QStringLiteral("data.bin"));
    Result r = runPack({QStringLiteral("create"), QStringLiteral("--mode"), QStringLiteral("temp"),
                        QStringLiteral("--exec"), QStringLiteral("run.sh"), QStringLiteral("-o"),
                        pkg, src});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_GT(QFileInfo(pkg).size(), size) << "noise does not compress";

    r = runPack({QStringLiteral("verify"), pkg});
    ASSERT_EQ(r.exitCode, 0) << describe(r);

    const QString out = dir.filePath(QStringLiteral("out"));
    r = runPack({QStringLiteral("extract"), pkg, out});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Size, time and hash are checked separately, so a failure tells a cut file from a changed
    // one.
    const QFileInfo extracted(out + QStringLiteral("/big.dat"));
    EXPECT_EQ(extracted.size(), size);
    EXPECT_EQ(extracted.lastModified().toUTC(), utc(2010, 5, 6, 7, 8, 9, 123));
    EXPECT_EQ(hashOf(extracted.filePath()), expected);
}

} // namespace
