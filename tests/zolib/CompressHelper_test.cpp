// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Compressed blocks against qCompress/qUncompress, hostile blocks, and every form's failures.
#include "CompressHelper.h"
#include "FSHelper.h"
#include "StreamFormat.h"
#include "TestSupport.h"
#include "ZoError.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/mman.h>
#include <sys/mount.h>

#include <zlib.h>

#ifdef __SANITIZE_ADDRESS__
// Checks CompressHelper against Qt's qCompress and qUncompress: the same bytes when packing, the
// same data or the same refusal when unpacking. A block is a 4-byte big-endian length followed by
// a zlib stream. The fixture clears the shared error codes CompressHelper::err and FSHelper::err,
// and the tests check which of the two a failure sets and which warnings it logs. BufferStream
// supplies streams in memory, and LargestAllocation watches, in builds with the address sanitizer,
// that a false length does not cause a large allocation. Some tests need /dev/full or root and
// skip themselves otherwise.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

using TestSupport::LogCapture;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Gives exactly `size` bytes of text that packs well. The same size gives the same bytes on each
// run.
QByteArray compressibleText(qsizetype size)
{
    QByteArray text;
    text.reserve(size);
    // Whole lines are added until the size is reached or passed, and the surplus is cut off below.
    // The line number starts again after 976.
    for (int i = 0; text.size() < size; ++i)
        text += "line " + QByteArray::number(i % 977) + " of a fairly repetitive payload\n";
    return text.left(size);
}

// Builds a block whose length field need not agree with its stream. Callers pass
// qCompress(x).mid(4), which is the stream without its true field.
QByteArray withLengthField(quint32 field, const QByteArray &zlibStream)
{
    QByteArray block(4, '\0');
    qToBigEndian<quint32>(field, block.data());
    return block + zlibStream;
}

// Log messages are compared as whole strings, so the space at the end belongs to the text.
const QString kFailed =
    QStringLiteral("[CompressHelper::uncompress] Failed to uncompress the data! ");

// A QDataStream over a buffer in memory, set up through StreamFormat. The stream keeps a pointer
// to the buffer beside it, so the buffer is declared first and thereby outlives the stream.
struct BufferStream
{
    BufferStream()
    {
        buffer.open(QIODevice::ReadWrite);
        stream.setDevice(&buffer);
        StreamFormat::apply(stream);
    }
    explicit BufferStream(const QByteArray &bytes) : BufferStream()
    {
        buffer.write(bytes);
        // Writing leaves the position at the end; without going back to the start, a reader would
        // find nothing.
        buffer.seek(0);
    }
    QBuffer buffer;
    QDataStream stream;
};

/// The largest single allocation made while it is armed, where the address
/// sanitizer lets us see every allocation.
class LargestAllocation
{
public:
    // Says whether allocations can be seen at all. Call it before creating an instance, since the
    // first call installs the hooks.
    static bool available()
    {
#ifdef __SANITIZE_ADDRESS__
        // The static makes this run once in the process. The hooks then stay installed, and
        // s_armed decides whether they record anything.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        return installed;
#else
        return false;
#endif
    }
    LargestAllocation()
    {
        // Cleared before arming, so that the figure of an earlier measurement is not carried over.
        // The state is static, so two instances alive at once would disturb each other.
        s_largest = 0;
        s_armed = true;
    }
    ~LargestAllocation()
    {
        s_armed = false;
    }
    size_t largest() const
    {
        return s_largest;
    }

private:
    // Runs inside the allocator for each allocation while installed, so it must not allocate
    // anything itself. The values are atomic because other threads may allocate as well.
    static void onMalloc(const volatile void *, size_t size)
    {
        if (s_armed && size > s_largest)
            s_largest = size;
    }
    // Does nothing, but the hooks are installed as a pair.
    static void onFree(const volatile void *) {}
    static inline std::atomic<bool> s_armed{false};
    static inline std::atomic<size_t> s_largest{0};
};

class CompressHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // Both codes are static and outlive a test, so a failure in one test could otherwise be
        // read as a failure in the next.
        CompressHelper::err = ZoOk;
        FSHelper::err = ZoOk;
    }
    QString path(const char *name) const
    {
        return m_tmp.path() + QLatin1Char('/') + QString::fromUtf8(name);
    }

    /// Runs the memory form and the device form on `block`; both must agree.
    static std::pair<bool, QByteArray> uncompressBoth(const QByteArray &block)
    {
        BufferStream memory;
        const bool ok = CompressHelper::uncompress(memory.stream, block.constData(), block.size());
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        const bool deviceOk =
            CompressHelper::uncompress_to_device(device, block.constData(), block.size());
        // Returns the result of the memory form; the device form is held against it here. The data
        // are compared on success, and what a failed call leaves behind is for the caller to
        // check.
        EXPECT_EQ(deviceOk, ok);
        if (ok) {
            EXPECT_EQ(device.data(), memory.buffer.data());
        }
        return {ok, memory.buffer.data()};
    }

    QTemporaryDir m_tmp;
};

TEST_F(CompressHelperTest, EveryFormMatchesQtAndRoundTrips)
{
    struct Case
    {
        const char *name;
        QByteArray data;
    };
    // The sizes run from a single byte to several megabytes, and the data from incompressible to
    // extremely compressible, where a short input yields far more output.
    const std::vector<Case> cases = {
        {"one byte", QByteArray("x")},
        {"abc", QByteArray("abc")},
        {"100 KB random", TestSupport::randomBytes(100 * 1000, 5)},
        {"5 MB compressible", compressibleText(5 * 1000 * 1000)},
        {"zeros over several output buffers", QByteArray(3 * 1000 * 1000, '\0')},
    };
    const QString plain = path("plain.bin");
    const QString packed = path("packed.bin");
    const QString unpacked = path("unpacked.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each packing form must give these very bytes, which covers the length field and the
        // compression settings as well as the data.
        const QByteArray reference = qCompress(c.data);

        BufferStream memory;
        ASSERT_TRUE(CompressHelper::compress(memory.stream, c.data.constData(), c.data.size()));
        EXPECT_EQ(memory.buffer.data(), reference);

        // The extra bytes behind the data must stay out of the block: the size passed in is the
        // limit, not the end of the stream.
        BufferStream source(c.data + "after");
        BufferStream fromStream;
        ASSERT_TRUE(CompressHelper::compress(fromStream.stream, source.stream, c.data.size()));
        EXPECT_EQ(fromStream.buffer.data(), reference);

        ASSERT_TRUE(writeFile(plain, c.data));
        ASSERT_TRUE(CompressHelper::compress(packed, plain));
        EXPECT_EQ(readFile(packed), reference);
        BufferStream fromFile;
        ASSERT_TRUE(CompressHelper::compress(fromFile.stream, plain));
        EXPECT_EQ(fromFile.buffer.data(), reference);

        const auto [ok, data] = uncompressBoth(reference);
        EXPECT_TRUE(ok);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(qUncompress(reference), c.data);

        // The source goes on after the block. The position check below shows that exactly the
        // block was read, so a caller can go on reading what follows it.
        BufferStream block(reference + "trailing bytes");
        BufferStream out;
        ASSERT_TRUE(CompressHelper::uncompress(out.stream, block.stream, reference.size()));
        EXPECT_EQ(out.buffer.data(), c.data);
        EXPECT_EQ(block.buffer.pos(), reference.size());

        ASSERT_TRUE(CompressHelper::uncompress(unpacked, packed));
        EXPECT_EQ(readFile(unpacked), c.data);
        BufferStream outFromFile;
        ASSERT_TRUE(CompressHelper::uncompress(outFromFile.stream, packed));
        EXPECT_EQ(outFromFile.buffer.data(), c.data);
    }
    // Successful calls left both codes as SetUp set them.
    EXPECT_EQ(CompressHelper::err, ZoOk);
    EXPECT_EQ(FSHelper::err, ZoOk);
}

