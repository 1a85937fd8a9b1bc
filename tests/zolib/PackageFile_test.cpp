// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The facts a package file gives: marker, header, block and checksum, whole or damaged.
#include "FileCheckSumHelper.h"
#include "PackageFile.h"
#include "StreamFormat.h"
#include "TestSupport.h"
#include "ZoError.h"
#include "platform/SysCalls.h"

#include <QDataStream>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds package bytes, a streamed header followed by a compressed block, and checks what
// PackageFile reports about them when they are whole, cut or damaged. One table of cases goes
// through one set of expectations for each way in: a mapped file, bytes in memory and a private
// copy, so the three must agree. Later tests change the file under an open reader and expect the
// bytes already read to hold, or the read to fail with its cause. The last test swaps the read
// call for one that is steered by globals.
const QByteArray kPayload = TestSupport::randomBytes(70000, 41);

// Both numbers go into the header unchecked, so a case can give a length or sum that does not fit
// the block, such as -8.
QByteArray headerBytes(qint64 dataLength, qint64 checkSum)
{
    ExHeader header;
    header.targetDirPath = QStringLiteral("$temp");
    header.autoExecFile = QStringLiteral("run.sh");
    header.dataLength = dataLength;
    header.dataCheckSum = checkSum;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    StreamFormat::apply(out);
    out << header;
    return bytes;
}

QByteArray block()
{
    // qCompress puts the uncompressed length, here 70000, in four bytes before the zlib data.
    // Equal input gives equal output, so separate calls can be compared with each other.
    return qCompress(kPayload);
}

QByteArray package()
{
    // The sum covers the compressed block with its four length bytes, not the payload.
    return headerBytes(block().size(),
                       qint64(FileCheckSumHelper::sum_bytes(block().constData(), block().size()))) +
           block();
}

// One file and the facts expected of it. Where markerOffset is -1, the three fields after it are
// not compared.
struct Case
{
    const char *name;
    QByteArray file;
    qint64 markerOffset; ///< -1: no marker
    PackageFile::HeaderState headerState;
    bool blockFits;
    // Kept apart from blockFits because the two can differ: with a block length of -8 the block
    // does not fit, yet the count succeeds.
    bool sumCounted;
};

std::vector<Case> cases()
{
    const QByteArray good = package();
    // The two numbers have a fixed width in the stream, so a header with zeros is as long as the
    // one in package().
    const qsizetype headerSize = headerBytes(0, 0).size();
    // A QString is streamed as a byte count and then UTF-16 units of two bytes, so a count of 3
    // cannot be right. The 64 bytes added after it keep the header from merely ending early.
    QByteArray oddString = headerBytes(0, 0).left(4) + QByteArray::fromHex("00000003");
    oddString += QByteArray(64, 'x');
    // In the second row 5000 filler bytes and the two of "RZ" come before the package, which gives
    // the offset 5002: those two letters alone must not be taken for a marker.
    return {
        {"package alone", good, 0, PackageFile::HeaderWhole, true, true},
        {"appended to an executable", QByteArray(5000, '\x7f') + "RZ" + good, 5002,
         PackageFile::HeaderWhole, true, true},
        {"first of two markers", good + good, 0, PackageFile::HeaderWhole, true, true},
        {"empty file", QByteArray(), -1, PackageFile::HeaderCut, false, false},
        {"no marker", QByteArray(3000, 'q'), -1, PackageFile::HeaderCut, false, false},
        {"cut inside the marker", good.left(3), -1, PackageFile::HeaderCut, false, false},
        // Cut before its length: the length reads as 0, and an empty block fits.
        {"cut inside the header", good.left(10), 0, PackageFile::HeaderCut, true, true},
        {"odd string length", oddString, 0, PackageFile::HeaderDamaged, true, true},
        {"cut inside the block", good.left(headerSize + 100), 0, PackageFile::HeaderWhole, false,
         false},
        {"negative block length", headerBytes(-8, 0) + block(), 0, PackageFile::HeaderWhole, false,
         true},
    };
}

void expectFacts(const PackageFile &file, const Case &c)
{
    EXPECT_EQ(file.fileSize(), c.file.size());
    EXPECT_EQ(file.hasMarker(), c.markerOffset >= 0);
    EXPECT_EQ(file.markerOffset(), c.markerOffset);
    if (c.markerOffset < 0) {
        EXPECT_FALSE(file.blockFits());
        EXPECT_EQ(file.announcedLength(), -1);
        EXPECT_EQ(file.fromMarker(), nullptr);
        EXPECT_EQ(file.sizeFromMarker(), 0);
        return;
    }
    EXPECT_EQ(file.headerState(), c.headerState);
    EXPECT_EQ(file.blockFits(), c.blockFits);
    EXPECT_EQ(file.bytesAfterHeader(), file.sizeFromMarker() - file.headerSize());
    // Starting from 1, a count that added to the caller's value instead of setting it would fail
    // the comparison below.
    quint64 sum = 1;
    // The error is shared and outlives a case, so a ZoShortRead from an earlier row could
    // otherwise show up in a row that expects ZoOk.
    FileCheckSumHelper::err = ZoOk;
    EXPECT_EQ(file.countCheckSum(sum), c.sumCounted);
    EXPECT_EQ(FileCheckSumHelper::err, c.sumCounted ? ZoOk : ZoShortRead);
    // A negative length is counted without error but gives no range to sum here, so the value is
    // compared only where the block fits.
    if (c.blockFits) {
        EXPECT_EQ(sum, FileCheckSumHelper::sum_bytes(file.block(), file.blockLength()));
    }
}

