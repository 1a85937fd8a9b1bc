// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Tests of the rule for files that decide what root does: owners, modes, folders, links, races.
#include "FileTrust.h"
#include "TestSupport.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appears again as text in the expected reasons ("owned by user 12345"), so a change here must be
// made there too.
constexpr uid_t kOther = 12345;
// Must stay different from 0, because group write is accepted for root's group. The expected text
// "writable by group 4242" repeats the number.
constexpr gid_t kGroup = 4242;

// Gives the bytes that the POSIX calls take. The array is a temporary: the pointer from
// name(p).constData() holds until the end of the full expression, long enough for one call but not
// to be stored.
QByteArray name(const QString &path)
{
    return QFile::encodeName(path);
}

// Reads from the descriptor's current position and leaves closing to the caller. A failed read
// ends the loop just as the end of the file does, so a test notices it only by comparing the
// bytes.
QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, int(got));
    return bytes;
}

class FileTrustTest : public ::testing::Test
{
protected:
    // Builds the state that the tests then spoil one step at a time: a 0755 folder holding a 0644
    // file. An ASSERT that fails here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.filePath(QStringLiteral("folder"));
        ASSERT_TRUE(QDir().mkdir(m_folder));
        // The mode that mkdir leaves depends on the umask of whoever runs the tests, so it is set
        // outright; the same goes for the file below.
        ASSERT_EQ(::chmod(name(m_folder).constData(), 0755), 0);
        m_file = m_folder + QStringLiteral("/data.bin");
        ASSERT_TRUE(TestSupport::writeFile(m_file, "the checked bytes"));
        ASSERT_EQ(::chmod(name(m_file).constData(), 0644), 0);
    }

    // Runs FileTrust::open and checks its contract on each call: a descriptor comes back exactly
    // when the outcome is Trusted. The content is then read through that descriptor, not by
    // opening the path again, so m_read shows what was really opened.
    FileTrust::Outcome open(const QString &path, QString *why = nullptr)
    {
        int fd = -1;
        QString reason;
        const FileTrust::Outcome outcome = FileTrust::open(path, fd, &reason);
        // Compares two booleans, so it fails both for a refusal that hands out a descriptor and
        // for a Trusted outcome without one.
        EXPECT_EQ(fd >= 0, outcome == FileTrust::Trusted) << reason.toStdString();
        if (fd >= 0) {
            m_read = readAll(fd);
            ::close(fd);
        }
        if (why)
            *why = reason;
        return outcome;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_file;
    // Content of the last file that opened. A refusal leaves the earlier content in place, so
    // compare it only after a Trusted outcome.
    QByteArray m_read;
};

struct Owners
{
    const char *name;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    uid_t folderOwner;
    gid_t folderGroup;
    mode_t folderMode;
    bool trusted;
    const char *says; ///< in the refusal
};

TEST_F(FileTrustTest, OwnersAndModesOfTheFileAndItsFolderDecide)
{
    // TheRuleAlone below checks the same kind of decisions on plain numbers, and so also runs
    // without root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    // Each refused row departs from the accepted first one in the file or the folder. 0646 sets
    // the write bit for others and 0664 the one for the group, which is refused for group 4242 but
    // not for group 0. In a sticky folder (01777) only an entry's owner, the folder's owner or
    // root can rename or remove the entry, so that folder passes although everyone writes to it; a
    // file in it that belongs to another user is still refused.
    const std::vector<Owners> rows = {
        {"runner's file and folder", 0, 0, 0644, 0, 0, 0755, true, ""},
        {"file of another user", kOther, 0, 0644, 0, 0, 0755, false, "owned by user 12345"},
        {"file writable by every user", 0, 0, 0646, 0, 0, 0755, false, "writable by every user"},
        {"file writable by another group", 0, kGroup, 0664, 0, 0, 0755, false,
         "writable by group 4242"},
        {"file writable by root's group", 0, 0, 0664, 0, 0, 0755, true, ""},
        {"file of another user in a sticky folder", kOther, 0, 0644, 0, 0, 01777, false,
         "owned by user 12345"},
        {"folder of another user", 0, 0, 0644, kOther, 0, 0755, false, "owned by user 12345"},
        {"folder writable by every user", 0, 0, 0644, 0, 0, 0777, false, "it lies in the folder"},
        {"folder writable by another group", 0, 0, 0644, 0, kGroup, 0775, false,
         "writable by group 4242"},
        {"folder writable by root's group", 0, 0, 0644, 0, 0, 0775, true, ""},
        {"sticky folder writable by every user", 0, 0, 0644, 0, 0, 01777, true, ""},
        {"sticky folder of another user", 0, 0, 0644, kOther, 0, 01777, false,
         "owned by user 12345"},
        {"unreadable by others is no matter", 0, 0, 0600, 0, 0, 0700, true, ""},
    };
    for (const Owners &row : rows) {
        SCOPED_TRACE(row.name);
        // Owner and mode of both file and folder are set anew for each row, so no row depends on
        // the one before it.
        ASSERT_EQ(::chown(name(m_file).constData(), row.fileOwner, row.fileGroup), 0);
        ASSERT_EQ(::chmod(name(m_file).constData(), row.fileMode), 0);
        ASSERT_EQ(::chown(name(m_folder).constData(), row.folderOwner, row.folderGroup), 0);
        ASSERT_EQ(::chmod(name(m_folder).constData(), row.folderMode), 0);
        QString why;
        const FileTrust::Outcome outcome = open(m_file, &why);
        EXPECT_EQ(outcome, row.trusted ? FileTrust::Trusted : FileTrust::Refused)
            << why.toStdString();
        if (!row.trusted) {
            // The reason starts with the file that was asked for, even when the folder is at
            // fault.
            EXPECT_TRUE(why.startsWith(m_file + QStringLiteral(" (owner "))) << why.toStdString();
            EXPECT_TRUE(why.contains(QLatin1String(row.says))) << why.toStdString();
        } else {
            EXPECT_EQ(m_read, "the checked bytes");
        }
    }
}