TEST_F(CompressHelperTest, NothingCompressesToFourZeroBytesWhichUncompressToNothing)
{
    BufferStream memory;
    ASSERT_TRUE(CompressHelper::compress(memory.stream, "", 0));
    EXPECT_EQ(memory.buffer.data(), QByteArray(4, '\0'));
    EXPECT_EQ(qCompress(QByteArray()), QByteArray(4, '\0'));

    ASSERT_TRUE(writeFile(path("empty.bin"), QByteArray()));
    ASSERT_TRUE(CompressHelper::compress(path("packed.bin"), path("empty.bin")));
    EXPECT_EQ(readFile(path("packed.bin")), QByteArray(4, '\0'));

    LogCapture capture;
    // Unpacking this block counts as a failure although packing nothing succeeded: a result
    // without data is treated as no data, as with qUncompress, which returns an empty array for
    // both. A caller with empty files must handle them apart.
    EXPECT_FALSE(CompressHelper::uncompress(path("out.bin"), path("packed.bin")));
    EXPECT_EQ(CompressHelper::err, ZoNoData);
    EXPECT_EQ(capture.warnings(), QStringList{kFailed});
    // The destination was opened, and so created, before the block was found to hold nothing.
    EXPECT_TRUE(QFileInfo::exists(path("out.bin")));
    EXPECT_EQ(QFileInfo(path("out.bin")).size(), 0);
}

