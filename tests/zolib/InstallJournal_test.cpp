// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The journal's records: what a run writes reads back, a cut last record is left out, and
// anything damaged, out of order or leaving the host is refused.
#include "InstallJournal.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

/// A record as a run would write it, whatever it says.
QByteArray checked(const QByteArray &text)
{
    // The checksum covers the text alone, without the space that separates the two.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(text.constData()),
                            static_cast<uInt>(text.size()));
    // Padding keeps the checksum at eight digits: a value of 1f is written as 0000001f.
    return text + ' ' + QByteArray::number(quint32(crc), 16).rightJustified(8, '0') + '\n';
}

// Tests address these entries by position: 0 is the host folder, 1 a file that existed, 2 a new
// file, 3 a new folder and 4 a link. Inserting or moving one changes what those tests damage.
InstallJournal sample()
{
    InstallJournal journal;
    journal.hostPath = QStringLiteral("/Applications/Oxa desk.app");
    journal.permissionPass = true;
    InstallJournal::Entry root;
    root.kind = InstallJournal::Kind::Folder;
    root.existed = true;
    root.attributes = {0755, 1000, 100, {1700000000, 5}, {1700000001, 999999999}};
    InstallJournal::Entry file;
    file.existed = true;
    // A percent sign, blanks and a line feed are in the name because records are split at blanks
    // and line feeds; the name only survives if it is escaped.
    file.relative = QStringLiteral("bin/%oxa 100%\n.cfg");
    InstallJournal::Entry added;
    added.relative = QStringLiteral("bin/new");
    InstallJournal::Entry folder;
    folder.kind = InstallJournal::Kind::Folder;
    folder.relative = QStringLiteral("lib");
    InstallJournal::Entry link;
    link.kind = InstallJournal::Kind::Link;
    link.existed = true;
    link.relative = QStringLiteral("lib/current");
    journal.entries = {root, file, added, folder, link};
    return journal;
}

// The record that ends the plan goes before entry planEnd, or after the last entry when planEnd is
// the number of entries or more. With five entries and planEnd 4, the order is header, entries 0
// to 3, plan's end, entry 4.
QByteArray written(const InstallJournal &journal, int planEnd, bool finished)
{
    QByteArray bytes = journal.headerRecord();
    for (int i = 0; i < journal.entries.size(); ++i) {
        if (i == planEnd)
            bytes += InstallJournal::plannedRecord();
        bytes += journal.entryRecord(i);
    }
    if (planEnd >= journal.entries.size())
        bytes += InstallJournal::plannedRecord();
    if (finished)
        bytes += InstallJournal::writtenRecord();
    return bytes;
}

void expectSame(const InstallJournal &read, const InstallJournal &expected)
{
    EXPECT_EQ(read.hostPath, expected.hostPath);
    EXPECT_EQ(read.permissionPass, expected.permissionPass);
    // The loop indexes both lists, so a difference in length has to stop the comparison here.
    ASSERT_EQ(read.entries.size(), expected.entries.size());
    for (int i = 0; i < read.entries.size(); ++i) {
        const InstallJournal::Entry &a = read.entries.at(i);
        const InstallJournal::Entry &b = expected.entries.at(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.existed, b.existed);
        EXPECT_EQ(a.relative, b.relative);
        // Attributes are compared only for folders that existed before the run; for other entries
        // the test makes no demand on them.
        if (a.kind == InstallJournal::Kind::Folder && a.existed) {
            EXPECT_EQ(a.attributes.mode, b.attributes.mode);
            EXPECT_EQ(a.attributes.owner, b.attributes.owner);
            EXPECT_EQ(a.attributes.group, b.attributes.group);
            EXPECT_EQ(a.attributes.accessed[1], b.attributes.accessed[1]);
            EXPECT_EQ(a.attributes.modified[0], b.attributes.modified[0]);
            EXPECT_EQ(a.attributes.modified[1], b.attributes.modified[1]);
        }
    }
}

TEST(InstallJournal, WhatARunWritesReadsBack)
{
    const InstallJournal journal = sample();
    // The link entry comes after the plan's end, as the run appends it.
    const QByteArray bytes = written(journal, 4, true);
    QString why;
    const std::optional<InstallJournal> read = InstallJournal::read(bytes, &why);
    ASSERT_TRUE(read) << why.toStdString();
    expectSame(*read, journal);
    EXPECT_TRUE(read->planned);
    EXPECT_TRUE(read->written);
    // An empty relative path stands for the host itself, so no slash is added.
    EXPECT_EQ(read->pathOf(QString()), journal.hostPath);
    EXPECT_EQ(read->pathOf(QStringLiteral("bin/new")), journal.hostPath + "/bin/new");
}