TEST_F(FileTrustTest, ALinkCountsOnlyWhenItAndWhatItLeadsToAreTrusted)
{
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkdir(outside));
    ASSERT_EQ(::chmod(name(outside).constData(), 0755), 0);
    const QString link = m_folder + QStringLiteral("/link.bin");
    // A relative target is resolved from the link's own folder, so this leads to the data.bin made
    // in SetUp.
    ASSERT_EQ(::symlink("data.bin", name(link).constData()), 0);
    EXPECT_EQ(open(link), FileTrust::Trusted);
    EXPECT_EQ(m_read, "the checked bytes");

    // The target lies in a folder that every user writes: anyone could swap it.
    ASSERT_TRUE(TestSupport::writeFile(outside + QStringLiteral("/target"), "theirs"));
    // The target's own mode gives no ground for refusal, which leaves the mode of its folder as
    // the one thing that changes the outcome below.
    ASSERT_EQ(::chmod(name(outside + QStringLiteral("/target")).constData(), 0644), 0);
    const QString away = m_folder + QStringLiteral("/away.bin");
    ASSERT_EQ(::symlink("../outside/target", name(away).constData()), 0);
    EXPECT_EQ(open(away), FileTrust::Trusted);
    // The sole change between the two opens of the same link: 0755 becomes 0777, without the
    // sticky bit.
    ASSERT_EQ(::chmod(name(outside).constData(), 0777), 0);
    QString why;
    EXPECT_EQ(open(away, &why), FileTrust::Refused);
    // The reason names the file at the end of the link, not the link that was asked for.
    EXPECT_TRUE(why.contains(QStringLiteral("outside/target (owner"))) << why.toStdString();

    // A link in a folder every user writes: anyone could have made it.
    ASSERT_EQ(::symlink("../folder/data.bin", name(outside + QStringLiteral("/in")).constData()),
              0);
    // The reverse of the case above: the target lies in the good folder, and the link's own place
    // is what counts. This relies on `outside` still having mode 0777.
    EXPECT_EQ(open(outside + QStringLiteral("/in"), &why), FileTrust::Refused);
    EXPECT_TRUE(why.contains(QStringLiteral("a symbolic link in the folder"))) << why.toStdString();

    if (::geteuid() == 0) {
        // lchown changes the link itself; chown would follow it and give data.bin away instead,
        // and the refusal would then have another cause.
        ASSERT_EQ(::lchown(name(link).constData(), kOther, 0), 0);
        EXPECT_EQ(open(link, &why), FileTrust::Refused);
        EXPECT_TRUE(why.contains(QStringLiteral("a symbolic link owned by user 12345")))
            << why.toStdString();
    }
    const QString loop = m_folder + QStringLiteral("/loop");
    // The link leads to itself, so following it never ends. Something does exist under this name,
    // hence Unusable and not Missing.
    ASSERT_EQ(::symlink("loop", name(loop).constData()), 0);
    EXPECT_EQ(open(loop, &why), FileTrust::Unusable);
    const QString dangling = m_folder + QStringLiteral("/dangling");
    // Here the link exists but its target does not, which counts the same as a name that is not
    // there.
    ASSERT_EQ(::symlink("nowhere", name(dangling).constData()), 0);
    EXPECT_EQ(open(dangling), FileTrust::Missing);
}

