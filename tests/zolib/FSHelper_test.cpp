// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Byte transfers, the safe file creation, and the folder operations of FSHelper.
#include "FSHelper.h"
#include "StreamFormat.h"
#include "TestSupport.h"
#include "ZoError.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using TestSupport::LogCapture;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::SmallTmpfs;
using TestSupport::writeFile;

namespace {

// Runs FSHelper on real files in a temporary folder and compares what a call returns, the code it
// leaves in FSHelper::err, the warnings it logs and the bytes, modes and times on disk. Many tests
// loop over a table of cases; such a loop sets err back to ZoOk and opens a new LogCapture before
// the call, because err is one variable shared by all calls and an old code could pass for a new
// one. The fixture supplies the folder, SourceStream and BufferStream supply the two kinds of
// stream, and the warning() functions build the exact log line expected, with its closing blank.
// Tests that need a mount skip themselves where mounting is not permitted.
QString warning(const char *text, const QString &path)
{
    return QString::fromUtf8(text) + QStringLiteral(" \"") + path + QStringLiteral("\" ");
}

// For messages that name no file. The blank at the end belongs to the expected text, since
// captured lines are compared as a whole.
QString warning(const char *text)
{
    return QString::fromUtf8(text) + QLatin1Char(' ');
}

/// The folder bound onto itself read-only: nothing inside can be removed.
class ReadOnlyBind
{
public:
    // The encoded path is kept as a member because the destructor needs the same bytes again to
    // unmount.
    explicit ReadOnlyBind(const QString &dir) : m_dir(QFile::encodeName(dir))
    {
        // Two calls are needed: the first bind does not take the read-only flag into account, so
        // the flag is set by remounting the bind. After the first call alone the folder would
        // still be writable.
        m_ok = ::mount(m_dir.constData(), m_dir.constData(), nullptr, MS_BIND, nullptr) == 0;
        if (m_ok && ::mount(nullptr, m_dir.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                            nullptr) != 0) {
            ::umount2(m_dir.constData(), MNT_DETACH);
            // The writable bind has just been detached, so the destructor must not unmount a
            // second time.
            m_ok = false;
        }
    }
    ~ReadOnlyBind()
    {
        // Runs before the fixture's temporary folder is deleted, because the object is local to
        // the test. With the bind still in place the files inside could not be removed.
        if (m_ok)
            ::umount2(m_dir.constData(), MNT_DETACH);
    }
    // False when either mount failed, as it does without the needed rights; the test then skips
    // instead of failing.
    bool ok() const { return m_ok; }

private:
    QByteArray m_dir;
    bool m_ok = false;
};

/// An anonymous mapping that is never touched: gigabytes of zeros for free.
class ZeroMapping
{
public:
    explicit ZeroMapping(qint64 size) : m_size(size)
    {
        // MAP_NORESERVE and the lack of any write mean that the size costs address space and not
        // memory. PROT_READ is enough, since the block only serves as a source.
        void *p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not a null pointer. It is turned into
        // null here so that the test and the destructor can check for null.
        m_data = p == MAP_FAILED ? nullptr : static_cast<const char *>(p);
    }
    ~ZeroMapping()
    {
        if (m_data)
            ::munmap(const_cast<char *>(m_data), static_cast<size_t>(m_size));
    }
    const char *data() const { return m_data; }

private:
    // Kept for munmap, which has to be given the length that was mapped.
    qint64 m_size;
    const char *m_data;
};

// Common ground of the tests: a fresh temporary folder for each test and a cleared error code.
// path() gives absolute names inside that folder, so nothing is written relative to the working
// directory.
class FSHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // err outlives a test, so a code left by the previous one is cleared here.
        FSHelper::err = ZoOk;
    }

    QString path(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }
    QString path(const char *name) const { return path(QString::fromUtf8(name)); }

    // Deletes the folder with its contents when the fixture goes, after the locals of the test
    // body have closed their files and undone their mounts.
    QTemporaryDir m_tmp;
};

// A file opened for reading with a stream on it. The stream keeps a bare pointer to the file, so
// the file is declared first: members are destroyed in reverse order and the stream goes before
// its device.
struct SourceStream
{
    explicit SourceStream(const QString &filePath) : file(filePath)
    {
        file.open(QIODevice::ReadOnly);
        stream.setDevice(&file);
        StreamFormat::apply(stream);
    }
    QFile file;
    QDataStream stream;
};

// A stream over memory, used as a destination when empty and as a source when given bytes. It has
// no file behind it, so FSHelper can neither name it in a warning nor copy from it by file
// descriptor. As above, the device is declared before the stream that points to it.
struct BufferStream
{
    BufferStream()
    {
        buffer.open(QIODevice::ReadWrite);
        stream.setDevice(&buffer);
        StreamFormat::apply(stream);
    }
    // The delegated constructor has to run first, because the write needs the buffer already open.
    explicit BufferStream(const QByteArray &bytes) : BufferStream()
    {
        buffer.write(bytes);
        // Writing leaves the position at the end; without going back to 0 a reader would find no
        // bytes at all.
        buffer.seek(0);
    }
    QBuffer buffer;
    QDataStream stream;
};

// ---------------------------------------------------------------- streamncopy

TEST_F(FSHelperTest, StreamnCopyWritesCompleteChunksThenFailsOnShortSource)
{
    struct Case
    {
        const char *name;
        qsizetype sourceSize;
        qint64 length;
        bool ok;
        qsizetype written;
        int err;
    };
    // The expected counts follow from chunks of 4096 bytes that are written only when read in
    // full. With 10000 bytes and 12000 asked for, two chunks make 8192; the third finds only 1808
    // bytes and none of them are written. A last chunk that is meant to be smaller is fine: 5000
    // is 4096 plus 904.
    const std::vector<Case> cases = {
        {"length 0 reads nothing", 100, 0, true, 0, ZoOk},
        {"exact multiple of the chunk", 8192, 8192, true, 8192, ZoOk},
        {"less than the source", 10000, 5000, true, 5000, ZoOk},
        {"short in the third chunk", 10000, 12000, false, 8192, ZoShortRead},
        {"short in the first chunk", 100, 101, false, 0, ZoShortRead},
        {"negative length", 100, -1, false, 0, ZoShortRead},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = TestSupport::randomBytes(c.sourceSize, 7);
        const QString srcPath = path("src.bin");
        ASSERT_TRUE(writeFile(srcPath, content));
        SourceStream src(srcPath);
        BufferStream dst;
        FSHelper::err = ZoOk;
        // Opened inside the loop, so the list compared below holds the warnings of this case
        // alone.
        LogCapture capture;

        EXPECT_EQ(FSHelper::streamncopy(dst.stream, src.stream, c.length), c.ok);
        EXPECT_EQ(FSHelper::err, c.err);
        EXPECT_EQ(dst.buffer.data(), content.left(c.written));
        if (c.length == 0) {
            // The position shows that the source was not even read ahead and put back.
            EXPECT_EQ(src.file.pos(), 0);
        }
        QStringList expected;
        // The negative length is tested first because such a case also has ok set to false, but it
        // is refused with a message of its own that gives the number and no file name.
        if (c.length < 0)
            expected << QStringLiteral("[FSHelper::streamncopy] Refused a negative length: -1 ");
        else if (!c.ok)
            expected << warning("[FSHelper::streamncopy] Failed to read data from the file",
                                srcPath);
        EXPECT_EQ(capture.warnings(), expected);
    }
}

TEST_F(FSHelperTest, StreamnCopyNamesTheDestinationFileWhenAWriteFails)
{
    // This device can be opened, but a write to it fails as on a full disk. Unbuffered matters:
    // with QFile's buffer the 5000 bytes would be accepted at first and the failure would only
    // show at a later flush.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "/dev/full is missing";
    QDataStream dst(&full);
    // The source holds exactly the 5000 bytes asked for, so the failure can only come from the
    // writing side.
    BufferStream src(TestSupport::randomBytes(5000, 7));
    LogCapture capture;

    EXPECT_FALSE(FSHelper::streamncopy(dst, src.stream, 5000));
    EXPECT_EQ(FSHelper::err, ZoShortWrite);
    EXPECT_EQ(capture.warnings(),
              QStringList{warning("[FSHelper::streamncopy] Failed to write data to the file",
                                  QStringLiteral("/dev/full"))});
}