// Damage is forgiven only in the last record. Reading then succeeds with everything before it, so
// the plan's end still counts and four of the five entries remain.
TEST(InstallJournal, ARecordCutByACrashIsLeftOut)
{
    const InstallJournal journal = sample();
    const QByteArray whole = written(journal, 4, false);
    // Every cut inside the last record: it names a step that was never taken.
    const qsizetype lastStart = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    // The first cut removes the last record entirely and the final one takes only its line feed.
    // Even a record with all its text and checksum is left out until the line feed is there.
    for (qsizetype cut = lastStart; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::optional<InstallJournal> read = InstallJournal::read(whole.left(cut), nullptr);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->entries.size(), 4);
        EXPECT_TRUE(read->planned);
    }
    // A last line whose bytes are garbage after a power cut, with its line feed.
    QByteArray garbled = whole;
    // Counted from the end come the line feed, the last checksum digit and then this one. An 'x'
    // is no hexadecimal digit, so the checksum cannot match.
    garbled[whole.size() - 3] = 'x';
    const std::optional<InstallJournal> read = InstallJournal::read(garbled, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entries.size(), 4);
    // Cut inside the header: no host, nothing planned, nothing to play back.
    const std::optional<InstallJournal> empty = InstallJournal::read(whole.left(10), nullptr);
    // A cut header is no refusal: the result is a journal with no content, which callers must tell
    // apart from no result at all.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->hostPath.isEmpty());
    EXPECT_FALSE(empty->planned);
}

// Most cases carry correct checksums, so the refusal has to come from what the records say or from
// their order. Where a bad record might pass for a cut last one, another record follows it.
TEST(InstallJournal, DamagedOrForeignRecordsAreRefused)
{
    const InstallJournal journal = sample();
    const QByteArray whole = written(journal, 4, true);
    // The text ends in a line feed, so the list ends with an empty part, and joining restores that
    // line feed. Index 0 is the header, and entry i of the plan is at i + 1.
    const QList<QByteArray> lines = whole.split('\n');
    auto joined = [](QList<QByteArray> parts) { return parts.join('\n'); };

    QList<QByteArray> flipped = lines;
    flipped[2][0] = 'D'; // a file turned folder: its check no longer matches
    QList<QByteArray> swapped = lines;
    // Both lines keep their valid checksums; only the numbers inside them show that they changed
    // places.
    swapped.swapItemsAt(1, 2);
    QList<QByteArray> noHeader = lines;
    noHeader.removeFirst();

    InstallJournal escaping = sample();
    escaping.entries[2].relative = QStringLiteral("bin/../../etc/passwd");
    InstallJournal absolute = sample();
    absolute.entries[2].relative = QStringLiteral("/etc/passwd");
    InstallJournal relativeHost = sample();
    relativeHost.hostPath = QStringLiteral("Applications/Oxa");
    InstallJournal rootFile = sample();
    // An empty path names the host, which is acceptable for the folder entry at 0 but not for this
    // file.
    rootFile.entries[1].relative = QString();

    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"a damaged record before whole ones", joined(flipped)},
        {"entries out of order", joined(swapped)},
        {"no header", joined(noHeader)},
        {"a path that climbs out", written(escaping, 4, false)},
        {"an absolute path", written(absolute, 4, false)},
        {"a relative host", written(relativeHost, 4, false)},
        {"the host itself as a file", written(rootFile, 4, false)},
        {"a file entry after the plan's end", written(journal, 2, false)},
        {"an entry after the end", whole + checked("L 5 0 lib%2Fother")},
        {"the end twice", whole + InstallJournal::writtenRecord() + checked("P")},
        {"an unknown record", written(journal, 4, false) + checked("X") + checked("C")},
        {"another version", checked("K 2 %2Fh 0") + checked("P")},
        {"a folder's attributes out of range",
         checked("K 1 %2Fh 0") + checked("D 0 1 a 99999 0 0 0 0 0 0") + checked("P")},
        {"a file after an empty plan",
         checked("K 1 %2Fh 0") + checked("P") + checked("F 0 0 a") + checked("C")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_FALSE(InstallJournal::read(c.bytes, &why));
        // A refusal must come with a reason for the caller to report.
        EXPECT_FALSE(why.isEmpty());
    }
}

// The path is judged part by part and never resolved: "a/.." is refused although it leads back to
// the host. Empty parts, "." and ".." fail, while ".d" is an ordinary name and the empty path is
// the host.
TEST(InstallJournal, OnlyPlainNamesStayInsideTheHost)
{
    const struct
    {
        const char *path;
        bool inside;
    } cases[] = {
        {"", true},       {"a", true},   {"a/b c/.d", true}, {"..", false}, {"a/..", false},
        {"a/./b", false}, {"/a", false}, {"a//b", false},    {"a/", false}, {"./a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InstallJournal::isInsideHost(QString::fromUtf8(c.path)), c.inside) << c.path;
}

} // namespace