// Each bad block fails with code 14 in both forms and writes nothing.
TEST_F(CompressHelperTest, BadBlocksFailWithNothingWritten)
{
    const QByteArray data = compressibleText(50000);
    const QByteArray good = qCompress(data);
    QByteArray adler = good;
    // The Adler-32 checksum is the last four bytes of the stream. One bit of it is flipped, so all
    // the data unpack well and the fault appears at the very end.
    adler[adler.size() - 1] = static_cast<char>(adler[adler.size() - 1] ^ 0x01);
    QByteArray header = good;
    // Byte 4 is the first of the zlib stream. Its low four bits name the method and must be 8 for
    // deflate; 0x77 has 7 there.
    header[4] = 0x77;
    QByteArray body = good;
    body[good.size() / 2] = static_cast<char>(body[good.size() / 2] ^ 0xFF);

    // A valid zlib stream whose data are empty, behind a non-zero length field.
    uLongf emptyLength = 64;
    QByteArray emptyStream(64, '\0');
    ASSERT_EQ(::compress(reinterpret_cast<Bytef *>(emptyStream.data()), &emptyLength,
                         reinterpret_cast<const Bytef *>(""), 0),
              Z_OK);
    emptyStream.resize(static_cast<qsizetype>(emptyLength));

    struct Case
    {
        const char *name;
        QByteArray block;
    };
    // The block for the preset dictionary has a valid header: 0x78bb is a multiple of 31, as zlib
    // demands, and has the dictionary bit set. It therefore fails for want of the dictionary and
    // not for a bad header.
    const std::vector<Case> cases = {
        {"cut by one byte", good.left(good.size() - 1)},
        {"cut in the middle", good.left(good.size() / 2)},
        {"length field and zlib header only", good.left(6)},
        {"wrong Adler-32", adler},
        {"bad zlib header", header},
        {"corrupt deflate data", body},
        {"five bytes", good.left(5)},
        {"four bytes", good.left(4)},
        {"three bytes", good.left(3)},
        {"nothing", QByteArray()},
        {"stream of no data", withLengthField(10, emptyStream)},
        {"preset dictionary wanted", withLengthField(3, QByteArray::fromHex("78bb00000001"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompressHelper::err = ZoOk;
        LogCapture capture;
        BufferStream memory;
        EXPECT_FALSE(
            CompressHelper::uncompress(memory.stream, c.block.constData(), c.block.size()));
        EXPECT_EQ(CompressHelper::err, ZoNoData);
        // With the wrong checksum all 50000 bytes have been unpacked before the error is known,
        // and still none may reach the destination.
        EXPECT_EQ(memory.buffer.size(), 0);
        // Reset between the two forms, or the code left by the first would hide a second form that
        // set none.
        CompressHelper::err = ZoOk;
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        EXPECT_FALSE(
            CompressHelper::uncompress_to_device(device, c.block.constData(), c.block.size()));
        EXPECT_EQ(CompressHelper::err, ZoNoData);
        // One capture spans both calls, hence the same message twice.
        EXPECT_EQ(capture.warnings(), (QStringList{kFailed, kFailed}));
        EXPECT_TRUE(qUncompress(c.block).isEmpty());
    }
    EXPECT_EQ(FSHelper::err, ZoOk);
}

// Random damage to a block: wherever qUncompress yields data, so do both our
// forms, byte for byte; wherever it yields none, both fail with code 14.
TEST_F(CompressHelperTest, DamagedBlocksAgreeWithQUncompress)
{
    const QByteArray data = compressibleText(20000) + TestSupport::randomBytes(3000, 5);
    const QByteArray good = qCompress(data);
    // A fixed seed repeats the same damage on each run, so a failing round can be found again by
    // its number.
    QRandomGenerator generator(99);
    LogCapture capture;
    // Keeps the test from passing with nothing but refused blocks: a quarter of the 400 rounds add
    // bytes behind an intact stream, and those 100 must succeed.
    int succeeded = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray block = good;
        switch (round % 4) {
        case 0:
            // Keeps the length field and cuts somewhere after it. bounded() excludes its limit, so
            // at least one byte is always lost.
            block.truncate(4 + generator.bounded(good.size() - 4));
            break;
        case 1:
        case 2: {
            // The offset of 4 leaves the length field alone, which has a test of its own below.
            const int at = 4 + generator.bounded(good.size() - 4);
            // Flips a single bit, chosen from the eight of the byte.
            block[at] = static_cast<char>(block[at] ^ (1 << generator.bounded(8)));
            break;
        }
        case 3:
            // Adds 0 to 99 bytes, so the block may also stay as it was. The round serves as seed
            // and makes the bytes differ between rounds.
            block.append(TestSupport::randomBytes(generator.bounded(100), round));
            break;
        }
        SCOPED_TRACE(round);
        CompressHelper::err = ZoOk;
        const QByteArray reference = qUncompress(block);
        const auto [ok, result] = uncompressBoth(block);
        // qUncompress reports a failure as an empty array. That is a clear sign here because the
        // original data are not empty.
        EXPECT_EQ(ok, !reference.isEmpty());
        EXPECT_EQ(result, reference);
        EXPECT_EQ(CompressHelper::err, ok ? ZoOk : ZoNoData);
        succeeded += ok;
    }
    // Trailing bytes after the stream are ignored, as by qUncompress.
    EXPECT_GE(succeeded, 100);
}

// The length field is only a guess: it never decides how much is allocated,
// and data longer than it says are still read whole.
TEST_F(CompressHelperTest, LengthFieldIsNeverTrusted)
{
    const QByteArray hello("hello, world");
    const QByteArray zeros(2 * 1000 * 1000, '\0');
    const QByteArray text = compressibleText(700 * 1000);
    struct Case
    {
        const char *name;
        QByteArray block;
        QByteArray expected;
        // Upper bound for the largest single allocation, not for the sum of them.
        size_t allocationLimit;
    };
    // The limits follow the real data and not the field: a field of 4 GiB over 12 bytes of text
    // must stay within 1 MiB. A field of 0 or 1 over far longer data shows the output growing past
    // what was announced.
    const std::vector<Case> cases = {
        {"field says 4 GiB", withLengthField(0xFFFFFFFFu, qCompress(hello).mid(4)), hello,
         1024 * 1024},
        {"field says 2 GiB", withLengthField(0x80000000u, qCompress(text).mid(4)), text,
         64 * 1024 * 1024},
        {"field says nothing", withLengthField(0, qCompress(text).mid(4)), text, 16 * 1024 * 1024},
        {"field too small for a bomb of zeros", withLengthField(1, qCompress(zeros).mid(4)), zeros,
         16 * 1024 * 1024},
    };
    // Asked before the loop so that the hooks are in place when the first measurement starts.
    const bool measured = LargestAllocation::available();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Armed until the end of this round, so buffers the test itself grows to hold the output
        // count towards the limit too.
        LargestAllocation largest;
        const auto [ok, data] = uncompressBoth(c.block);
        EXPECT_TRUE(ok);
        EXPECT_EQ(data, c.expected);
        if (measured) {
            // A figure of 0 would mean that the hooks saw nothing, and the upper limit would then
            // be met without proving anything.
            EXPECT_GT(largest.largest(), 0u);
            EXPECT_LE(largest.largest(), c.allocationLimit);
        }
    }
    // The loop has checked the unpacked data by now; the skip says that the sizes were not
    // measured.
    if (!measured)
        GTEST_SKIP() << "allocation sizes are only seen under the address sanitizer";
}

TEST_F(CompressHelperTest, ShortSourceFailsInStream2DataWithoutAllocating)
{
    const QByteArray block = qCompress(compressibleText(10000));
    const QString file = path("block.bin");
    ASSERT_TRUE(writeFile(file, block));
    QFile source(file);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QDataStream fileStream(&source);
    // The same block once in memory and once in a file, as the length left to read is found out
    // from a different kind of device.
    BufferStream buffer(block);

    struct Case
    {
        const char *name;
        std::function<bool(QDataStream &)> call;
    };
    const std::vector<Case> cases = {
        {"uncompress, buffer one byte short",
         [&](QDataStream &dst) {
             // The block is complete, but one byte more is asked for than the stream holds.
             return CompressHelper::uncompress(dst, buffer.stream, block.size() + 1);
         }},
        {"uncompress, file with a hostile length",
         [&](QDataStream &dst) {
             // Asks for 4 TiB. The next case uses the same file stream, and wherever this call
             // left its position, so much can never be left to read.
             return CompressHelper::uncompress(dst, fileStream, qint64(1) << 42);
         }},
        {"compress, file with a hostile length",
         [&](QDataStream &dst) {
             return CompressHelper::compress(dst, fileStream, qint64(1) << 42);
         }},
    };
    const bool measured = LargestAllocation::available();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompressHelper::err = ZoOk;
        FSHelper::err = ZoOk;
        LogCapture capture;
        BufferStream dst;
        LargestAllocation largest;
        EXPECT_FALSE(c.call(dst.stream));
        if (measured) {
            // The size asked for must be held against the source before a buffer is made for it.
            EXPECT_LE(largest.largest(), 1024 * 1024u);
        }
        // The source could not be read, so the code is set in FSHelper; CompressHelper::err stays
        // clear because no block was ever looked at.
        EXPECT_EQ(FSHelper::err, ZoShortRead);
        EXPECT_EQ(CompressHelper::err, ZoOk);
        EXPECT_EQ(capture.warnings(),
                  QStringList{QStringLiteral(
                      "[FSHelper::stream2data] Failed to read data from the stream! ")});
        EXPECT_EQ(dst.buffer.size(), 0);
    }
}