TEST_F(FSHelperTest, StreamNotOnAFileGivesAnEmptyName)
{
    // Three bytes against the four asked for force a read failure on a stream whose device is not
    // a file. The warning is then built with an empty name and still shows the pair of quotes.
    BufferStream src(QByteArray("abc"));
    BufferStream dst;
    LogCapture capture;
    EXPECT_FALSE(FSHelper::streamncopy(dst.stream, src.stream, 4));
    EXPECT_EQ(capture.warnings(),
              QStringList{
                  warning("[FSHelper::streamncopy] Failed to read data from the file", QString())});
}

// ---------------------------------------------------------------- stream2file

TEST_F(FSHelperTest, Stream2FileReplacesAReadOnlyFileAndLeavesMode0600)
{
    // The old file is longer than the new content, 20000 bytes against 9000, so a write that
    // forgot to truncate would leave a tail of old bytes and fail the comparison.
    const QString target = path("target.bin");
    ASSERT_TRUE(writeFile(target, TestSupport::randomBytes(20000, 1)));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0444), 0);
    const QByteArray content = TestSupport::randomBytes(9000, 2);
    BufferStream src(content);

    EXPECT_TRUE(FSHelper::stream2file(target, src.stream, content.size()));
    EXPECT_EQ(readFile(target), content);
    // An existing target ends with exactly 0600, neither its former 0444 nor the mode that the
    // umask would give a new file.
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST_F(FSHelperTest, Stream2FileWithLengthZeroTruncatesAndNewFileFollowsTheUmask)
{
    const QString existing = path("existing.bin");
    ASSERT_TRUE(writeFile(existing, "old content"));
    // One source serves both calls. The first takes nothing from it, so the second starts at byte
    // 0 and its three bytes are "unu".
    BufferStream src(QByteArray("unused"));
    EXPECT_TRUE(FSHelper::stream2file(existing, src.stream, 0));
    EXPECT_EQ(QFileInfo(existing).size(), 0);

    // With this mask a new file gets 0666 without 027, which is 0640. The mask belongs to the
    // whole process, so it is put back right after the call and before the checks.
    const mode_t old = ::umask(027);
    const QString fresh = path("fresh.bin");
    EXPECT_TRUE(FSHelper::stream2file(fresh, src.stream, 3));
    ::umask(old);
    EXPECT_EQ(readFile(fresh), QByteArray("unu"));
    EXPECT_EQ(modeOf(fresh), 0640u);
}

TEST_F(FSHelperTest, Stream2FileKeepsTheCompleteChunksOfAShortSource)
{
    const QString target = path("short.bin");
    const QByteArray content = TestSupport::randomBytes(10000, 7);
    BufferStream src(content);
    LogCapture capture;

    // A failed copy does not remove the target: the two full chunks of 4096 stay, and the
    // remaining 1808 bytes of the source are dropped.
    EXPECT_FALSE(FSHelper::stream2file(target, src.stream, 20000));
    EXPECT_EQ(FSHelper::err, ZoShortRead);
    EXPECT_EQ(readFile(target), content.left(8192));
    EXPECT_EQ(capture.warnings(),
              QStringList{
                  warning("[FSHelper::streamncopy] Failed to read data from the file", QString())});
}

TEST_F(FSHelperTest, Stream2FileRefusesANegativeLengthBeforeTruncating)
{
    const QString target = path("keep.bin");
    ASSERT_TRUE(writeFile(target, "keep"));
    BufferStream src(QByteArray("x"));
    LogCapture capture;
    EXPECT_FALSE(FSHelper::stream2file(target, src.stream, -5));
    EXPECT_EQ(FSHelper::err, ZoShortRead);
    EXPECT_EQ(readFile(target), QByteArray("keep"));
    // The warning carries the name of stream2file and not of streamncopy, which has the same
    // check: by the time streamncopy ran, the target would already have been opened and emptied.
    EXPECT_EQ(capture.warnings(), QStringList{QStringLiteral(
                                      "[FSHelper::stream2file] Refused a negative length: -5 ")});
}

// A file with a second name (a hard link) gets a file of its own at the path
// written; the other name keeps its content and mode, also on an upgrade
// whose rollback copy was taken from the shared file.
TEST_F(FSHelperTest, Stream2FileNeverWritesThroughAFileWithOtherNames)
{
    const QString shared = path("shared.txt");
    const QString other = path("other-name.txt");
    ASSERT_TRUE(writeFile(shared, "old content"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0640), 0);
    // Both names now lead to one and the same file, so truncating or changing the mode through one
    // of them would show through the other.
    ASSERT_EQ(::link(QFile::encodeName(shared).constData(), QFile::encodeName(other).constData()),
              0);
    BufferStream src(QByteArray("new"));
    EXPECT_TRUE(FSHelper::stream2file(shared, src.stream, 3));
    EXPECT_EQ(readFile(shared), QByteArray("new"));
    EXPECT_EQ(readFile(other), QByteArray("old content"));
    EXPECT_EQ(modeOf(other), 0640u);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(other).constData(), &st), 0);
    // A link count of 1 proves that the path written was given a file of its own: the old file has
    // lost that name and is left with the other one.
    EXPECT_EQ(st.st_nlink, 1u);
}

// Whatever stands at the path and is not a regular file stays as it was; a
// link's target is neither truncated nor has its mode changed.
TEST_F(FSHelperTest, Stream2FileRefusesLinksFoldersAndPipesUntouched)
{
    const QString victim = path("victim.txt");
    ASSERT_TRUE(writeFile(victim, "victim content"));
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);

    // make plants something at the target path and check looks at it after the refusal. The
    // lambdas capture the test's locals by reference, which holds because the table does not
    // outlive them.
    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> make;
        std::function<void(const QString &)> check;
    };
    const auto linkStays = [&](const QString &at) {
        EXPECT_EQ(QFileInfo(at).symLinkTarget(), QFileInfo(victim).absoluteFilePath());
    };
    // The dangling link also guards against creating a file at the far end of a link. The pipe
    // guards against waiting: a plain open for writing would block until a reader came, so a lost
    // check would show as a hanging test.
    const std::vector<Case> cases = {
        {"link to a file", [&](const QString &at) { return QFile::link(victim, at); }, linkStays},
        {"dangling link",
         [&](const QString &at) { return QFile::link(path("nowhere/created.txt"), at); },
         [&](const QString &) { EXPECT_FALSE(QFileInfo::exists(path("nowhere"))); }},
        {"folder",
         [&](const QString &at) {
             // chmod sets the mode regardless of the umask, so that the check can compare with
             // exactly 0755.
             return QDir().mkdir(at) && ::chmod(QFile::encodeName(at).constData(), 0755) == 0;
         },
         [&](const QString &at) { EXPECT_EQ(modeOf(at), 0755u); }},
        {"pipe",
         [&](const QString &at) { return ::mkfifo(QFile::encodeName(at).constData(), 0644) == 0; },
         [&](const QString &at) { EXPECT_EQ(modeOf(at), 0644u); }},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case, because the planted entry is meant to survive and would be in
        // the way of the next one.
        const QString at = path(QStringLiteral("target%1").arg(i++));
        ASSERT_TRUE(c.make(at));
        BufferStream src(QByteArray("evil"));
        FSHelper::err = ZoOk;
        LogCapture capture;

        EXPECT_FALSE(FSHelper::stream2file(at, src.stream, 4));
        EXPECT_EQ(FSHelper::err, ZoOpenFailed);
        EXPECT_EQ(capture.warnings(),
                  QStringList{warning("[FSHelper::stream2file] Failed to open the file", at)});
        // Checked in all cases, not only for the links: no refusal may touch the victim's content
        // or mode.
        EXPECT_EQ(readFile(victim), QByteArray("victim content"));
        EXPECT_EQ(modeOf(victim), 0644u);
        c.check(at);
    }
}