TEST(PackageFile, ReportsMarkerHeaderAndBlock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // The case name is also the file name, so a new row needs a name that can stand as one
        // path component.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestSupport::writeFile(path, c.file));
        PackageFile file;
        ASSERT_TRUE(file.open(path));
        ASSERT_TRUE(file.map());
        expectFacts(file, c);
    }
}

// The fuzz target reads from memory: what it finds must be what a mapped file gives.
TEST(PackageFile, ReportsTheSameFactsForBytesInMemory)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        PackageFile file;
        file.read(c.file.constData(), c.file.size());
        expectFacts(file, c);
        if (c.markerOffset >= 0) {
            // Comparing addresses, not contents, shows that read() works on the caller's buffer
            // without a copy. The buffer must therefore outlive the PackageFile.
            EXPECT_EQ(file.fromMarker(), c.file.constData() + c.markerOffset);
        }
    }
}

TEST(PackageFile, GivesTheHeaderAndTheBlockOfAWholePackage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup"));
    const QByteArray image(4096, '\x90');
    // The package stands between 4096 bytes of image and 8 bytes of trailing text, so a wrong
    // start or a size that ran to the end of the file would show.
    ASSERT_TRUE(TestSupport::writeFile(path, image + package() + "trailing"));
    PackageFile file;
    ASSERT_TRUE(file.open(path) && file.map());
    EXPECT_EQ(file.fileName(), path);
    EXPECT_EQ(file.header().targetDirPath, QStringLiteral("$temp"));
    EXPECT_EQ(file.header().autoExecFile, QStringLiteral("run.sh"));
    EXPECT_EQ(QByteArray(file.block(), file.blockLength()), block());
    EXPECT_EQ(file.packageSize(), package().size());
    EXPECT_EQ(QByteArray(file.fromMarker(), file.packageSize()), package());
    EXPECT_EQ(QByteArray(file.fileBytes(), 4096), image);
    // This is the size after inflating, 70000, and not the length of the block as stored.
    EXPECT_EQ(file.announcedLength(), kPayload.size());
    quint64 sum = 0;
    ASSERT_TRUE(file.countCheckSum(sum));
    EXPECT_EQ(qint64(sum), file.header().dataCheckSum);
}

TEST(PackageFile, OpenFailsWithTheCause)
{
    QTemporaryDir dir;
    PackageFile file;
    EXPECT_FALSE(file.open(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(file.errorString().isEmpty());
}

// The installer reads the file into memory of its own: the facts must be the mapping's.
TEST(PackageFile, ReadPrivatelyReportsWhatTheMappingReports)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestSupport::writeFile(path, c.file));
        PackageFile file;
        ASSERT_TRUE(file.open(path));
        ASSERT_TRUE(file.readPrivately()) << file.errorString().toStdString();
        expectFacts(file, c);
        // The copy holds the whole file, including what comes before the marker. The empty file
        // passes too, as empty byte arrays compare equal whether null or not.
        EXPECT_EQ(QByteArray(file.fileBytes(), int(file.fileSize())), c.file);
    }
}

// What was checked is what is inflated: a writer of the file can no longer reach the bytes,
// and a file cut short under them cannot kill the reader (a shared mapping raises SIGBUS).
TEST(PackageFile, BytesReadPrivatelyStayWhenTheFileIsCutOrRewritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    ASSERT_TRUE(TestSupport::writeFile(path, package()));
    PackageFile file;
    ASSERT_TRUE(file.open(path) && file.readPrivately());
    // QByteArray copies the bytes here, so the later comparison does not look at the same memory
    // twice.
    const QByteArray before(file.block(), int(file.blockLength()));
    ASSERT_EQ(before, block());
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
    // The new content has the old length, so the size of the file would not give the change away.
    ASSERT_TRUE(TestSupport::writeFile(path, QByteArray(package().size(), 'x')));
    EXPECT_EQ(QByteArray(file.block(), int(file.blockLength())), before);
    quint64 sum = 0;
    ASSERT_TRUE(file.countCheckSum(sum));
    EXPECT_EQ(qint64(sum), file.header().dataCheckSum);
}

