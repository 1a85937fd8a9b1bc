// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Lookups by dotted names, partial documents, and settings files that are broken or hostile.
#include "IniXmlReader.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestSupport::LogCapture;
using TestSupport::writeFile;

// Readable failure messages for the toolkit's strings.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Warnings are compared as whole strings, so the space at the end belongs to the expected message;
// %1 takes the path that was asked for.
const QString kOpenFailed =
    QStringLiteral("[IniXmlReader::set_file] Failed to open the Oxa configuration file \"%1\" ");
const QString kParseFailed =
    QStringLiteral("[IniXmlReader::set_file] Failed to parse the xml ini file! ");

// Expected values depend on every blank and line break here. Leaf occurs under Outer, Group and
// Group.Sub but not directly under the root, which is what separates a direct lookup from a search
// of all descendants.
const QByteArray kSample =
    "<?xml version=\"1.0\"?>\n"
    "<cfg>\n"
    "  <AppFolder>Oxadesk.app</AppFolder>\n"
    "  <Name>first</Name>\n"
    "  <Name>second</Name>\n"
    "  <Padded>\n"
    "    text on its own line\n"
    "  </Padded>\n"
    "  <Blank>  \n\t </Blank>\n"
    "  <Empty/>\n"
    "  <Mixed>a<![CDATA[ <b>&c ]]>d<!-- note --><?pi x?><In>e</In>f</Mixed>\n"
    "  <Outer>o1<Outer>inner</Outer>o2<Leaf>L1</Leaf></Outer>\n"
    "  <Group>\n"
    "    <Leaf>g1</Leaf>\n"
    "    <Sub><Leaf>g2</Leaf></Sub>\n"
    "    <Leaf>g3</Leaf>\n"
    "  </Group>\n"
    "  <ns:Tag xmlns:ns=\"urn:x\">prefixed</ns:Tag>\n"
    "  <Attr name=\"ignored\">value</Attr>\n"
    "  <Entities>&lt;&amp;&gt;&#65;&quot;</Entities>\n"
    "</cfg>\n";

// Each test runs on its own fixture object and so gets a fresh temporary folder, which is deleted
// with its files when the fixture is destroyed.
class IniXmlReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Calls without a name share cfg.xml, so a later call replaces the earlier file's bytes. A
    // test that needs two files at once must name one of them. The write is checked with EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    QString fileWith(const QByteArray &bytes, const QString &name = QStringLiteral("cfg.xml"))
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    QTemporaryDir dir;
};

// A dotted key starts below the root element and goes down one direct child per part, so "cfg"
// itself is not found and neither is "Leaf". The value joins all text inside the element, nested
// elements included: Mixed gives "a", " <b>&c ", "d", "e" and "f", with the comment and the
// processing instruction left out. Text that is only white space counts as nothing, while blanks
// around real text stay, as Padded shows.
TEST_F(IniXmlReaderTest, GetValueTakesFirstDirectChildAndKeepsTextAsWritten)
{
    struct Case
    {
        const char *key;
        QString expected;
        // A null QString equals an empty one in Qt, so the expected string alone cannot tell an
        // absent element from an empty one. Blank and Empty are present and must give a non-null
        // empty string.
        bool null;
    };
    const std::vector<Case> cases = {
        {"AppFolder", QStringLiteral("Oxadesk.app"), false},
        {"appfolder", QString(), true},
        {"APPFOLDER", QString(), true},
        {"Name", QStringLiteral("first"), false},
        {"Padded", QStringLiteral("\n    text on its own line\n  "), false},
        {"Blank", QString(), false},
        {"Empty", QString(), false},
        {"Mixed", QStringLiteral("a <b>&c def"), false},
        {"Outer", QStringLiteral("o1innero2L1"), false},
        {"Outer.Outer", QStringLiteral("inner"), false},
        {"Outer.Leaf", QStringLiteral("L1"), false},
        {"Group", QStringLiteral("g1g2g3"), false},
        {"Group.Leaf", QStringLiteral("g1"), false},
        {"Group.Sub.Leaf", QStringLiteral("g2"), false},
        {"Leaf", QString(), true},
        {"Group.Missing", QString(), true},
        {"Missing.Leaf", QString(), true},
        {"cfg", QString(), true},
        {"ns:Tag", QStringLiteral("prefixed"), false},
        {"Tag", QString(), true},
        {"Attr", QStringLiteral("value"), false},
        {"Attr.name", QString(), true},
        {"Entities", QStringLiteral("<&>A\""), false},
        {"", QString(), true},
        {"Group.", QString(), true},
        {".Group", QString(), true},
        {"Group..Leaf", QString(), true},
    };
    // Capturing starts before the reader is built, so warnings from loading the file are seen as
    // well as those from the lookups.
    LogCapture capture;
    const IniXmlReader reader(fileWith(kSample));
    for (const Case &c : cases) {
        const QString value = reader.get_value(QString::fromUtf8(c.key));
        EXPECT_EQ(value, c.expected) << c.key;
        EXPECT_EQ(value.isNull(), c.null) << c.key;
    }
    // Keys that match nothing, and malformed ones such as "Group..Leaf", must stay silent too.
    EXPECT_TRUE(capture.warnings().isEmpty()) << capture.warnings().join(u'\n').toStdString();
}

