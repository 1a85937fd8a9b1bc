// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The byte-sum checksum over streams and memory, and the file trailer that carries it.
#include "FileCheckSumHelper.h"
#include "StreamFormat.h"
#include "TestSupport.h"
#include "ZoError.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

using TestSupport::LogCapture;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Slow reference that the expected values are checked against. The cast matters where char is
// signed: without it a 0xFF byte would add -1 instead of 255.
quint64 referenceSum(const QByteArray &bytes)
{
    quint64 sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum;
}

// Builds the 8-byte trailer by hand, most significant byte first. For 294 (0x126) the shift of 8
// puts 0x01 at index 6 and the shift of 0 puts 0x26 at index 7; the rest stay zero.
QByteArray bigEndian(quint64 value)
{
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(value >> (56 - 8 * i));
    return bytes;
}

class FileCheckSumHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths in
        // a directory that was not created.
        ASSERT_TRUE(m_tmp.isValid());
        // err is static and outlives a test, so a code left by an earlier one would otherwise leak
        // into the next.
        FileCheckSumHelper::err = ZoOk;
    }
    QString path(const char *name) const
    {
        return m_tmp.path() + QLatin1Char('/') + QString::fromUtf8(name);
    }
    // Removes the directory with its contents when the fixture is destroyed, which is after the
    // locals of the test body are gone.
    QTemporaryDir m_tmp;
};

TEST_F(FileCheckSumHelperTest, BytesAreSummedAsUnsignedValues)
{
    const QByteArray random = TestSupport::randomBytes(3 * 1024 * 1024 + 77, 3);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        quint64 expected;
    };
    // "abc" is 97 + 98 + 99 = 294. The odd-tail case starts 3 bytes in and is 15625 * 64 + 3 bytes
    // long, so neither its start nor its length is a multiple of 64.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), 0},
        {"abc", QByteArray("abc"), 294},
        {"FF FF", QByteArray("\xFF\xFF"), 510},
        {"one block of 0xFF lanes", QByteArray(1 << 20, '\xFF'), quint64(255) << 20},
        {"unaligned odd tail", random.mid(3, 1000003), referenceSum(random.mid(3, 1000003))},
        {"several blocks", random, referenceSum(random)},
    };
    // Every start and length around the 64-byte steps: the head, the steps and the tail
    // must each count every byte once.
    for (int start = 0; start < 17; ++start) {
        for (int length = 0; length < 200; ++length) {
            // ASSERT rather than EXPECT stops at the first mismatch instead of reporting up to
            // 3400 combinations.
            ASSERT_EQ(FileCheckSumHelper::sum_bytes(random.constData() + start, length),
                      referenceSum(random.mid(start, length)))
                << "start " << start << ", length " << length;
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileCheckSumHelper::sum_bytes(c.bytes.constData(), c.bytes.size()), c.expected);

        QBuffer buffer;
        // The extra bytes make reading too far visible: they would change the sum or leave the
        // position beyond the requested length.
        buffer.setData(c.bytes + "trailing");
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QDataStream stream(&buffer);
        StreamFormat::apply(stream);
        // A non-zero start value shows that countCheckSum overwrites the output and does not add
        // to it, also for zero length.
        quint64 sum = 12345;
        EXPECT_TRUE(FileCheckSumHelper::countCheckSum(stream, c.bytes.size(), sum));
        EXPECT_EQ(sum, c.expected);
        EXPECT_EQ(buffer.pos(), c.bytes.size());
    }
}