TEST_F(CompressHelperTest, FileFormsReportTheFileThatFails)
{
    const QString folder = path("folder");
    // Opening a folder for writing fails for any user, root included, which a file with restricted
    // permissions would not ensure.
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString source = path("source.bin");
    // A valid block, so that a case with the folder can fail on its destination alone.
    ASSERT_TRUE(writeFile(source, qCompress(QByteArray("data"))));
    const QString missing = path("missing.bin");
    const QString out = path("out.bin");

    struct Case
    {
        const char *name;
        std::function<bool()> call;
        // A case sets one of the two codes: CompressHelper's when the destination cannot be
        // opened, FSHelper's when the source cannot.
        int compressErr;
        int fsErr;
        QString message;
    };
    // Puts the path in quotes with a space on either side, as the log writes it.
    const auto quoted = [](const char *text, const QString &p) {
        return QString::fromUtf8(text) + QStringLiteral(" \"") + p + QStringLiteral("\" ");
    };
    const std::vector<Case> cases = {
        {"uncompress into a folder", [&] { return CompressHelper::uncompress(folder, source); },
         ZoOpenFailed, ZoOk,
         quoted("[CompressHelper::uncompress] Failed to open the file", folder)},
        {"compress into a folder", [&] { return CompressHelper::compress(folder, source); },
         ZoOpenFailed, ZoOk, quoted("[CompressHelper::compress] Failed to open the file", folder)},
        {"uncompress a missing file", [&] { return CompressHelper::uncompress(out, missing); },
         ZoOk, ZoOpenFailed, quoted("[FSHelper::file2data] Failed to open the file", missing)},
        {"compress a missing file", [&] { return CompressHelper::compress(out, missing); }, ZoOk,
         ZoOpenFailed, quoted("[FSHelper::file2data] Failed to open the file", missing)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompressHelper::err = ZoOk;
        FSHelper::err = ZoOk;
        // Written anew for each case, so that a destination found empty afterwards was emptied by
        // the call.
        ASSERT_TRUE(writeFile(out, "old content"));
        LogCapture capture;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(CompressHelper::err, c.compressErr);
        EXPECT_EQ(FSHelper::err, c.fsErr);
        EXPECT_EQ(capture.warnings(), QStringList{c.message});
        // The destination is opened first: a failing source leaves it empty.
        if (c.fsErr == ZoOpenFailed) {
            EXPECT_EQ(QFileInfo(out).size(), 0);
        }
    }
}

TEST_F(CompressHelperTest, WriteFailuresAreReportedInFSHelper)
{
    const QByteArray data = TestSupport::randomBytes(600 * 1000, 5);
    const QByteArray block = qCompress(data);
    QFile full(QStringLiteral("/dev/full"));
    // Each write to /dev/full fails for lack of space. Opened unbuffered, the device reports this
    // at the write itself and not at some later flush.
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "/dev/full is missing";
    QDataStream fullStream(&full);

    LogCapture capture;
    EXPECT_FALSE(CompressHelper::uncompress(fullStream, block.constData(), block.size()));
    EXPECT_FALSE(CompressHelper::compress(fullStream, data.constData(), data.size()));
    EXPECT_FALSE(CompressHelper::uncompress_to_device(full, block.constData(), block.size()));
    // Checked once after the three calls; that each of them failed in writing is shown by the
    // three messages below.
    EXPECT_EQ(FSHelper::err, ZoShortWrite);
    EXPECT_EQ(CompressHelper::err, ZoOk);
    const QString name = QStringLiteral(" \"/dev/full\" ");
    // The stream forms report through FSHelper::data2stream. The device form writes by itself and
    // logs under its own name, yet sets the same code in FSHelper.
    EXPECT_EQ(capture.warnings(),
              (QStringList{
                  QStringLiteral("[FSHelper::data2stream] Failed to write data to the file") + name,
                  QStringLiteral("[FSHelper::data2stream] Failed to write data to the file") + name,
                  QStringLiteral("[CompressHelper::uncompress] Failed to write data to the file") +
                      name}));
}

TEST_F(CompressHelperTest, DeviceFormFlushesABufferedFile)
{
    const QString mountPoint = path("small");
    ASSERT_TRUE(QDir().mkdir(mountPoint));
    const QByteArray mountPath = QFile::encodeName(mountPoint);
    // A file system of 4 KiB cannot hold the 6000 bytes unpacked below.
    if (::mount("kiplo-small", mountPath.constData(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";
    // Unmounts however the test ends, before the fixture removes its temporary folder. MNT_DETACH
    // lets this work even while something in the mount is still in use.
    struct Unmount
    {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{mountPath};

    // 6000 bytes stay in QFile's buffer until the flush, which the disk refuses.
    const QByteArray block = qCompress(TestSupport::randomBytes(6000, 5));
    const QString target = mountPoint + QStringLiteral("/out.bin");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    LogCapture capture;
    // The function has to flush before it reports success. Without that it would return true here,
    // and the lost data would show at the earliest when the file is closed.
    EXPECT_FALSE(CompressHelper::uncompress_to_device(file, block.constData(), block.size()));
    EXPECT_EQ(FSHelper::err, ZoShortWrite);
    EXPECT_EQ(capture.warnings(),
              QStringList{QStringLiteral(
                              "[CompressHelper::uncompress] Failed to write data to the file \"") +
                          target + QStringLiteral("\" ")});
}

// The length field holds 32 bits: 4 GiB of data or more (or a negative count)
// cannot make a block, and nothing is written.
TEST_F(CompressHelperTest, DataThatNoBlockCanDescribeAreRefused)
{
    // One more than 0xFFFFFFFF, the largest value the field can hold.
    const qint64 size = qint64(1) << 32;
    // Reserves address space and no memory: pages would be filled in on reading, which a refusal
    // made from the length alone never does.
    void *mapping = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    // Releases the mapping on each way out of the test, a failed assertion included.
    struct Unmap
    {
        void *p;
        qint64 n;
        ~Unmap() { ::munmap(p, static_cast<size_t>(n)); }
    } unmap{mapping, size};

    for (qint64 length : {size, qint64(-1)}) {
        SCOPED_TRACE(length);
        CompressHelper::err = ZoOk;
        LogCapture capture;
        BufferStream dst;
        EXPECT_FALSE(
            CompressHelper::compress(dst.stream, static_cast<const char *>(mapping), length));
        // A length that does not fit is reported with the same code as a lack of memory.
        EXPECT_EQ(CompressHelper::err, ZoNoMemory);
        EXPECT_EQ(capture.warnings(),
                  QStringList{
                      QStringLiteral("[CompressHelper::compress] Failed to compress the data! ")});
        // The length field comes first in a block, so the refusal must happen before even those
        // four bytes are written.
        EXPECT_EQ(dst.buffer.size(), 0);
    }
}

} // namespace