// The installer maps a package only when nobody but root can change it; any other file it
// copies, so that a writer, even one holding a descriptor from before the file became
// root's, cannot reach the bytes that were checked.
TEST(PackageFile, ReadUnchangingMapsOnlyWhatNobodyButRootCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of other owners need root";
    struct Row
    {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool heldForWriting;
        // Whether the file is expected to be mapped; otherwise it must be copied, which
        // isPrivate() tells.
        bool mapped;
    };
    // Used as user and as group. chown takes plain numbers, so no such account has to exist.
    const uid_t nobody = 65534;
    // Each copied row breaks one condition of the first. Mode 0664 alone does not decide: with
    // group 0 the file is mapped, with another group it is copied.
    const std::vector<Row> rows = {
        {"root's, read-only for others", 0, 0, 0644, false, true},
        {"root's, writable by root's group", 0, 0, 0664, false, true},
        {"root's, held open for writing", 0, 0, 0644, true, false},
        {"another user's", nobody, nobody, 0644, false, false},
        {"root's, writable by another group", 0, nobody, 0664, false, false},
        {"root's, writable by everybody", 0, 0, 0666, false, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        ASSERT_TRUE(TestSupport::writeFile(path, package()));
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(::chown(name.constData(), row.owner, row.group), 0);
        // Set explicitly because the umask does not apply to chmod, while it could strip write
        // bits from a mode given at creation.
        ASSERT_EQ(::chmod(name.constData(), row.mode), 0);
        // Opened before the reader and kept open across readUnchanging(), so the writer already
        // exists when the choice between mapping and copying is made.
        const int writer = row.heldForWriting ? ::open(name.constData(), O_WRONLY) : -1;
        PackageFile file;
        ASSERT_TRUE(file.open(path) && file.readUnchanging()) << file.errorString().toStdString();
        EXPECT_EQ(file.isPrivate(), !row.mapped);
        ASSERT_TRUE(file.hasMarker());
        const QByteArray checked(file.block(), int(file.blockLength()));
        EXPECT_EQ(checked, block());
        if (writer >= 0) {
            // The writer from before rewrites the file under the reader: too late.
            const QByteArray other(package().size(), 'x');
            EXPECT_EQ(::pwrite(writer, other.constData(), size_t(other.size()), 0),
                      ssize_t(other.size()));
            EXPECT_EQ(::ftruncate(writer, 10), 0);
            ::close(writer);
            EXPECT_EQ(QByteArray(file.block(), int(file.blockLength())), checked);
        }
    }
}

// Cuts the file at `g_cutTo` bytes just before the `g_cutAtRead`th read.
QString g_cutPath;
qint64 g_cutTo = 0;
// Reads count from 1. The counter rises before it is compared, so the cut happens at one read and
// not again at later ones.
int g_cutAtRead = 0;
int g_reads = 0;
ssize_t cuttingRead(int fd, void *data, size_t size)
{
    if (++g_reads == g_cutAtRead)
        EXPECT_EQ(::truncate(QFile::encodeName(g_cutPath).constData(), g_cutTo), 0);
    // Calls the system's read directly, since the table in force at this point leads back to this
    // function.
    return SysCalls::system().read(fd, data, size);
}

TEST(PackageFile, AFileCutShortWhileItIsReadFailsWithTheCause)
{
    struct Cut
    {
        const char *name;
        qint64 padding; ///< bytes before the package, so that the file takes several reads
        int atRead;
        // Counted from the start of the file with the padding included: chunk + 100 leaves 100
        // bytes of the package.
        qint64 cutTo;
    };
    // The last row relies on one read taking no more than this, so that the package behind the
    // padding needs a second one.
    const qint64 chunk = 8 * 1024 * 1024;
    const std::vector<Cut> cuts = {
        {"to nothing before the first read", 0, 1, 0},
        {"inside the block before the first read", 0, 1, 100},
        {"after the first of two reads", chunk, 2, chunk + 100},
    };
    QTemporaryDir dir;
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.name);
        g_cutPath = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestSupport::writeFile(g_cutPath, QByteArray(c.padding, '\x90') + package()));
        g_cutTo = c.cutTo;
        g_cutAtRead = c.atRead;
        g_reads = 0;
        SysCalls::Table table = SysCalls::get();
        table.read = cuttingRead;
        PackageFile file;
        // Opened while the file is whole and before the table is replaced, so the cut falls
        // between opening and reading, and reads made by open() are not counted.
        ASSERT_TRUE(file.open(g_cutPath));
        SysCalls::replace(&table);
        const bool read = file.readPrivately();
        // Put back before any expectation is checked: the table is local to this round, and a
        // pointer to it must not remain in use afterwards.
        SysCalls::replace(nullptr);
        // Proves that the cut took place; without it a failure for another reason could pass for
        // the expected one.
        EXPECT_GE(g_reads, c.atRead);
        EXPECT_FALSE(read);
        EXPECT_TRUE(file.errorString().contains(QStringLiteral("changed during the run")))
            << file.errorString().toStdString();
        EXPECT_FALSE(file.hasMarker());
        // A failed read leaves no partial facts, even in the last row, where the first read had
        // already succeeded.
        EXPECT_EQ(file.fileSize(), 0);
    }
}

} // namespace