TEST_F(FileTrustTest, MissingFilesAndOtherKindsAreToldApart)
{
    // Missing does not depend on where the path breaks off: at the file, at a folder below
    // m_folder, or at m_folder's neighbour.
    EXPECT_EQ(open(m_folder + QStringLiteral("/none")), FileTrust::Missing);
    EXPECT_EQ(open(m_folder + QStringLiteral("/none/deeper")), FileTrust::Missing);
    EXPECT_EQ(open(m_dir.filePath(QStringLiteral("none/data.bin"))), FileTrust::Missing);
    const QString pipe = m_folder + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(name(pipe).constData(), 0644), 0);
    QString why;
    // Refused at once, never waiting for a writer.
    EXPECT_EQ(open(pipe, &why), FileTrust::Unusable);
    EXPECT_TRUE(why.contains(QStringLiteral("not a regular file"))) << why.toStdString();
    // A folder can be opened for reading like a file, so its kind has to be checked as well.
    EXPECT_EQ(open(m_folder, &why), FileTrust::Unusable);
}

// The file that is opened must be the one that was examined in the folder that was checked.
QString g_swapFrom;
// The path whose opening sets off the swap. Empty means that no swap is due, or that it has been
// done.
QString g_swapTo;
// Stands in for the open call and renames the other file over the path just before the real open
// runs. Opens of other paths pass through unchanged.
int swappingOpen(const char *path, int flags, mode_t mode)
{
    if (!g_swapTo.isEmpty() && QFile::decodeName(path) == g_swapTo) {
        ::rename(name(g_swapFrom).constData(), name(g_swapTo).constData());
        // Makes the swap happen once, and lets the test see that it did.
        g_swapTo.clear();
    }
    // Goes to the system's own table: a call through the replaced entry would lead back into this
    // function.
    return SysCalls::system().open(path, flags, mode);
}

TEST_F(FileTrustTest, AFileSwappedBetweenTheCheckAndTheOpenIsRefused)
{
    const QString other = m_folder + QStringLiteral("/other");
    ASSERT_TRUE(TestSupport::writeFile(other, "swapped in"));
    // Owner and mode of the replacement are as good as those of the original, so a check of these
    // alone would let it pass.
    ASSERT_EQ(::chmod(name(other).constData(), 0644), 0);
    SysCalls::Table table = SysCalls::get();
    table.open = swappingOpen;
    g_swapFrom = other;
    g_swapTo = m_file;
    SysCalls::replace(&table);
    QString why;
    const FileTrust::Outcome outcome = open(m_file, &why);
    // Put back before anything is checked. An ASSERT between the two replace calls could leave the
    // test early, with the swapping open still in force for later tests.
    SysCalls::replace(nullptr);
    // Without this, an open that never came through the table would leave the swap undone and the
    // test without its subject.
    EXPECT_TRUE(g_swapTo.isEmpty()) << "the file was never opened by its path";
    EXPECT_EQ(outcome, FileTrust::Refused);
    EXPECT_TRUE(why.contains(QStringLiteral("replaced"))) << why.toStdString();
}

// The rule on bare numbers: owner, group, mode and the user it is judged for. An empty answer
// means no objection. Mode 0664 passes for group 0 but not for group 1000, even when the file is
// the user's own.
TEST_F(FileTrustTest, TheRuleAlone)
{
    const uid_t me = 1000;
    EXPECT_TRUE(FileTrust::fileUnsafe(me, 1000, 0644, me).isEmpty());
    EXPECT_TRUE(FileTrust::fileUnsafe(0, 0, 0664, me).isEmpty());
    EXPECT_FALSE(FileTrust::fileUnsafe(me, 1000, 0664, me).isEmpty());
    EXPECT_FALSE(FileTrust::fileUnsafe(2000, 1000, 0644, me).isEmpty());
    EXPECT_TRUE(FileTrust::folderUnsafe(0, 0, 01777, me).isEmpty());
    // With false as the last argument the sticky bit no longer excuses a folder that every user
    // writes.
    EXPECT_FALSE(FileTrust::folderUnsafe(0, 0, 01777, me, false).isEmpty());
    EXPECT_FALSE(FileTrust::folderUnsafe(2000, 0, 01777, me).isEmpty());
    // The mode comes with the file type bits, as stat gives it; the text keeps the permissions
    // alone, so 0100644 becomes 0644.
    EXPECT_EQ(FileTrust::describe(QStringLiteral("/x"), 7, 0100644),
              QStringLiteral("/x (owner 7, mode 0644)"));
}

} // namespace