TEST_F(FSHelperTest, Stream2FileReportsAFullDiskWithCode9)
{
    const QString mountPoint = path("small");
    ASSERT_TRUE(QDir().mkdir(mountPoint));
    // 16 KiB of space is less than either size used below, so a complete write cannot succeed.
    SmallTmpfs tmpfs(mountPoint, "size=16k");
    if (!tmpfs.ok())
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";

    // One size overflows QFile's write buffer during the copy, the other only
    // when the file is flushed at the end.
    for (qsizetype size : {qsizetype(64 * 1024), qsizetype(20 * 1024)}) {
        SCOPED_TRACE(size);
        const QString target = mountPoint + QStringLiteral("/big.bin");
        // What the previous round wrote still takes up the space. Removing it lets the second size
        // start on an empty disk as the first did.
        QFile::remove(target);
        BufferStream src(TestSupport::randomBytes(size, 7));
        FSHelper::err = ZoOk;
        LogCapture capture;

        EXPECT_FALSE(FSHelper::stream2file(target, src.stream, size));
        EXPECT_EQ(FSHelper::err, ZoShortWrite);
        // Exactly one warning is expected, but only its end is compared: the function named at its
        // start is left open, as the failure may come during the copy or at the flush.
        ASSERT_EQ(capture.warnings().size(), 1);
        EXPECT_TRUE(capture.warnings()[0].endsWith(
            QStringLiteral("Failed to write data to the file \"") + target + QStringLiteral("\" ")))
            << capture.warnings()[0].toStdString();
    }
}

// A file source goes by other roads than a buffer (large spans inside the
// kernel, the rest in large reads): the same bytes, and the source's position
// right after them, whatever its buffer held before.
TEST_F(FSHelperTest, Stream2FileFromAFileTakesExactlyItsSpan)
{
    // A little over 1 MiB, and not a multiple of the chunk size, so that large spans can start and
    // end at uneven places.
    const QByteArray content = TestSupport::randomBytes(1024 * 1024 + 1234, 3);
    const QString srcPath = path("src.bin");
    ASSERT_TRUE(writeFile(srcPath, content));
    struct Case
    {
        const char *name;
        QIODevice::OpenMode mode;
        qint64 readFirst;
        qint64 length;
    };
    // The threshold case asks for exactly 262144 bytes. The longest case stops 16 bytes before the
    // end, because the check after the copy reads 16 more bytes and needs them to exist.
    const std::vector<Case> cases = {
        {"small span", QIODevice::ReadOnly, 0, 5000},
        {"large span after a read that filled the buffer", QIODevice::ReadOnly, 3, 700000},
        {"exactly the kernel copy's threshold", QIODevice::ReadOnly, 100, 256 * 1024},
        {"the whole rest but 16 bytes", QIODevice::ReadOnly, 7, content.size() - 7 - 16},
        {"source open for writing too", QIODevice::ReadWrite, 5, 600000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(srcPath);
        ASSERT_TRUE(file.open(c.mode));
        QDataStream src(&file);
        StreamFormat::apply(src);
        QByteArray skipped(c.readFirst, Qt::Uninitialized);
        // Even a read of 3 bytes makes QFile read ahead, so the descriptor's own offset is then
        // further on than the stream's position. A copy made through the descriptor has to start
        // at byte 3 all the same.
        ASSERT_EQ(src.readRawData(skipped.data(), int(c.readFirst)), int(c.readFirst));
        const QString target = path("target.bin");
        FSHelper::err = ZoOk;
        LogCapture capture;

        EXPECT_TRUE(FSHelper::stream2file(target, src, c.length));
        EXPECT_EQ(FSHelper::err, ZoOk);
        EXPECT_TRUE(capture.warnings().isEmpty());
        // Compared inside EXPECT_TRUE, so that a mismatch does not print hundreds of kilobytes.
        EXPECT_TRUE(readFile(target) == content.mid(c.readFirst, c.length));
        char next[16];
        // Reading on through the same stream shows where the copy left it: too few or too many
        // bytes taken from the source would shift these 16.
        ASSERT_EQ(src.readRawData(next, 16), 16);
        EXPECT_EQ(QByteArray(next, 16), content.mid(c.readFirst + c.length, 16));
    }
}

TEST_F(FSHelperTest, Stream2FileFromAShortFileKeepsItsCompleteChunks)
{
    struct Case
    {
        const char *name;
        qsizetype sourceSize;
        qint64 length;
        qsizetype written;
    };
    // 300000 bytes are 73 full chunks, 299008 bytes, and 992 over; the 992 are not kept. The same
    // rule holds for the small span, where 4200 leaves 4096, so a caller sees no difference
    // between the ways of copying. A source shorter than one chunk leaves an empty file.
    const std::vector<Case> cases = {
        {"short in a large span", 300000, 400000, 73 * 4096},
        {"short by one byte", 300000, 300001, 73 * 4096},
        {"short in a small span", 4200, 5000, 4096},
        {"short in the first chunk", 100, 300000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = TestSupport::randomBytes(c.sourceSize, 4);
        const QString srcPath = path("src.bin");
        ASSERT_TRUE(writeFile(srcPath, content));
        SourceStream src(srcPath);
        const QString target = path("target.bin");
        FSHelper::err = ZoOk;
        LogCapture capture;

        // The name in the warning is that of streamncopy for large and small spans alike.
        EXPECT_FALSE(FSHelper::stream2file(target, src.stream, c.length));
        EXPECT_EQ(FSHelper::err, ZoShortRead);
        EXPECT_TRUE(readFile(target) == content.left(c.written));
        EXPECT_EQ(capture.warnings(),
                  QStringList{warning("[FSHelper::streamncopy] Failed to read data from the file",
                                      srcPath)});
    }
}

TEST_F(FSHelperTest, Stream2FileFromAFileReportsAFullDiskWithCode9)
{
    const QString mountPoint = path("small");
    ASSERT_TRUE(QDir().mkdir(mountPoint));
    SmallTmpfs tmpfs(mountPoint, "size=16k");
    if (!tmpfs.ok())
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";

    const QString srcPath = path("src.bin");
    ASSERT_TRUE(writeFile(srcPath, TestSupport::randomBytes(300 * 1024, 7)));
    // One size lies above the 256 KiB from which the kernel does the copying and one below, so
    // that running out of space is met on both ways.
    for (qint64 size : {qint64(300 * 1024), qint64(64 * 1024)}) {
        SCOPED_TRACE(size);
        const QString target = mountPoint + QStringLiteral("/big.bin");
        QFile::remove(target);
        SourceStream src(srcPath);
        FSHelper::err = ZoOk;
        LogCapture capture;

        EXPECT_FALSE(FSHelper::stream2file(target, src.stream, size));
        EXPECT_EQ(FSHelper::err, ZoShortWrite);
        // Unlike the test with a buffer as source, this one compares the whole message: both ways
        // have to report the failed write under the same function name and with the target's path,
        // not the source's.
        EXPECT_EQ(capture.warnings(),
                  QStringList{
                      warning("[FSHelper::streamncopy] Failed to write data to the file", target)});
    }
}

// ---------------------------------------------------------------- export_file

TEST_F(FSHelperTest, ExportFileGivesMode0777AndTheTimesToTheFileItWrote)
{
    const QDateTime modified(QDate(2010, 1, 1), QTime(12, 0), Qt::UTC);
    const QDateTime read(QDate(2011, 6, 15), QTime(8, 30, 15), Qt::UTC);
    const QString readOnly = path("read-only.bin");
    ASSERT_TRUE(writeFile(readOnly, TestSupport::randomBytes(20000, 1)));
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    struct Case
    {
        const char *name;
        QString target;
        qsizetype size;
        QDateTime modified;
        QDateTime read;
        bool timesSet;
    };
    // One unusable time is enough for neither to be set: in the last case the modification time is
    // good, and still it must not appear on the file. The read-only target and the large and empty
    // sizes check that mode and times do not depend on how the bytes got there.
    const std::vector<Case> cases = {
        {"new file", path("new.bin"), 5000, modified, read, true},
        {"over a read-only file", readOnly, 3000, modified, read, true},
        {"large", path("large.bin"), 400000, modified, read, true},
        {"empty", path("empty.bin"), 0, modified, read, true},
        {"a time before 1970", path("old.bin"), 10,
         QDateTime(QDate(1969, 12, 31), QTime(23, 0), Qt::UTC), read, false},
        {"a null time", path("null.bin"), 10, modified, QDateTime(), false},
    };
    // With this mask a file created the ordinary way could have at most 0755. The 0777 expected
    // below therefore has to be set explicitly.
    const mode_t oldMask = ::umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = TestSupport::randomBytes(c.size, 9);
        const QString srcPath = path("src.bin");
        ASSERT_TRUE(writeFile(srcPath, content));
        SourceStream src(srcPath);
        FSHelper::err = ZoOk;
        LogCapture capture;

        // Failing to set the times is reported, but the file is written all the same.
        EXPECT_TRUE(
            FSHelper::export_file(c.target, src.stream, content.size(), c.modified, c.read));
        // The status first: reading the file would set its access time.
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(c.target).constData(), &st), 0);
        EXPECT_TRUE(readFile(c.target) == content);
        // Masking with 07777 cuts off the file type bits and leaves the permission bits with
        // setuid, setgid and sticky.
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        if (c.timesSet) {
            EXPECT_EQ(FSHelper::err, ZoOk);
            EXPECT_TRUE(capture.warnings().isEmpty());
            // 12:00 UTC on 1 January 2010, counted in seconds since 1970.
            EXPECT_EQ(st.st_mtim.tv_sec, 1262347200);
            EXPECT_EQ(st.st_mtim.tv_nsec, 0);
            EXPECT_EQ(st.st_atim.tv_sec, 1308126615);
        } else {
            // The call has returned true, so err and the warning are the only signs that the times
            // were not set.
            EXPECT_EQ(FSHelper::err, ZoTimeFailed);
            EXPECT_EQ(capture.warnings(),
                      QStringList{warning(
                          "[FSHelper::set_file_time] Failed to set time for the file", c.target)});
            // The usable modification time of the null case must not have been applied on its own.
            EXPECT_NE(st.st_mtim.tv_sec, 1262347200);
        }
    }
    ::umask(oldMask);
}