TEST_F(FileCheckSumHelperTest, CountCheckSumFailsOnAShortSourceAndIgnoresNegativeLengths)
{
    const QString file = path("data.bin");
    ASSERT_TRUE(writeFile(file, TestSupport::randomBytes(5000, 3)));
    QFile source(file);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QDataStream fileStream(&source);

    quint64 sum = 1;
    // A negative length counts as success with sum 0 and reads nothing. The position must still be
    // 0 here, because the next call relies on having exactly 5000 bytes left, one short of 5001.
    EXPECT_TRUE(FileCheckSumHelper::countCheckSum(fileStream, -4, sum));
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(source.pos(), 0);

    LogCapture capture;
    EXPECT_FALSE(FileCheckSumHelper::countCheckSum(fileStream, 5001, sum));
    EXPECT_EQ(FileCheckSumHelper::err, ZoShortRead);
    EXPECT_EQ(capture.warnings(),
              QStringList{QStringLiteral("[FileCheckSumHelper::countCheckSum] Failed to read data "
                                         "from the file \"") +
                          file + QStringLiteral("\" ")});

    // A QBuffer has no file name, so the same failure is logged with empty quotes.
    QBuffer buffer;
    buffer.setData("abc");
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QDataStream memory(&buffer);
    // Drops the warning of the file case, since the list is compared as a whole.
    capture.clear();
    EXPECT_FALSE(FileCheckSumHelper::countCheckSum(memory, 4, sum));
    EXPECT_EQ(capture.warnings(),
              QStringList{QStringLiteral(
                  "[FileCheckSumHelper::countCheckSum] Failed to read data from the file \"\" ")});
}

TEST_F(FileCheckSumHelperTest, TrailerIsAppendedAndVerified)
{
    // addCheckSum creates a file that does not exist; its empty body sums to 0, hence eight zero
    // bytes.
    const QString missing = path("missing.bin");
    EXPECT_TRUE(FileCheckSumHelper::addCheckSum(missing));
    EXPECT_EQ(readFile(missing), QByteArray(8, '\0'));

    const QString abc = path("abc.bin");
    ASSERT_TRUE(writeFile(abc, "abc"));
    EXPECT_TRUE(FileCheckSumHelper::addCheckSum(abc));
    EXPECT_EQ(readFile(abc), QByteArray("abc") + bigEndian(294));
    EXPECT_TRUE(FileCheckSumHelper::checkCheckSum(abc));

    const QByteArray body = TestSupport::randomBytes(10000, 3);
    const QString file = path("body.bin");
    ASSERT_TRUE(writeFile(file, body));
    ASSERT_TRUE(FileCheckSumHelper::addCheckSum(file));
    EXPECT_TRUE(FileCheckSumHelper::checkCheckSum(file));

    // The sum ignores order, so a swap goes unnoticed.
    QByteArray swapped = readFile(file);
    // Both indices lie below 10000, where the trailer begins, so the stored sum is untouched.
    std::swap(swapped[10], swapped[9000]);
    ASSERT_TRUE(writeFile(file, swapped));
    EXPECT_TRUE(FileCheckSumHelper::checkCheckSum(file));
}