// The last part of the key matches at any depth below the element named by the parts before it.
// "Group.Leaf" therefore includes g2 from inside Sub, where get_value stops at g1, and "Outer"
// yields both the outer element and the one nested in it. A blank element still adds an empty
// entry, while a name that matches nothing adds none.
TEST_F(IniXmlReaderTest, GetValueListTakesEveryDescendantInDocumentOrder)
{
    struct Case
    {
        const char *key;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"Name", {QStringLiteral("first"), QStringLiteral("second")}},
        {"Leaf",
         {QStringLiteral("L1"), QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g3")}},
        {"Outer", {QStringLiteral("o1innero2L1"), QStringLiteral("inner")}},
        {"Outer.Outer", {QStringLiteral("inner")}},
        {"Group.Leaf", {QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g3")}},
        {"Group.Sub.Leaf", {QStringLiteral("g2")}},
        {"Blank", {QString()}},
        {"name", {}},
        {"Missing", {}},
        {"Missing.Leaf", {}},
        {"cfg", {}},
        {"", {}},
        {"Group.", {}},
        {"Group..Leaf", {}},
    };
    const IniXmlReader reader(fileWith(kSample));
    for (const Case &c : cases)
        EXPECT_EQ(reader.get_value_list(QString::fromUtf8(c.key)), c.expected) << c.key;
}

// A parse error is reported, yet elements completed before it stay available. The caller gets both
// signals: a warning, and false from set_file, even though lookups still work.
TEST_F(IniXmlReaderTest, BrokenFileKeepsWhatCameBeforeTheError)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"cut off inside an element", "<cfg><A>one</A><Sub><B>two</B></Sub><C>thr"},
        {"cut off inside a tag", "<cfg><A>one</A><Sub><B>two</B></Sub><C"},
        {"wrong end tag", "<cfg><A>one</A><Sub><B>two</B></Sub><C>x</D></cfg>"},
        {"second root", "<cfg><A>one</A><Sub><B>two</B></Sub></cfg><cfg><A>other</A></cfg>"},
        {"undeclared entity", "<cfg><A>one</A><Sub><B>two</B></Sub><C>&nope;</C></cfg>"},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        IniXmlReader reader(fileWith(c.bytes));
        // Exactly one warning is allowed per load, and it must be the parse failure, not the
        // failure to open.
        EXPECT_EQ(capture.warnings(), QStringList{kParseFailed}) << c.name;
        EXPECT_EQ(reader.get_value(QStringLiteral("A")), QStringLiteral("one")) << c.name;
        EXPECT_EQ(reader.get_value(QStringLiteral("Sub.B")), QStringLiteral("two")) << c.name;
        // For the second root this shows that its A, with the text "other", did not join the
        // document: the list holds "one" alone.
        EXPECT_EQ(reader.get_value_list(QStringLiteral("A")), QStringList{QStringLiteral("one")})
            << c.name;
        EXPECT_FALSE(reader.set_file(fileWith(c.bytes))) << c.name;
    }
}