TEST_F(FSHelperTest, ReplaceFileWritesOverAStagingFileLeftByAStoppedRun)
{
    const QDateTime when(QDate(2010, 1, 1), QTime(12, 0), Qt::UTC);
    const QByteArray content("new content");
    // leave prepares the staging name and replaced tells whether the replacement is expected to go
    // through in spite of it.
    struct Case
    {
        const char *name;
        // What the stopped run left at the staging name, given that name and the folder.
        std::function<void(const QString &, const QString &)> leave;
        bool replaced;
    };
    // The half-written file is much longer than the new content, 100000 bytes against 11, so
    // leftovers would show. The hard link must be parted from its other name before writing, or
    // "other" would change. A symbolic link makes the call fail and keeps the old target, yet the
    // link itself is cleared away.
    const std::vector<Case> cases = {
        {"a half-written file",
         [](const QString &staging, const QString &) {
             ASSERT_TRUE(writeFile(staging, QByteArray(100000, 'h')));
         },
         true},
        {"a file with another name elsewhere",
         [](const QString &staging, const QString &dir) {
             ASSERT_TRUE(writeFile(dir + QStringLiteral("/other"), QByteArray("kept")));
             ASSERT_EQ(::link(QFile::encodeName(dir + QStringLiteral("/other")).constData(),
                              QFile::encodeName(staging).constData()),
                       0);
         },
         true},
        {"a link to a file outside",
         [](const QString &staging, const QString &dir) {
             ASSERT_TRUE(writeFile(dir + QStringLiteral("/other"), QByteArray("kept")));
             ASSERT_TRUE(QFile::link(dir + QStringLiteral("/other"), staging));
         },
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so an "other" made by one is not found by the next.
        const QString dir = path(QStringLiteral("case%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString target = dir + QStringLiteral("/app.cfg");
        ASSERT_TRUE(writeFile(target, QByteArray("old")));
        // Asked from FSHelper and not spelled out, so the leftover stands at the very name that
        // replace_file will use for this target.
        const QString staging = FSHelper::staging_path(target);
        c.leave(staging, dir);
        BufferStream src(content);
        LogCapture capture;

        EXPECT_EQ(FSHelper::replace_file(target, src.stream, content.size(), when, when),
                  c.replaced);
        EXPECT_EQ(readFile(target), c.replaced ? content : QByteArray("old"));
        // Whatever happened, nothing is left at the staging name and nothing else changed.
        EXPECT_FALSE(QFileInfo(staging).exists() || QFileInfo(staging).isSymLink());
        // The half-written case makes no such file, so the check applies only where one was
        // planted.
        if (QFileInfo::exists(dir + QStringLiteral("/other"))) {
            EXPECT_EQ(readFile(dir + QStringLiteral("/other")), QByteArray("kept"));
        }
    }
}

// ---------------------------------------------------------------- file2stream

TEST_F(FSHelperTest, File2StreamCopiesTheWholeFileOrItsFirstBytes)
{
    const QString srcPath = path("src.bin");
    const QByteArray content = TestSupport::randomBytes(9000, 7);
    ASSERT_TRUE(writeFile(srcPath, content));

    // Without a length the whole file goes over, including the last 808 bytes that do not fill a
    // chunk.
    BufferStream whole;
    EXPECT_TRUE(FSHelper::file2stream(whole.stream, srcPath));
    EXPECT_EQ(whole.buffer.data(), content);

    BufferStream part;
    EXPECT_TRUE(FSHelper::file2stream(part.stream, srcPath, 5000));
    EXPECT_EQ(part.buffer.data(), content.left(5000));

    // One byte more than the file has: the call fails, but two full chunks, 8192 bytes, have
    // already reached the destination. A caller must not take the destination for unchanged after
    // a failure.
    BufferStream tooMuch;
    LogCapture capture;
    EXPECT_FALSE(FSHelper::file2stream(tooMuch.stream, srcPath, 9001));
    EXPECT_EQ(FSHelper::err, ZoShortRead);
    EXPECT_EQ(tooMuch.buffer.data(), content.left(8192));
}

TEST_F(FSHelperTest, MissingFileCannotBeOpened)
{
    const QString missing = path("missing.bin");
    struct Case
    {
        const char *message;
        std::function<bool()> call;
    };
    BufferStream dst;
    char *data = nullptr;
    qint64 size = 0;
    // Both forms of file2stream are listed, with and without a length, because both have to report
    // the failed opening themselves. The lambdas write to the locals declared above.
    const std::vector<Case> cases = {
        {"[FSHelper::file2stream] Failed to open the file",
         [&] { return FSHelper::file2stream(dst.stream, missing); }},
        {"[FSHelper::file2stream] Failed to open the file",
         [&] { return FSHelper::file2stream(dst.stream, missing, 10); }},
        {"[FSHelper::file2data] Failed to open the file",
         [&] { return FSHelper::file2data(data, missing, size); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        FSHelper::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(FSHelper::err, ZoOpenFailed);
        EXPECT_EQ(capture.warnings(), QStringList{warning(c.message, missing)});
    }
    // The out pointer is left alone when the file cannot be opened, so there is no block to
    // release.
    EXPECT_EQ(data, nullptr);
}

// ---------------------------------------------------------------- memory blocks

TEST_F(FSHelperTest, Data2StreamWritesTheBlockOrNamesTheFileThatRefusedIt)
{
    const QByteArray content = TestSupport::randomBytes(3000, 7);
    BufferStream dst;
    EXPECT_TRUE(FSHelper::data2stream(dst.stream, content.constData(), content.size()));
    EXPECT_EQ(dst.buffer.data(), content);

    LogCapture capture;
    // The refusal counts as a write failure, and the destination still holds only the block of the
    // first call, as the comparison further down shows.
    EXPECT_FALSE(FSHelper::data2stream(dst.stream, content.constData(), -1));
    EXPECT_EQ(FSHelper::err, ZoShortWrite);
    EXPECT_EQ(capture.warnings(), QStringList{QStringLiteral(
                                      "[FSHelper::data2stream] Refused a negative length: -1 ")});
    EXPECT_EQ(dst.buffer.data(), content);

    // Unbuffered again, so that the device's refusal comes back from this very call.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "/dev/full is missing";
    QDataStream fullStream(&full);
    // The same capture is used on, so the warning of the negative length has to be dropped before
    // the next comparison.
    capture.clear();
    EXPECT_FALSE(FSHelper::data2stream(fullStream, content.constData(), content.size()));
    EXPECT_EQ(FSHelper::err, ZoShortWrite);
    EXPECT_EQ(capture.warnings(),
              QStringList{warning("[FSHelper::data2stream] Failed to write data to the file",
                                  QStringLiteral("/dev/full"))});
}

/// Counts the bytes written to it and claims to read any number of bytes
/// without touching the buffer: blocks past 2 GiB move without a disk and
/// without faulting in gigabytes of memory.
class CountingDevice : public QIODevice
{
public:
    // Unbuffered keeps QIODevice from passing the data through a buffer of its own, so the counts
    // are those of the real transfers.
    CountingDevice() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    // A sequential device has no size to compare a length with, so stream2data has to try the read
    // instead of refusing the length beforehand.
    bool isSequential() const override { return true; }
    qint64 written = 0;
    qint64 read = 0;

protected:
    qint64 readData(char *, qint64 maxSize) override
    {
        // Adds up the requests, so a transfer split into several parts still gives the total.
        // Returning maxSize claims that the request was met in full.
        read += maxSize;
        return maxSize;
    }
    qint64 writeData(const char *, qint64 maxSize) override
    {
        written += maxSize;
        return maxSize;
    }
};

// QDataStream counts its raw bytes in int: blocks past 2 GiB must neither fail
// nor report success without moving every byte.
TEST_F(FSHelperTest, BlocksBeyond2GiBMoveWhole)
{
    // 2147483653, six more than an int can hold. Squeezed into an int it would turn negative. The
    // 1 is widened before the shift, since shifting a plain int that far would overflow.
    const qint64 size = (qint64(1) << 31) + 5;
    ZeroMapping zeros(size);
    ASSERT_NE(zeros.data(), nullptr);
    CountingDevice device;
    QDataStream stream(&device);
    EXPECT_TRUE(FSHelper::data2stream(stream, zeros.data(), size));
    EXPECT_EQ(device.written, size);

    char *data = nullptr;
    // ASSERT, because the rest of the test is only meaningful with a block handed out.
    ASSERT_TRUE(FSHelper::stream2data(data, stream, size));
    EXPECT_EQ(device.read, size);
    // The block comes from new[] and belongs to the caller once the call has succeeded, so it has
    // to be released with delete[].
    delete[] data;
}

TEST_F(FSHelperTest, Stream2DataHandsOutTheBlockOrNothing)
{
    const QByteArray content = TestSupport::randomBytes(5000, 7);
    {
        BufferStream src(content);
        char *data = nullptr;
        // 4000 out of 5000 bytes: asking for less than the source holds is no error.
        ASSERT_TRUE(FSHelper::stream2data(data, src.stream, 4000));
        EXPECT_EQ(QByteArray(data, 4000), content.left(4000));
        delete[] data;
    }

    // A hostile length on a file or buffer is refused before any allocation
    // (a terabyte would end the process under the address sanitizer); a pipe
    // cannot tell its size, so its short read releases the block (the leak
    // checker would see it otherwise).
    const QString srcPath = path("src.bin");
    ASSERT_TRUE(writeFile(srcPath, content));
    int fds[2];
    // The 100 bytes fit into the pipe without a reader. The writing end is closed afterwards so
    // that reading past them meets the end of the data; with it open the read would wait forever.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], content.constData(), 100), 100);
    ::close(fds[1]);
    QFile pipeFile;
    // AutoCloseHandle hands the reading end over to the QFile, which closes it, so the test must
    // not close it as well.
    ASSERT_TRUE(pipeFile.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QDataStream pipeStream(&pipeFile);

    struct Case
    {
        const char *name;
        // Returns a reference because a QDataStream cannot be copied into the table.
        std::function<QDataStream &()> stream;
        qint64 length;
    };
    BufferStream buffer(content);
    SourceStream file(srcPath);
    const std::vector<Case> cases = {
        {"buffer one byte short", [&]() -> QDataStream & { return buffer.stream; }, 5001},
        {"file, hostile length", [&]() -> QDataStream & { return file.stream; }, qint64(1) << 40},
        {"pipe one byte short", [&]() -> QDataStream & { return pipeStream; }, 101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer starts at a real address rather than at null, so the check can tell "left
        // alone" from "set to null". After a failure the caller's pointer is still its own old one
        // and must not be released as if it were a new block.
        char sentinel = 0;
        char *data = &sentinel;
        FSHelper::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(FSHelper::stream2data(data, c.stream(), c.length));
        EXPECT_EQ(data, &sentinel);
        EXPECT_EQ(FSHelper::err, ZoShortRead);
        EXPECT_EQ(
            capture.warnings(),
            QStringList{warning("[FSHelper::stream2data] Failed to read data from the stream!")});
    }
}

TEST_F(FSHelperTest, File2DataReadsTheWholeFile)
{
    const QString srcPath = path("src.bin");
    const QByteArray content = TestSupport::randomBytes(12345, 7);
    ASSERT_TRUE(writeFile(srcPath, content));
    char *data = nullptr;
    // Starts at -1 so that a size which was never filled in cannot pass for a correct one.
    qint64 size = -1;
    ASSERT_TRUE(FSHelper::file2data(data, srcPath, size));
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(QByteArray(data, size), content);
    delete[] data;

    const QString empty = path("empty.bin");
    ASSERT_TRUE(writeFile(empty, QByteArray()));
    data = nullptr;
    // An empty file is a success with size 0, not a failure. delete[] is right in either case,
    // whether the pointer is null or a block without elements.
    ASSERT_TRUE(FSHelper::file2data(data, empty, size));
    EXPECT_EQ(size, 0);
    delete[] data;
}

// ---------------------------------------------------------------- combine_files

class CombineFilesTest : public FSHelperTest
{
protected:
    // The base version has to run first: it checks the temporary folder in which the two inputs
    // are then written. One input is longer than two chunks and the other shorter than one.
    void SetUp() override
    {
        FSHelperTest::SetUp();
        m_a = TestSupport::randomBytes(10000, 11);
        m_b = TestSupport::randomBytes(300, 12);
        ASSERT_TRUE(writeFile(path("a.bin"), m_a));
        ASSERT_TRUE(writeFile(path("b.bin"), m_b));
    }
    QByteArray m_a, m_b;
};

TEST_F(CombineFilesTest, JoinsSlicesInListOrder)
{
    // The three lists are read side by side: entry i of each describes one slice. b.bin comes
    // twice, so a file may be used again and at another offset. The slice of a.bin runs from 4000
    // to exactly its end at 10000, and the last slice is the whole of b.bin; both ends are still
    // within bounds.
    QStringList paths{path("b.bin"), path("a.bin"), path("b.bin")};
    QList<int> offs{10, 4000, 0};
    QList<qint64> lens{20, 6000, 300};
    const QByteArray expected = m_b.mid(10, 20) + m_a.mid(4000, 6000) + m_b;

    BufferStream dst;
    EXPECT_TRUE(FSHelper::combine_files(paths, offs, lens, dst.stream));
    EXPECT_EQ(dst.buffer.data(), expected);

    const QString out = path("out.bin");
    // Longer than the result of 6320 bytes, so the form that takes a path has to truncate what was
    // there.
    ASSERT_TRUE(writeFile(out, TestSupport::randomBytes(50000, 7)));
    EXPECT_TRUE(FSHelper::combine_files(paths, offs, lens, out));
    EXPECT_EQ(readFile(out), expected);
}

TEST_F(CombineFilesTest, FailuresNameTheFileAndKeepEarlierSlices)
{
    struct Case
    {
        const char *name;
        int offset;
        qint64 length;
        int err;
        QString message;
    };
    const QString b = path("b.bin");
    const QString missing = path("missing.bin");
    // b.bin has 300 bytes. Offset 301 lies beyond its end and fails at the seek, with the offset
    // added to the message. Offset 200 can be reached, but only 100 of the 101 bytes follow, so
    // that case fails while reading, under streamncopy's name. Seek and length failures therefore
    // carry different codes.
    const std::vector<Case> cases = {
        {"offset beyond the end", 301, 1, ZoSeekFailed,
         warning("[FSHelper::combine_file] Failed to seek the file", b) +
             QStringLiteral("to 301 ")},
        {"negative offset", -1, 1, ZoSeekFailed,
         warning("[FSHelper::combine_file] Failed to seek the file", b) + QStringLiteral("to -1 ")},
        {"slice past the end", 200, 101, ZoShortRead,
         warning("[FSHelper::streamncopy] Failed to read data from the file", b)},
        {"negative length", 0, -2, ZoShortRead,
         QStringLiteral("[FSHelper::streamncopy] Refused a negative length: -2 ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first slice is always good, so the failure falls on the second and the test can see
        // what happens to bytes already written.
        QStringList paths{path("a.bin"), b};
        QList<int> offs{0, c.offset};
        QList<qint64> lens{100, c.length};
        BufferStream dst;
        FSHelper::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(FSHelper::combine_files(paths, offs, lens, dst.stream));
        EXPECT_EQ(FSHelper::err, c.err);
        EXPECT_EQ(capture.warnings(), QStringList{c.message});
        // Only the first slice is there. Even the case that had 100 readable bytes in b.bin adds
        // none of them, as they do not make up the 101 asked for.
        EXPECT_EQ(dst.buffer.data(), m_a.left(100));
    }

    // A file that cannot be opened is tried on its own; here the message names the file and no
    // offset.
    QStringList paths{missing};
    QList<int> offs{0};
    QList<qint64> lens{1};
    BufferStream dst;
    LogCapture capture;
    EXPECT_FALSE(FSHelper::combine_files(paths, offs, lens, dst.stream));
    EXPECT_EQ(FSHelper::err, ZoOpenFailed);
    EXPECT_EQ(capture.warnings(),
              QStringList{warning("[FSHelper::combine_file] Failed to open the file", missing)});
}

TEST_F(CombineFilesTest, ListsThatDoNotPairUpAreRefusedBeforeTheDestinationIsTouched)
{
    struct Case
    {
        const char *name;
        QStringList paths;
        QList<int> offs;
        QList<qint64> lens;
        const char *counts;
    };
    // The counts stand in the order files, offsets, lengths: "2 1 2" means that one offset is
    // missing. Three empty lists do match in size but are refused too, so there is no successful
    // call that joins nothing.
    const std::vector<Case> cases = {
        {"empty", {}, {}, {}, "0 0 0 "},
        {"offset missing", {path("a.bin"), path("b.bin")}, {0}, {1, 1}, "2 1 2 "},
        {"length extra", {path("a.bin")}, {0}, {1, 1}, "1 1 2 "},
    };
    const QString out = path("out.bin");
    ASSERT_TRUE(writeFile(out, "keep"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> offs = c.offs;
        QList<qint64> lens = c.lens;
        FSHelper::err = ZoOk;
        LogCapture capture;
        // The path form has to compare the lists before it opens the output, since opening would
        // already empty it.
        EXPECT_FALSE(FSHelper::combine_files(c.paths, offs, lens, out));
        EXPECT_EQ(FSHelper::err, ZoNotFound);
        EXPECT_EQ(readFile(out), QByteArray("keep"));

        BufferStream dst;
        EXPECT_FALSE(FSHelper::combine_files(c.paths, offs, lens, dst.stream));
        EXPECT_EQ(dst.buffer.size(), 0);
        const QString tail =
            QStringLiteral(" The file, offset and length lists are empty or differ in size: ") +
            QString::fromUtf8(c.counts);
        // The capture spans both calls, so two lines are expected in the order of the calls. They
        // differ in the name at the start: combine_files for the form with a path, combine_file
        // for the one with a stream.
        EXPECT_EQ(capture.warnings(),
                  (QStringList{QStringLiteral("[FSHelper::combine_files]") + tail,
                               QStringLiteral("[FSHelper::combine_file]") + tail}));
    }
}

TEST_F(CombineFilesTest, PathFormNeverWritesThroughALink)
{
    const QString victim = path("victim.txt");
    ASSERT_TRUE(writeFile(victim, "victim"));
    const QString out = path("out.bin");
    // The link stands where the output should go. Opening must fail there instead of leading the
    // write to the victim.
    ASSERT_TRUE(QFile::link(victim, out));
    QStringList paths{path("a.bin")};
    QList<int> offs{0};
    QList<qint64> lens{10};
    LogCapture capture;
    EXPECT_FALSE(FSHelper::combine_files(paths, offs, lens, out));
    EXPECT_EQ(FSHelper::err, ZoOpenFailed);
    EXPECT_EQ(capture.warnings(),
              QStringList{warning("[FSHelper::combine_files] Failed to open the file", out)});
    EXPECT_EQ(readFile(victim), QByteArray("victim"));
}

// ---------------------------------------------------------------- dir_rm_sub

TEST_F(FSHelperTest, DirRmSubRemovesHiddenAndReadOnlyEntriesAndKeepsTheTopAndOtherNames)
{
    const QString top = path("top");
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/sub/.deeper")));
    for (const char *name : {"/.hidden", "/plain.txt", "/sub/ro.txt", "/sub/.deeper/ro2"}) {
        const QString file = top + QString::fromUtf8(name);
        ASSERT_TRUE(writeFile(file, "x"));
        // Files that their owner may only read. Removing a file needs write permission on its
        // folder and not on the file itself, so this must be no obstacle.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0400), 0);
    }
    // A second name outside: the file stays there with its mode.
    const QByteArray other = QFile::encodeName(path("other-name"));
    ASSERT_EQ(::link(QFile::encodeName(top + QStringLiteral("/plain.txt")).constData(),
                     other.constData()),
              0);
    LogCapture capture;
    EXPECT_TRUE(FSHelper::dir_rm_sub(top));
    EXPECT_TRUE(QFileInfo(top).isDir());
    // Hidden and System are asked for as well; otherwise names starting with a dot, broken links
    // or pipes would be overlooked and the folder would seem empty.
    EXPECT_TRUE(
        QDir(top).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(capture.warnings().isEmpty());
    struct stat st;
    ASSERT_EQ(::stat(other.constData(), &st), 0);
    // The mode belongs to the file and not to the name, so a chmod before the removal would have
    // shown here.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
}

// x, Y and z are handled in that order whatever their case and kind: the
// folder Y cannot be emptied, so x is gone and z is still there.
TEST_F(FSHelperTest, DirRmSubWorksInCaseInsensitiveOrderAndStopsAtAnUnlistedEntry)
{
    const QString victim = path("victim.txt");
    ASSERT_TRUE(writeFile(victim, "victim"));
    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> plant;
    };
    // None of these entries is removed. They are what keeps the folder Y from becoming empty, so
    // that removing Y fails.
    const std::vector<Case> cases = {
        {"symbolic link", [&](const QString &at) { return QFile::link(victim, at); }},
        {"dangling link", [&](const QString &at) { return QFile::link(path("none"), at); }},
        {"pipe",
         [&](const QString &at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = path("top");
        ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/Y")));
        ASSERT_TRUE(writeFile(top + QStringLiteral("/x"), "x"));
        ASSERT_TRUE(writeFile(top + QStringLiteral("/z"), "z"));
        ASSERT_TRUE(writeFile(top + QStringLiteral("/Y/a"), "a"));
        // Placed inside Y and not at the top, so that the failure is that of a subfolder with
        // neighbours on both sides in the order.
        ASSERT_TRUE(c.plant(top + QStringLiteral("/Y/special")));
        FSHelper::err = ZoOk;
        LogCapture capture;

        EXPECT_FALSE(FSHelper::dir_rm_sub(top));
        EXPECT_EQ(FSHelper::err, ZoRmdirFailed);
        // The only warning names the folder that could not be removed and not the entry that was
        // in the way.
        EXPECT_EQ(capture.warnings(),
                  QStringList{warning("[FSHelper::dir_rm_sub] Failed to remove the directory",
                                      top + QStringLiteral("/Y"))});
        EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/x")));
        // The ordinary file inside Y is gone: the contents are removed before the folder itself is
        // tried, and nothing is restored after the failure.
        EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/Y/a")));
        EXPECT_TRUE(QFileInfo::exists(top + QStringLiteral("/z")));
        // The link was not followed, so its target is still there with its content.
        EXPECT_EQ(readFile(victim), QByteArray("victim"));

        ::unlink(QFile::encodeName(top + QStringLiteral("/Y/special")).constData());
        // Clears the leftovers, because the next case builds the same tree under the same name.
        ASSERT_TRUE(QDir(top).removeRecursively());
    }
}

TEST_F(FSHelperTest, DirRmSubNeedsAnExistingFolder)
{
    const QString file = path("file.txt");
    ASSERT_TRUE(writeFile(file, "x"));
    // A path that does not exist and one that leads to a file are answered alike, with the same
    // code and message.
    for (const QString &target : {path("missing"), file}) {
        FSHelper::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(FSHelper::dir_rm_sub(target));
        EXPECT_EQ(FSHelper::err, ZoNotFound);
        EXPECT_EQ(
            capture.warnings(),
            QStringList{warning("[FSHelper::dir_rm_sub] Failed to find the directory", target)});
    }
    // The file given in place of a folder must not have been deleted.
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(FSHelperTest, DirRmSubReportsAFileThatCannotBeRemoved)
{
    const QString top = path("top");
    ASSERT_TRUE(QDir().mkpath(top));
    ASSERT_TRUE(writeFile(top + QStringLiteral("/a.txt"), "a"));
    // Bound only after the file has been written, as nothing can be created in the folder
    // afterwards. Permission bits would not do here: root, whose rights the mount needs, is not
    // held back by them.
    ReadOnlyBind readOnly(top);
    if (!readOnly.ok())
        GTEST_SKIP() << "a read-only bind mount needs root in a private mount namespace";
    LogCapture capture;
    EXPECT_FALSE(FSHelper::dir_rm_sub(top));
    EXPECT_EQ(FSHelper::err, ZoRemoveFailed);
    EXPECT_EQ(capture.warnings(),
              QStringList{warning("[FSHelper::dir_rm_sub] Failed to remove the file",
                                  top + QStringLiteral("/a.txt"))});
    // The failed removal ends the call with the entry still in place.
    EXPECT_TRUE(QFileInfo::exists(top + QStringLiteral("/a.txt")));
}

// ---------------------------------------------------------------- copy_file

TEST_F(FSHelperTest, CopyFileReplacesAndCreatesMissingFolders)
{
    const QString src = path("src.txt");
    ASSERT_TRUE(writeFile(src, "new content"));

    // An existing file without write permission is no obstacle, because the old destination is
    // removed before the copy and not written into.
    const QString readOnly = path("ro.txt");
    ASSERT_TRUE(writeFile(readOnly, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    EXPECT_TRUE(FSHelper::copy_file(readOnly, src));
    EXPECT_EQ(readFile(readOnly), QByteArray("new content"));

    // None of the folders a, b and c exists yet; the copy has to make the whole chain.
    const QString deep = path("a/b/c/copy.txt");
    EXPECT_TRUE(FSHelper::copy_file(deep, src));
    EXPECT_EQ(readFile(deep), QByteArray("new content"));

    // A link at the destination is replaced itself; its target keeps content and mode.
    const QString victim = path("victim.txt");
    ASSERT_TRUE(writeFile(victim, "victim"));
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
    const QString link = path("link.txt");
    ASSERT_TRUE(QFile::link(victim, link));
    EXPECT_TRUE(FSHelper::copy_file(link, src));
    // Here a link at the destination gives way to an ordinary file, whereas stream2file refuses to
    // write at such a path at all.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(link), QByteArray("new content"));
    EXPECT_EQ(readFile(victim), QByteArray("victim"));
    EXPECT_EQ(modeOf(victim), 0644u);
}

TEST_F(FSHelperTest, CopyFileFailures)
{
    const QString src = path("src.txt");
    ASSERT_TRUE(writeFile(src, "content"));
    const QString folder = path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    // A known mode, so that the check after the loop can tell whether the failed attempt to
    // replace the folder changed it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString plainFile = path("plain");
    ASSERT_TRUE(writeFile(plainFile, "p"));

    struct Case
    {
        const char *name;
        QString dst;
        QString src;
        int err;
        QString message;
    };
    // The cases fail at different steps: finding the source, clearing the destination, making its
    // folder and copying. A folder as source gives the same text as a missing one but another
    // code, ZoCopyFailed instead of ZoNotFound, so callers that need to tell them apart have to
    // look at err.
    const std::vector<Case> cases = {
        {"missing source", path("out.txt"), path("missing.txt"), ZoNotFound,
         warning("[FSHelper::copy_file] Failed to find the source file", path("missing.txt"))},
        {"destination is a folder", folder, src, ZoRemoveFailed,
         warning("[FSHelper::copy_file] Failed to remove the destination file", folder)},
        {"destination folder is a file", path("plain/sub/out.txt"), src, ZoMkdirFailed,
         warning("[FSHelper::copy_file] Failed to make the destination directory path",
                 path("plain/sub"))},
        {"source is a folder", path("out2.txt"), folder, ZoCopyFailed,
         warning("[FSHelper::copy_file] Failed to find the source file", folder)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FSHelper::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(FSHelper::copy_file(c.dst, c.src));
        EXPECT_EQ(FSHelper::err, c.err);
        EXPECT_EQ(capture.warnings(), QStringList{c.message});
    }
    // The folder was the destination in one case and the source in another. Neither attempt may
    // have removed it or changed its mode, and the file that stood in the way of a folder is
    // untouched too.
    EXPECT_EQ(modeOf(folder), 0755u);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(readFile(plainFile), QByteArray("p"));
}

// ---------------------------------------------------------------- dir_cp_sub

TEST_F(FSHelperTest, DirCpSubMergesIntoAnExistingDestination)
{
    const QString src = path("src");
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/sub/deeper")));
    ASSERT_TRUE(writeFile(src + QStringLiteral("/same.txt"), "from source"));
    ASSERT_TRUE(writeFile(src + QStringLiteral("/.hidden"), "hidden"));
    ASSERT_TRUE(writeFile(src + QStringLiteral("/sub/deeper/leaf"), "leaf"));
    // The link leads to a file that is itself copied, so a copy that followed links would leave a
    // second file named "link" in the destination.
    ASSERT_TRUE(QFile::link(src + QStringLiteral("/same.txt"), src + QStringLiteral("/link")));

    const QString dst = path("dst");
    ASSERT_TRUE(QDir().mkpath(dst));
    // One name exists on both sides and one only in the destination: the first is overwritten and
    // the second stays, since the copy adds to the folder and does not mirror it.
    ASSERT_TRUE(writeFile(dst + QStringLiteral("/same.txt"), "old"));
    ASSERT_TRUE(writeFile(dst + QStringLiteral("/other.txt"), "other"));

    EXPECT_TRUE(FSHelper::dir_cp_sub(dst, src));
    EXPECT_EQ(readFile(dst + QStringLiteral("/same.txt")), QByteArray("from source"));
    EXPECT_EQ(readFile(dst + QStringLiteral("/other.txt")), QByteArray("other"));
    EXPECT_EQ(readFile(dst + QStringLiteral("/.hidden")), QByteArray("hidden"));
    EXPECT_EQ(readFile(dst + QStringLiteral("/sub/deeper/leaf")), QByteArray("leaf"));
    // Links are passed over without making the call fail.
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("/link")));

    // Here the destination and the folders above it do not exist, so they have to be created
    // first.
    const QString fresh = path("new/chain/dst");
    EXPECT_TRUE(FSHelper::dir_cp_sub(fresh, src));
    EXPECT_EQ(readFile(fresh + QStringLiteral("/sub/deeper/leaf")), QByteArray("leaf"));
}

TEST_F(FSHelperTest, DirCpSubFailures)
{
    const QString src = path("src");
    ASSERT_TRUE(QDir().mkpath(src));
    ASSERT_TRUE(writeFile(src + QStringLiteral("/a"), "a"));
    const QString plainFile = path("plain");
    ASSERT_TRUE(writeFile(plainFile, "p"));

    LogCapture capture;
    EXPECT_FALSE(FSHelper::dir_cp_sub(path("dst"), path("missing")));
    EXPECT_EQ(FSHelper::err, ZoNoSourceDir);
    EXPECT_EQ(capture.warnings(),
              QStringList{warning("[FSHelper::dir_cp_sub] Failed to find the source directory",
                                  path("missing"))});
    // The source is looked for before anything is created, so a wrong source path leaves no empty
    // destination behind.
    EXPECT_FALSE(QFileInfo::exists(path("dst")));

    capture.clear();
    // "plain" is a file, so no folder can be made below it. The source exists, which leaves making
    // the destination as the only step that can fail.
    EXPECT_FALSE(FSHelper::dir_cp_sub(path("plain/dst"), src));
    EXPECT_EQ(FSHelper::err, ZoMkdirFailed);
    EXPECT_EQ(
        capture.warnings(),
        QStringList{warning("[FSHelper::dir_cp_sub] Failed to make the destination directory path",
                            path("plain/dst"))});
}

// ---------------------------------------------------------------- set_file_time

TEST_F(FSHelperTest, SetFileTimeSetsWholeSecondsCountedAsUtc)
{
    const QString file = path("timed.txt");
    ASSERT_TRUE(writeFile(file, "x"));
    const QDate day(2010, 1, 1);
    struct Case
    {
        const char *name;
        QDateTime modified;
        QDateTime read;
        qint64 expectedModified;
        qint64 expectedRead;
    };
    // Milliseconds are cut off, not rounded: 12:00:00.999 stays at 12:00:00. The date and clock
    // reading count as if they were UTC: 12:00 with an offset of one hour would really be
    // 1262343600, but 1262347200 is expected. Both ends of the range are allowed, 0 and
    // 4294967294.
    const std::vector<Case> cases = {
        {"UTC", QDateTime(day, QTime(12, 0), Qt::UTC), QDateTime(day, QTime(13, 0), Qt::UTC),
         1262347200, 1262350800},
        {"milliseconds dropped", QDateTime(day, QTime(12, 0, 0, 999), Qt::UTC),
         QDateTime(day, QTime(12, 0, 1, 1), Qt::UTC), 1262347200, 1262347201},
        {"time spec not converted", QDateTime(day, QTime(12, 0), Qt::OffsetFromUTC, 3600),
         QDateTime(day, QTime(12, 0), Qt::LocalTime), 1262347200, 1262347200},
        {"epoch", QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
         QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC), 0, 1},
        {"last second that 32 bits hold", QDateTime(QDate(2106, 2, 7), QTime(6, 28, 14), Qt::UTC),
         QDateTime(day, QTime(12, 0), Qt::UTC), 4294967294, 1262347200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        // The second argument is a null date here and the call still succeeds, so only the last
        // two have to be usable: first the modification time, then the access time.
        ASSERT_TRUE(FSHelper::set_file_time(file, QDateTime(), c.modified, c.read));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.expectedModified);
        // Whole seconds mean that the part below a second is set to 0 and not left at its former
        // value.
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_EQ(st.st_atim.tv_sec, c.expectedRead);
        EXPECT_TRUE(capture.warnings().isEmpty());
    }
}

// The payload carries milliseconds, and what the export writes keeps them; set_file_time keeps
// to whole seconds as it always has.
TEST_F(FSHelperTest, ExportedFilesKeepTheMillisecondsThePayloadCarries)
{
    const QDateTime modified(QDate(2010, 1, 1), QTime(12, 0, 0, 999), Qt::UTC);
    const QDateTime read(QDate(2106, 2, 7), QTime(6, 28, 14, 1), Qt::UTC);
    const QByteArray content = "twelve bytes";
    const QString srcPath = path("src.bin");
    ASSERT_TRUE(writeFile(srcPath, content));
    // Both functions that write a payload to disk are held to the same result, one writing to the
    // target directly and the other by way of a staging file.
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replace_file" : "export_file");
        const QString target = path(replacing ? "replaced.bin" : "exported.bin");
        SourceStream src(srcPath);
        ASSERT_TRUE(
            replacing ? FSHelper::replace_file(target, src.stream, content.size(), modified, read)
                      : FSHelper::export_file(target, src.stream, content.size(), modified, read));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1262347200);
        // 999 milliseconds in nanoseconds. The access time ends in 1 millisecond, which gives
        // 1000000, so swapped or rounded values would be noticed.
        EXPECT_EQ(st.st_mtim.tv_nsec, 999000000);
        EXPECT_EQ(st.st_atim.tv_sec, 4294967294);
        EXPECT_EQ(st.st_atim.tv_nsec, 1000000);
    }
    struct timespec times[2];
    ASSERT_TRUE(FSHelper::export_times(modified, read, times));
    // The array is in the order that utimensat and futimens take: index 0 is the access time and
    // index 1 the modification time, the reverse of the order in which the arguments are given.
    EXPECT_EQ(times[1].tv_nsec, 999000000);
    EXPECT_EQ(times[0].tv_nsec, 1000000);
}

TEST_F(FSHelperTest, SetFileTimeRefusesTimesThatCannotBeExpressed)
{
    const QString file = path("timed.txt");
    ASSERT_TRUE(writeFile(file, "x"));
    const QDateTime good(QDate(2010, 1, 1), QTime(12, 0), Qt::UTC);
    // Gives the file known times first, so that the checks in the loop can show that a refused
    // call changed neither of them.
    ASSERT_TRUE(FSHelper::set_file_time(file, QDateTime(), good, good));

    struct Case
    {
        const char *name;
        QString path;
        QDateTime modified;
        QDateTime read;
    };
    // The latest second allowed is 06:28:14 on that day in 2106, 0xFFFFFFFE; one second later is
    // refused. The bad value stands now in the one time and now in the other, so both have to be
    // checked. The missing file has good times and fails with the same code.
    const std::vector<Case> cases = {
        {"before 1970", file, QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC), good},
        {"null", file, good, QDateTime()},
        {"beyond 0xFFFFFFFE", file, QDateTime(QDate(2106, 2, 7), QTime(6, 28, 15), Qt::UTC), good},
        {"far future", file, good, QDateTime(QDate(3000, 1, 1), QTime(0, 0), Qt::UTC)},
        {"missing file", path("missing.txt"), good, good},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FSHelper::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(FSHelper::set_file_time(c.path, good, c.modified, c.read));
        EXPECT_EQ(FSHelper::err, ZoTimeFailed);
        EXPECT_EQ(capture.warnings(),
                  QStringList{warning("[FSHelper::set_file_time] Failed to set time for the file",
                                      c.path)});
        struct stat st;
        // Looks at the existing file even when the call was given another path. stat does not
        // change the access time, so the check can be repeated from case to case.
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1262347200);
        EXPECT_EQ(st.st_atim.tv_sec, 1262347200);
    }
}

} // namespace
