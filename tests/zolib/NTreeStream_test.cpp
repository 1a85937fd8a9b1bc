// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The payload: the bytes of every field, storing a tree, reading it back, damaged input.
#include "FSHelper.h"
#include "FaultInjector.h"
#include "NTreeTestUtil.h"
#include "ZoError.h"

#include <QTemporaryDir>

#include <cerrno>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

using NTreeTest::fromHex;
using NTreeTest::link;
using NTreeTest::makeNode;
using NTreeTest::MemoryStream;
using NTreeTest::y2k;
using TestSupport::LogCapture;

namespace {

// The example payload: pkg/ holding a.txt with "hi", every time 2000-01-01 UTC,
// present markers holding one zero byte.
#define T                                                                                          \
    "00256859"                                                                                     \
    "00000000"                                                                                     \
    "02"
// Holds two records and the contents after them: 63 bytes for pkg, 67 for a.txt, then the two
// bytes of its text, 132 in all. A record starts with four markers, each a byte count and that
// many bytes, where a count of zero means absent. Then come the folder flag, the name as a byte
// count and UTF-16 text, three times of nine bytes and a size of eight. The tests compare against
// these bytes, read them back and cut them short.
const char kExampleHex[] = "000000000000000000000000"
                           "0000000100"
                           "01"
                           "00000006"
                           "0070006B0067" T T T "0000000000000000"
                           "0000000100"
                           "000000000000000000000000"
                           "00"
                           "0000000A"
                           "0061002E007400780074" T T T "0000000000000002"
                           "6869";
#undef T

// Provides a temporary folder for tests whose nodes need contents on disk. Streams live in memory,
// in MemoryStream; what store_tree copies comes from the real files that abs_path names.
class NTreeStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(TestSupport::writeFile(path, bytes));
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(NTreeStreamTest, ExampleTreeIsStoredAsTheListedBytesAndReadBack)
{
    const QByteArray expected = fromHex(kExampleHex);
    // Checks the constant itself first, so a slip in the hex digits is not taken for a fault in
    // the writer.
    ASSERT_EQ(expected.size(), 132);

    std::unique_ptr<NTreeNode> root(makeNode(QStringLiteral("pkg"), true));
    NTreeNode *file = makeNode(QStringLiteral("a.txt"), false, 2);
    // store_tree opens the file by abs_path, so the node needs one although the path is not
    // stored. this-> is needed because the local file hides the method.
    file->info.abs_path = this->file(QStringLiteral("a.txt"), "hi");
    link(*root, {file});
    MemoryStream out;
    ASSERT_TRUE(NTreeUtil::store_tree(*root, out.stream()));
    EXPECT_EQ(out.bytes().toHex(), expected.toHex());

    MemoryStream in(expected);
    std::unique_ptr<NTreeNode> read = NTreeTest::readTree(in);
    ASSERT_TRUE(read);
    // Reading stops after the records, at 63 + 67 = 130, and leaves the contents to the caller.
    EXPECT_EQ(in.pos(), 130);
    EXPECT_EQ(in.rest(), QByteArray("hi"));
    EXPECT_EQ(NTreeTest::describe(*read), QStringLiteral("pkg/(a.txt)"));
    const NTreeNode *a = read->first_child;
    EXPECT_EQ(read->parent, nullptr);
    EXPECT_EQ(read->next, nullptr);
    EXPECT_EQ(a->parent, read.get());
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(a->info.size, 2);
    EXPECT_TRUE(a->info.abs_path.isNull());
    for (const NTreeNode *n : {static_cast<const NTreeNode *>(read.get()), a}) {
        for (const QDateTime &t : {n->info.created, n->info.last_modified, n->info.last_read}) {
            EXPECT_EQ(t, y2k());
            EXPECT_EQ(t.timeSpec(), Qt::UTC);
        }
    }
}

TEST_F(NTreeStreamTest, RecordFieldsHaveTheirQt46Bytes)
{
    // Streaming a KFileInfo writes no markers, so hex begins with the folder flag.
    struct Case
    {
        const char *what;
        KFileInfo info;
        QByteArray hex; // fields 5 to 10
    };
    auto info = [](bool isDir, const QString &name, const QDateTime &time, qint64 size) {
        KFileInfo i;
        i.is_dir = isDir;
        i.name = name;
        i.created = i.last_modified = i.last_read = time;
        i.abs_path = QStringLiteral("/not/stored");
        i.size = size;
        return i;
    };
    // A null time is a day of zero, then a clock and a spec byte with every bit set.
    const QByteArray null = "00000000ffffffffff";
    // A null name has the count ffffffff, an empty one the count zero. 86399999 ms is the last
    // millisecond of a day, 05265bff in hex, so the day must not move on. In the offset row 02:00
    // at two hours ahead is midnight UTC, hence a clock of zero. The date in the last row lies
    // before day 1 and is written as day zero.
    const std::vector<Case> cases = {
        {"null name and times", info(false, QString(), QDateTime(), 0),
         "00ffffffff" + null + null + null + "0000000000000000"},
        {"empty name, negative size", info(true, QString(""), QDateTime(), -2),
         "0100000000" + null + null + null + "fffffffffffffffe"},
        {"milliseconds", info(false, QStringLiteral("x"), y2k().addMSecs(86399999), 1),
         "00000000020078" + QByteArray("002568590526 5bff02").replace(' ', "").repeated(3) +
             "0000000000000001"},
        // Four bytes per character beyond the BMP: its surrogate pair.
        {"surrogates", info(false, QString::fromUcs4(U"\U0001F600b"), y2k(), 0),
         "0000000006d83dde000062" + QByteArray("002568590000000002").repeated(3) +
             "0000000000000000"},
        // No offset travels: the clock is given in UTC.
        {"offset",
         info(false, QString(""),
              QDateTime(QDate(2000, 1, 1), QTime(2, 0), Qt::OffsetFromUTC, 7200), 0),
         "0000000000" + QByteArray("002568590000000003").repeated(3) + "0000000000000000"},
        {"date before any Julian day",
         info(false, QString(""), QDateTime(QDate(-4714, 11, 23), QTime(0, 0), Qt::UTC), 0),
         "0000000000" + QByteArray("000000000000000002").repeated(3) + "0000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream out;
        out.stream() << c.info;
        EXPECT_EQ(out.bytes().toHex(), c.hex);

        MemoryStream in(QByteArray::fromHex(c.hex));
        KFileInfo read;
        in.stream() >> read;
        EXPECT_EQ(in.stream().status(), QDataStream::Ok);
        EXPECT_EQ(read.is_dir, c.info.is_dir);
        EXPECT_EQ(read.name, c.info.name);
        EXPECT_EQ(read.name.isNull(), c.info.name.isNull());
        // A day of zero or less does not survive: it comes back as a null time. The offset row
        // still compares equal, because QDateTime compares moments and 02:00 at +2 h is 00:00 UTC.
        EXPECT_EQ(read.created, c.info.created.isValid() && c.info.created.date().toJulianDay() > 0
                                    ? c.info.created
                                    : QDateTime());
        EXPECT_EQ(read.size, c.info.size);
        EXPECT_TRUE(read.abs_path.isNull());
    }
}

TEST_F(NTreeStreamTest, LocalTimesCarryTheirStandardOrDaylightSpec)
{
    // The spec byte tells standard from daylight-saving time, so the test
    // needs a zone that has both.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // Puts the zone back on every way out of the test, the skip included. qgetenv gives a null
    // array for an unset variable, which is then removed again rather than set to nothing.
    struct Restore
    {
        QByteArray tz;
        ~Restore()
        {
            if (tz.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", tz);
            ::tzset();
        }
    } restore{savedTz};
    const QDateTime winter(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);
    const QDateTime summer(QDate(2000, 7, 1), QTime(12, 0), Qt::LocalTime);
    // Without zone data July has no daylight-saving time, and both times would have the same spec
    // byte.
    if (!summer.isDaylightTime())
        GTEST_SKIP() << "no time zone data for Europe/Berlin on this machine";

    for (const auto &[time, spec] : {std::pair{winter, '\0'}, std::pair{summer, '\1'}}) {
        KFileInfo info;
        info.created = time;
        MemoryStream out;
        out.stream() << info;
        // The slice skips the flag (1 byte) and the name's count (4) and takes one time (9). Noon
        // is 43200000 ms in both rows; converted to UTC it would be 11:00 in winter and 10:00 in
        // summer.
        const QByteArray bytes = out.bytes();
        // is_dir, null name, then the creation time: the local clock itself.
        EXPECT_EQ(
            bytes.mid(5, 9).toHex(),
            (QByteArray::number(quint32(time.date().toJulianDay()), 16).rightJustified(8, '0') +
             QByteArray::number(quint32(time.time().msecsSinceStartOfDay()), 16)
                 .rightJustified(8, '0') +
             QByteArray(1, spec).toHex()));
        MemoryStream in(bytes);
        KFileInfo read;
        in.stream() >> read;
        EXPECT_EQ(read.created, time);
        EXPECT_EQ(read.created.timeSpec(), Qt::LocalTime);
    }
}

TEST_F(NTreeStreamTest, DamagedFieldsReadAsNullOrEmpty)
{
    struct Case
    {
        const char *what;
        QByteArray hex;
        QString name;
        bool nameNull;
        bool createdValid;
        qint64 size;
        QDataStream::Status status;
    };
    const QByteArray t = "002568590000000002";
    // Bad days and clocks cost just that time: the stream stays Ok and the size after it is still
    // 5. 05265c00 is 86400000 ms, one more than the last millisecond of a day. A short or odd name
    // gives a null string, while a count cut to three bytes gives an empty one. The huge count
    // fffffffe is even and is not the null mark ffffffff, so it has to be measured against the
    // bytes present.
    const std::vector<Case> cases = {
        // Julian day 0 is a null date, never a day in 4714 BC.
        {"day zero",
         "00ffffffff"
         "000000000000000002" +
             t + t + "0000000000000005",
         QString(), true, false, 5, QDataStream::Ok},
        {"time beyond the day",
         "00ffffffff"
         "002568590526 5c0002" +
             t + t + "0000000000000005",
         QString(), true, false, 5, QDataStream::Ok},
        {"time marked null",
         "00ffffffff"
         "00256859ffffffff02" +
             t + t + "0000000000000005",
         QString(), true, false, 5, QDataStream::Ok},
        // Cut inside the size: that field reads as zero.
        {"cut in the size",
         "0000000002"
         "0061" +
             t + t + t + "000000000000",
         QStringLiteral("a"), false, true, 0, QDataStream::ReadPastEnd},
        {"cut in the name",
         "0000000004"
         "0061",
         QString(), true, false, 0, QDataStream::ReadPastEnd},
        {"cut in the name's count", "00000000", QString(""), false, false, 0,
         QDataStream::ReadPastEnd},
        {"odd byte count",
         "0000000003"
         "006100" +
             t + t + t,
         QString(), true, false, 0, QDataStream::ReadCorruptData},
        // A count of almost 4 GiB over a few bytes must not be trusted.
        {"huge byte count",
         "00fffffffe"
         "00610062",
         QString(), true, false, 0, QDataStream::ReadPastEnd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream in(QByteArray::fromHex(QByteArray(c.hex).replace(' ', "")));
        KFileInfo read;
        // Reading must leave abs_path as it was, since the stream holds nothing for it.
        read.abs_path = QStringLiteral("/kept");
        in.stream() >> read;
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.name.isNull(), c.nameNull);
        EXPECT_EQ(read.created.isValid(), c.createdValid);
        EXPECT_EQ(read.size, c.size);
        EXPECT_EQ(in.stream().status(), c.status);
        EXPECT_EQ(read.abs_path, QStringLiteral("/kept"));
    }
}

TEST_F(NTreeStreamTest, SmallTreesHaveTheirExactLayout)
{
    struct Case
    {
        const char *what;
        std::function<NTreeNode *()> make;
        QByteArray contents;
        QString shape;
    };
    // In the last row the files are e1, x and e2 in tree order, with x inside sub, and x alone has
    // contents. The payload therefore ends in xy with no gap or mark for the empty files.
    const std::vector<Case> cases = {
        {"one file as root",
         [&] {
             NTreeNode *f = makeNode(QStringLiteral("f.bin"), false, 3);
             f->info.abs_path = file(QStringLiteral("f.bin"), "abc");
             return f;
         },
         "abc", QStringLiteral("f.bin")},
        {"empty folder as root", [] { return makeNode(QStringLiteral("pkg"), true); }, "",
         QStringLiteral("pkg/")},
        {"empty files add no contents",
         [&] {
             NTreeNode *root = makeNode(QStringLiteral("pkg"), true);
             NTreeNode *sub = makeNode(QStringLiteral("sub"), true);
             std::vector<NTreeNode *> files;
             for (const char *name : {"e1", "x", "e2"}) {
                 const QByteArray content = qstrcmp(name, "x") == 0 ? "xy" : "";
                 files.push_back(makeNode(QString::fromLatin1(name), false, content.size()));
                 files.back()->info.abs_path = file(QString::fromLatin1(name), content);
             }
             link(*root, {files[0], sub, files[2]});
             link(*sub, {files[1]});
             return root;
         },
         "xy", QStringLiteral("pkg/(e1,sub/(x),e2)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<NTreeNode> root(c.make());
        MemoryStream out;
        ASSERT_TRUE(NTreeUtil::store_tree(*root, out.stream()));
        const QByteArray tree = NTreeTest::treeSection(*root);
        // After the records the contents follow directly; their lengths stand in the records.
        EXPECT_EQ(out.bytes(), tree + c.contents);
        if (!root->first_child) { // a lone root: all four markers absent
            EXPECT_EQ(tree.left(16), QByteArray(16, '\0'));
        }

        MemoryStream in(out.bytes());
        std::unique_ptr<NTreeNode> read = NTreeTest::readTree(in);
        ASSERT_TRUE(read);
        EXPECT_EQ(NTreeTest::describe(*read), c.shape);
        EXPECT_EQ(in.rest(), c.contents);
    }
}

TEST_F(NTreeStreamTest, StoreFailsWhenAFileChangedOrCannotBeRead)
{
    const QString path = file(QStringLiteral("grows.txt"), "12345");
    struct Case
    {
        const char *what;
        // Alters the file on disk after the import, so the node still holds the old size.
        std::function<void()> change;
        int err;
        QString message;
        bool readFails = false;
    };
    const QString lengthMessage =
        QStringLiteral("[NTreeUtil::store_files] \"%1\" 's length is changed from 5 to %2 ");
    const QString storeMessage =
        QStringLiteral("[NTreeUtil::store_files] Failed to store file \"%1\" ").arg(path);
    // The rows share one path and run in this order. The second writes five bytes again, which
    // matches the imported size, so the store gets as far as reading. The third swaps the file for
    // a pipe, whose size of 0 differs from 5. The last removes the pipe and makes a folder.
    const std::vector<Case> cases = {
        {"length changed", [&] { TestSupport::writeFile(path, "123456"); }, ZoLengthChanged,
         lengthMessage.arg(path).arg(6)},
        {"read fails", [&] { TestSupport::writeFile(path, "12345"); }, ZoShortRead, storeMessage,
         true},
        // Opening it for reading must not wait for a writer that never comes.
        {"a pipe in its place",
         [&] {
             QFile::remove(path);
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         ZoLengthChanged, lengthMessage.arg(path).arg(0)},
        {"unreadable",
         [&] {
             QFile::remove(path);
             QDir().mkdir(path); // a folder cannot be opened as a file
         },
         ZoOpenFailed, storeMessage},
    };
    std::unique_ptr<NTreeNode> imported(NTreeUtil::import_tree(path));
    ASSERT_TRUE(imported);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // With the imported size of 5 the store would stop at the length check, as a folder
        // reports another size. Taking the size from disk lets it get to the opening. The node
        // keeps this new size, so the row has to stay last.
        if (c.err == ZoOpenFailed)
            imported->info.size = QFileInfo(path).size(); // the size check passes
        MemoryStream out;
        NTreeUtil::err = 0;
        LogCapture log;
        FaultInjector injector;
        if (c.readFails)
            injector.failAt(FaultInjector::Read, 1, EIO);
        EXPECT_FALSE(NTreeUtil::store_tree(*imported, out.stream()));
        EXPECT_EQ(NTreeUtil::err, c.err);
        EXPECT_EQ(log.warnings().last(), c.message);
        EXPECT_EQ(out.bytes(), NTreeTest::treeSection(*imported)); // the records stay written
    }
}

// Contents are read in steps of 256 KiB: files on either side of a step, and empty
// ones, are stored whole and in tree order.
TEST_F(NTreeStreamTest, FilesAroundTheReadStepAreStoredWhole)
{
    const qint64 step = 256 * 1024;
    // Empty files stand first and between others, where a wrong offset would show. The last size
    // needs three full steps and then five bytes.
    const std::vector<qint64> sizes = {0, 1, step - 1, step, step + 1, 0, 3 * step + 5};
    std::unique_ptr<NTreeNode> root(makeNode(QStringLiteral("pkg"), true));
    std::vector<NTreeNode *> files;
    QByteArray contents;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // A seed per file makes the contents differ, so contents in the wrong order are noticed.
        const QByteArray bytes = TestSupport::randomBytes(sizes[i], quint32(i + 1));
        NTreeNode *node = makeNode(QStringLiteral("f%1").arg(i), false, sizes[i]);
        node->info.abs_path = file(node->info.name, bytes);
        files.push_back(node);
        contents += bytes;
    }
    link(*root, files);
    MemoryStream out;
    ASSERT_TRUE(NTreeUtil::store_tree(*root, out.stream()));
    const QByteArray records = NTreeTest::treeSection(*root);
    // The sizes add up to 1572870 bytes. With the lengths known to be equal, the comparison below
    // covers the contents to the end.
    ASSERT_EQ(out.bytes().size(), records.size() + contents.size());
    EXPECT_TRUE(out.bytes().mid(records.size()) == contents);
}

TEST_F(NTreeStreamTest, StoreReportsAFailedWrite)
{
    std::unique_ptr<NTreeNode> root(makeNode(QStringLiteral("pkg"), true));
    link(*root, {makeNode(QStringLiteral("sub"), true)});
    MemoryStream readOnly(QByteArray(), QIODevice::ReadOnly);
    NTreeUtil::err = 0;
    LogCapture log;
    // store_dir writes the records without the contents, so no files are needed on disk.
    EXPECT_FALSE(NTreeUtil::store_dir(*root, readOnly.stream()));
    EXPECT_EQ(NTreeUtil::err, ZoShortWrite);
    // contains is enough here, because Qt may log a warning of its own about the device.
    EXPECT_TRUE(log.contains(
        QStringLiteral("[NTreeUtil::store_dir] Failed to write the record of \"pkg\" ")));
}

TEST_F(NTreeStreamTest, TreeSectionCutShortGivesASmallerTree)
{
    const QByteArray example = fromHex(kExampleHex);
    struct Case
    {
        int length;
        QString shape;
    };
    // The root's record has 17 bytes of markers and a flag before the name. At 21 the markers and
    // the flag are read and the name is empty, but the first-child marker has already promised a
    // child, so an empty one is made. At 80 the child has its 17 marker bytes and nothing else. At
    // 119 the cut falls in its last time, after the name.
    const std::vector<Case> cases = {
        {0, QString("")},               // nothing: one empty file node
        {21, QStringLiteral("/()")},    // inside the root's name
        {63, QStringLiteral("pkg/()")}, // the root alone; its child reads as empty
        {80, QStringLiteral("pkg/()")}, // cut inside the child's record
        {119, QStringLiteral("pkg/(a.txt)")},
    };
    for (const Case &c : cases) {
        MemoryStream in(example.left(c.length));
        std::unique_ptr<NTreeNode> read = NTreeTest::readTree(in);
        // Input of zero bytes still gives a node, not null.
        ASSERT_TRUE(read) << c.length;
        EXPECT_EQ(NTreeTest::describe(*read), c.shape) << c.length;
        EXPECT_EQ(in.pos(), c.length);
    }
}

TEST_F(NTreeStreamTest, MarkerContentIsSkippedWhateverItsLength)
{
    // Three times and a zero size, the 35 bytes that follow the name in a record.
    const QByteArray rest = fromHex("002568590000000002").repeated(3) + QByteArray(8, '\0');
    // A root whose first-child marker holds "abc", as other writers made them;
    // its child "b" with a next-sibling marker of two bytes; then a sibling
    // whose first marker claims 4 GiB but only two bytes follow.
    const QByteArray bytes = fromHex("00000000"
                                     "00000000"
                                     "00000000"
                                     "00000003616263"
                                     "01"
                                     "00000000") +
                             rest +
                             fromHex("0000000100"
                                     "00000000"
                                     "000000024142"
                                     "00000000"
                                     "00"
                                     "00000002"
                                     "0062") +
                             rest +
                             fromHex("ffffffff"
                                     "0000");
    MemoryStream in(bytes);
    std::unique_ptr<NTreeNode> read = NTreeTest::readTree(in);
    ASSERT_TRUE(read);
    // Both entries after the root arrive although their markers hold unusual bytes. The second has
    // no name, since the input ends inside its first marker.
    EXPECT_EQ(NTreeTest::describe(*read), QStringLiteral("/(b,)"));
    // The claim of 4 GiB is met by taking the two bytes that are there.
    EXPECT_EQ(in.pos(), bytes.size());
}

TEST_F(NTreeStreamTest, WideAndDeepTreesAreStoredAndReadWithoutRecursion)
{
    // bench/tree_scale runs the same with a million siblings.
    struct Case
    {
        const char *what;
        int count;
        bool nested;
    };
    const std::vector<Case> cases = {{"200000 siblings", 200000, false},
                                     {"folders nested 100000 deep", 100000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NTreeTest::onSmallStack([&c] {
            std::unique_ptr<NTreeNode> root(makeNode(QStringLiteral("pkg"), true));
            NTreeNode *previous = nullptr;
            NTreeNode *holder = root.get();
            for (int i = 0; i < c.count; ++i) {
                // The pointers are set by hand to get ascending names; attach would put each node
                // in front of the others.
                auto *node = new NTreeNode;
                node->info.name = QString::number(i);
                node->info.is_dir = c.nested;
                node->parent = holder;
                // Nested, each node becomes the holder of the next. Flat, the holder stays the
                // root and previous carries the end of the chain.
                if (c.nested) {
                    holder->first_child = node;
                    holder = node;
                } else {
                    node->prev = previous;
                    (previous ? previous->next : holder->first_child) = node;
                    previous = node;
                }
            }
            MemoryStream out;
            ASSERT_TRUE(NTreeUtil::store_dir(*root, out.stream()));

            MemoryStream in(out.bytes());
            std::unique_ptr<NTreeNode> read = NTreeTest::readTree(in);
            ASSERT_TRUE(read);
            EXPECT_EQ(in.pos(), out.bytes().size());
            int seen = 0;
            const NTreeNode *last = read.get();
            for (const NTreeNode *n = read->first_child; n;
                 n = c.nested ? n->first_child : n->next) {
                ASSERT_EQ(n->info.name, QString::number(seen));
                // last is the node one level up when nested; siblings all have the root as parent.
                ASSERT_EQ(n->parent, c.nested ? last : read.get());
                last = n;
                ++seen;
            }
            // Catches a tree that ends early, which the checks inside the loop would not notice.
            EXPECT_EQ(seen, c.count);
        });
    }
}

} // namespace