// Three paths that exist in different ways, or not at all, must end alike: one warning naming the
// path, a null value and an empty list.
TEST_F(IniXmlReaderTest, UnreadableFileAnswersEveryLookupAsAbsent)
{
    const QString missing = dir.filePath(QStringLiteral("missing.xml"));
    const QString folder = dir.filePath(QStringLiteral("folder.xml"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A pipe without a writer would block an open for reading for ever.
    const QString fifo = dir.filePath(QStringLiteral("fifo.xml"));
    // Mode 0600 lets the owner read the pipe, so a refusal comes from what it is and not from
    // missing permission.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    for (const QString &path : {missing, folder, fifo}) {
        LogCapture capture;
        const IniXmlReader reader(path);
        EXPECT_EQ(capture.warnings(), QStringList{kOpenFailed.arg(path)});
        EXPECT_TRUE(reader.get_value(QStringLiteral("AppFolder")).isNull()) << path.toStdString();
        EXPECT_TRUE(reader.get_value_list(QStringLiteral("AppFolder")).isEmpty())
            << path.toStdString();
    }
}

// The two kinds of failure differ. A file that cannot be opened leaves the old document in place,
// while one that opens but does not parse replaces it with whatever was read before the error.
TEST_F(IniXmlReaderTest, SetFileReplacesTheDocumentOnlyWhenItCanReadTheNewFile)
{
    IniXmlReader reader(fileWith(kSample));
    // The explicit name keeps this file apart from cfg.xml, which holds the sample.
    const QString other = fileWith("<r><AppFolder>Other.app</AppFolder></r>", "other.xml");

    EXPECT_FALSE(reader.set_file(dir.filePath(QStringLiteral("missing.xml"))));
    EXPECT_EQ(reader.get_value(QStringLiteral("AppFolder")), QStringLiteral("Oxadesk.app"));

    EXPECT_TRUE(reader.set_file(other));
    EXPECT_EQ(reader.get_value(QStringLiteral("AppFolder")), QStringLiteral("Other.app"));
    // Name exists only in the sample, so a null here proves that the new document replaced the old
    // one and was not merged into it.
    EXPECT_TRUE(reader.get_value(QStringLiteral("Name")).isNull());

    // The reader answers from what it parsed, not from the file as it is now.
    ASSERT_TRUE(writeFile(other, "<r><AppFolder>Changed.app</AppFolder></r>"));
    EXPECT_EQ(reader.get_value(QStringLiteral("AppFolder")), QStringLiteral("Other.app"));

    EXPECT_FALSE(reader.set_file(fileWith("<r><Name>cut", "broken.xml")));
    // Had the failed load kept the previous document, this would still answer "Other.app".
    EXPECT_TRUE(reader.get_value(QStringLiteral("AppFolder")).isNull());
}

QByteArray nested(int depth, const QByteArray &innermost)
{
    QByteArray bytes;
    // Seven bytes per level are three for the opening tag and four for the closing one.
    bytes.reserve(depth * 7 + innermost.size());
    for (int i = 0; i < depth; ++i)
        bytes += "<a>";
    bytes += innermost;
    for (int i = 0; i < depth; ++i)
        bytes += "</a>";
    return bytes;
}

// Both limits are tested on each side of the boundary. Unlike a document with a syntax error, one
// beyond a limit leaves nothing behind to look up.
TEST_F(IniXmlReaderTest, HugeOrDeepDocumentsAreRefusedQuickly)
{
    const int limit = IniXmlReader::kMaxDepth;
    const qint64 maxBytes = IniXmlReader::kMaxDocumentBytes;
    const QByteArray head = "<r><Leaf>";
    const QByteArray tail = "</Leaf></r>";
    // The filler is sized so that head, filler and tail together are exactly maxBytes long: 9 and
    // 11 bytes of markup leave maxBytes - 20 for the text. One more 'x' then crosses the limit.
    const QByteArray filler(int(maxBytes) - head.size() - tail.size(), 'x');

    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool parses;
    };
    // Leaf adds a level of its own, so limit - 1 wrappers make a document exactly limit deep, and
    // limit wrappers make it one too deep. Cutting at 300000 bytes keeps just the 100,000 opening
    // tags of three bytes each.
    const std::vector<Case> cases = {
        {"as deep as allowed", nested(limit - 1, "<Leaf>deep</Leaf>"), true},
        {"one level too deep", nested(limit, "<Leaf>deep</Leaf>"), false},
        {"100,000 levels", nested(100000, "<Leaf>deep</Leaf>"), false},
        {"100,000 levels, never closed", nested(100000, "<Leaf>deep</Leaf>").left(300000), false},
        {"as large as allowed", head + filler + tail, true},
        {"one byte too large", head + filler + 'x' + tail, false},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        const IniXmlReader reader(fileWith(c.bytes));
        const QStringList leaves = reader.get_value_list(QStringLiteral("Leaf"));
        if (c.parses) {
            EXPECT_TRUE(capture.warnings().isEmpty()) << c.name;
            ASSERT_EQ(leaves.size(), 1) << c.name;
            // EXPECT_TRUE reports only the expression when it fails; EXPECT_EQ would print the
            // whole filler.
            EXPECT_TRUE(leaves.first() == QStringLiteral("deep") || leaves.first() == filler)
                << c.name;
        } else {
            EXPECT_EQ(capture.warnings(), QStringList{kParseFailed}) << c.name;
            EXPECT_TRUE(leaves.isEmpty()) << c.name;
            // In the nested documents the second level is an "a" directly under the root, so any
            // part of the tree that was kept would show up here.
            EXPECT_TRUE(reader.get_value(QStringLiteral("a")).isNull()) << c.name;
        }
    }
}