TEST_F(FileCheckSumHelperTest, CheckCheckSumRefusals)
{
    const QByteArray body = TestSupport::randomBytes(10000, 3);
    QByteArray changed = body + bigEndian(referenceSum(body));
    // Raises the sum by exactly 1, which the expected message counts on. That holds as long as
    // this byte is not 0xFF: it would wrap to 0 and lower the sum by 255.
    changed[4321] = static_cast<char>(changed[4321] + 1);

    struct Case
    {
        const char *name;
        QByteArray content;
        bool ok;
        QString message;
    };
    // Nine bytes, one of body plus the trailer, is the smallest size accepted; a lone trailer of 0
    // is refused although an empty body sums to 0. The high-bit case agrees with the sum in its
    // low byte, so it needs a comparison of all 64 bits, and its trailer is logged as unsigned
    // 9223372036854776063.
    const std::vector<Case> cases = {
        {"8 bytes: too small", bigEndian(0), false,
         QStringLiteral("[FileCheckSumHelper::checkCheckSum] The file is too small ")},
        {"empty: too small", QByteArray(), false,
         QStringLiteral("[FileCheckSumHelper::checkCheckSum] The file is too small ")},
        {"9 bytes, matching", QByteArray("\x05") + bigEndian(5), true, QString()},
        {"9 bytes, trailer off by one", QByteArray("\x05") + bigEndian(6), false,
         QStringLiteral("[FileCheckSumHelper::checkCheckSum] Checksum is not match: 5 6 ")},
        {"high bit of the trailer", QByteArray("\xFF") + bigEndian(0x80000000000000FFull), false,
         QStringLiteral("[FileCheckSumHelper::checkCheckSum] Checksum is not match: 255 %1 ")
             .arg(0x80000000000000FFull)},
        {"one body byte changed", changed, false,
         QStringLiteral("[FileCheckSumHelper::checkCheckSum] Checksum is not match: %1 %2 ")
             .arg(referenceSum(body) + 1)
             .arg(referenceSum(body))},
    };
    const QString file = path("checked.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(file, c.content));
        // Reset per case, or the ZoOk expected from the matching file could be spoiled by the
        // refusals before it.
        FileCheckSumHelper::err = ZoOk;
        LogCapture capture;
        EXPECT_EQ(FileCheckSumHelper::checkCheckSum(file), c.ok);
        EXPECT_EQ(FileCheckSumHelper::err, c.ok ? ZoOk : ZoChecksum);
        EXPECT_EQ(capture.warnings(), c.ok ? QStringList() : QStringList{c.message});
    }
}

TEST_F(FileCheckSumHelperTest, FilesThatCannotBeOpened)
{
    // A directory makes the open fail even for root, whom file permissions would not stop. A
    // missing file would not do for addCheckSum, which creates it.
    const QString folder = path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    LogCapture capture;
    EXPECT_FALSE(FileCheckSumHelper::addCheckSum(folder));
    EXPECT_EQ(FileCheckSumHelper::err, ZoOpenFailed);
    EXPECT_FALSE(FileCheckSumHelper::checkCheckSum(path("missing.bin")));
    EXPECT_EQ(FileCheckSumHelper::err, ZoOpenFailed);
    EXPECT_EQ(capture.warnings(),
              (QStringList{QStringLiteral("[FileCheckSumHelper::addCheckSum] Failed to open the "
                                          "file \"") +
                               folder + QStringLiteral("\" "),
                           QStringLiteral("[FileCheckSumHelper::checkCheckSum] Failed to open the "
                                          "file \"") +
                               path("missing.bin") + QStringLiteral("\" ")}));
}

TEST_F(FileCheckSumHelperTest, TrailerThatDoesNotFitOnTheDiskIsReported)
{
    const QString mountPoint = path("small");
    ASSERT_TRUE(QDir().mkdir(mountPoint));
    const QByteArray mountPath = QFile::encodeName(mountPoint);
    // Without the right to mount, the test is skipped, not failed.
    if (::mount("kiplo-small", mountPath.constData(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";
    // Declared once the mount has succeeded, so the destructor undoes it on every way out,
    // including a failed ASSERT. It runs before m_tmp removes the directory, and MNT_DETACH
    // detaches the mount even if it is still busy.
    struct Unmount
    {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{mountPath};

    const QString file = mountPoint + QStringLiteral("/full.bin");
    // 4096 bytes fill the 4k file system completely, so the body fits and the 8 trailer bytes do
    // not.
    const QByteArray body = TestSupport::randomBytes(4096, 3);
    ASSERT_TRUE(writeFile(file, body));
    LogCapture capture;
    EXPECT_FALSE(FileCheckSumHelper::addCheckSum(file));
    EXPECT_EQ(FileCheckSumHelper::err, ZoShortWrite);
    EXPECT_EQ(capture.warnings(),
              QStringList{QStringLiteral("[FileCheckSumHelper::addCheckSum] Failed to write the "
                                         "checksum to the file \"") +
                          file + QStringLiteral("\" ")});
    // The failed append must leave the body as it was, with no part of a trailer behind it.
    EXPECT_EQ(readFile(file), body);
}

} // namespace