// Encodings the reader can decode must give the right characters; the rest must be reported, not
// turned into a wrong value.
TEST_F(IniXmlReaderTest, OddEncodingsGiveTheValueOrTheParseFailure)
{
    QByteArray utf16 = "\xff\xfe";
    // Each ASCII character becomes its own byte followed by a zero, the little-endian order that
    // the mark FF FE announces: '<' turns into 3C 00.
    for (const char ch : QByteArray("<r><A>wide</A></r>"))
        utf16 += QByteArray(1, ch) + QByteArray(1, '\0');

    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool parses;
        QString value;
    };
    const std::vector<Case> cases = {
        {"UTF-8 with byte-order mark", "\xef\xbb\xbf<r><A>bom \xc3\xa9</A></r>", true,
         QStringLiteral("bom \u00e9")},
        {"UTF-16 with byte-order mark", utf16, true, QStringLiteral("wide")},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><A>\xe9</A></r>",
         true, QStringLiteral("\u00e9")},
        {"unknown encoding declared",
         "<?xml version=\"1.0\" encoding=\"x-nonsense\"?><r><A>v</A></r>", false, QString()},
        {"invalid UTF-8", "<r><A>\xff\xfe</A></r>", false, QString()},
        {"NUL byte", QByteArray("<r><A>v\0w</A></r>", 16), false, QString()},
        {"empty file", "", false, QString()},
        {"text only", "just text", false, QString()},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        const IniXmlReader reader(fileWith(c.bytes));
        // Only the presence of a warning is compared here, not its text.
        EXPECT_EQ(capture.warnings().isEmpty(), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(reader.get_value(QStringLiteral("A")), c.value) << c.name;
        }
    }
}

} // namespace
