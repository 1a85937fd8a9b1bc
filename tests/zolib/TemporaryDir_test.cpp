// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// New private folders in the temporary folder: their name, mode, seeding and names already taken.
#include "TemporaryDir.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::EnvGuard;
using TestSupport::LogCapture;
using TestSupport::modeOf;

// Checks how private temporary folders are named, made and refused. Some tests call open() on a
// real temporary folder, while others hand create_new_dir() their own source of names, so that
// collisions and failures come on demand. TMPDIR, the rand() sequence and the seeding flag belong
// to the whole process, so each test that depends on one sets it first. Captured warnings show
// that a failure is logged once and a success not at all.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Compared with the whole warning, so the quotes and the trailing space count too.
const QString kMakeFailed =
    QStringLiteral("[TemporaryDir::open] Failed to make the temporary directory \"%1\" ");
const QString kOpenFailed =
    QStringLiteral("[TemporaryDir::open] Failed to open a temporary file! ");

/// Removes a folder made by a test, whatever happens in it.
struct RemoveDir
{
    QString path;
    ~RemoveDir()
    {
        // QDir takes an empty path for the current folder, so without this check a failed open()
        // would have the working folder deleted.
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// Exactly six letters or digits, then the captured number: "qt_temp.Ab12Cd34567" captures "34567",
// even though digits may also stand among the six.
const QRegularExpression kForm(QStringLiteral("^/tmp/qt_temp\\.[A-Za-z0-9]{6}([0-9]+)$"));

TEST(TemporaryDirTest, MakesAnEmptyPrivateFolderUnderTmpAndLeavesNoPlaceholder)
{
    EnvGuard tmpdir("TMPDIR");
    // Without TMPDIR Qt falls back to /tmp, which the expected form requires.
    tmpdir.unset();
    // Hidden and System bring in dot files, pipes, sockets and broken links, so a leftover of any
    // of these kinds would show.
    const QStringList before =
        QDir(QStringLiteral("/tmp"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    LogCapture capture;
    RemoveDir made{TemporaryDir::open()};
    const QRegularExpressionMatch match = kForm.match(made.path);
    ASSERT_TRUE(match.hasMatch()) << made.path.toStdString();
    EXPECT_LE(match.captured(1).toULongLong(), quint64(RAND_MAX));
    // A plain decimal number: "0" passes, "07" does not.
    EXPECT_TRUE(match.captured(1) == QLatin1String("0") || !match.captured(1).startsWith(u'0'));
    EXPECT_TRUE(TemporaryDir::randInited);

    const QFileInfo info(made.path);
    // isDir() follows links, so a link to a folder has to be ruled out separately.
    EXPECT_TRUE(info.isDir() && !info.isSymLink());
    EXPECT_EQ(modeOf(made.path), 0700u);
    EXPECT_TRUE(QDir(made.path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                        QDir::System));
    QStringList after =
        QDir(QStringLiteral("/tmp"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // With the new folder taken out the listings must agree; a placeholder left behind would be
    // one entry too many.
    after.removeOne(info.fileName());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(capture.warnings().isEmpty());
}

// Recomputes the expected numbers with srand() and rand() and compares them with those in the
// folder names.
TEST(TemporaryDirTest, SeedsFromTheClockOnceAndThenDrawsTheNextNumbers)
{
    auto numberOf = [](const QString &path) { return kForm.match(path).captured(1).toLongLong(); };
    auto firstDraw = [](unsigned int seed) {
        std::srand(seed);
        return static_cast<long long>(std::rand());
    };

    // An earlier call in this process may have seeded already; clearing the flag forces it to
    // happen again.
    TemporaryDir::randInited = false;
    const auto start = static_cast<quint32>(std::time(nullptr));
    RemoveDir first{TemporaryDir::open()};
    const auto end = static_cast<quint32>(std::time(nullptr));
    ASSERT_FALSE(first.path.isEmpty());
    bool fromClock = false;
    // The second may change during the call, so each one from start to end is tried as the seed:
    // 100 and 101 if the clock went from 100 to 101.
    for (quint32 t = start; t <= end; ++t)
        fromClock = fromClock || numberOf(first.path) == firstDraw(t);
    EXPECT_TRUE(fromClock);

    // A later call must go on with the sequence as it stands, without seeding.
    std::srand(12345u);
    // A braced list is evaluated from left to right, so the first element is the first draw.
    // Seeding with 12345 again then rewinds the sequence for open().
    const long long expected[] = {std::rand(), std::rand()};
    std::srand(12345u);
    RemoveDir second{TemporaryDir::open()};
    RemoveDir third{TemporaryDir::open()};
    EXPECT_EQ(numberOf(second.path), expected[0]);
    EXPECT_EQ(numberOf(third.path), expected[1]);
}

// A taken name is skipped whatever holds it: a folder, a link to a folder, a broken link or a
// file.
TEST(TemporaryDirTest, NamesAlreadyTakenAreNeverUsed)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    // Set explicitly because the umask could have narrowed it. A chmod to 0700 through the planted
    // link would then show.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);

    const QString folder = base.filePath(QStringLiteral("planted-folder"));
    const QString link = base.filePath(QStringLiteral("planted-link"));
    const QString dangling = base.filePath(QStringLiteral("planted-dangling"));
    const QString file = base.filePath(QStringLiteral("planted-file"));
    const QString fresh = base.filePath(QStringLiteral("fresh"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::link(elsewhere, link));
    ASSERT_TRUE(QFile::link(base.filePath(QStringLiteral("nothing")), dangling));
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));

    // The free name comes last, so the four taken ones must each be asked for and passed over:
    // five calls in all.
    const QStringList names = {folder, link, dangling, file, fresh};
    int calls = 0;
    LogCapture capture;
    const QString made = TemporaryDir::create_new_dir([&] { return names.at(calls++); });
    EXPECT_EQ(made, fresh);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_TRUE(capture.warnings().isEmpty());
    // What was planted is exactly as it was.
    EXPECT_EQ(modeOf(elsewhere), 0755u);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Nothing may be created through the broken link at the place it points to.
    EXPECT_FALSE(QFileInfo::exists(base.filePath(QStringLiteral("nothing"))));
    EXPECT_EQ(TestSupport::readFile(file), QByteArray("x"));
}

// The source repeats one taken name for ever, so only the limit ends the loop. The many attempts
// still give a single warning, with that name in it.
TEST(TemporaryDirTest, GivesUpAfterABoundedNumberOfTakenNames)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString taken = base.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkdir(taken));

    int calls = 0;
    LogCapture capture;
    EXPECT_TRUE(TemporaryDir::create_new_dir([&] {
                    ++calls;
                    return taken;
                }).isEmpty());
    EXPECT_EQ(calls, TemporaryDir::kAttempts);
    EXPECT_EQ(capture.warnings(), QStringList{kMakeFailed.arg(taken)});
}

TEST(TemporaryDirTest, OtherFailuresEndTheSearchAtOnce)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The parent is missing, so making the folder fails for a reason that another name would not
    // cure, and the source is asked just once.
    const QString orphan = base.filePath(QStringLiteral("missing/child"));
    int calls = 0;
    LogCapture capture;
    EXPECT_TRUE(TemporaryDir::create_new_dir([&] {
                    ++calls;
                    return orphan;
                }).isEmpty());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture.warnings(), QStringList{kMakeFailed.arg(orphan)});

    // A source that cannot make a name has said why; nothing more is logged.
    capture.clear();
    // An empty name ends the search as well, with an empty result.
    EXPECT_TRUE(TemporaryDir::create_new_dir([] { return QString(); }).isEmpty());
    EXPECT_TRUE(capture.warnings().isEmpty());
}

TEST(TemporaryDirTest, MissingTemporaryFolderGivesTheOpenFailure)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The root is listed before and after, to show that a missing temporary folder does not make
    // anything land there instead.
    const QStringList rootBefore =
        QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EnvGuard tmpdir("TMPDIR");
    // In the first path only the last folder is missing, in the second its parent is missing too.
    for (const QString &missing :
         {base.filePath(QStringLiteral("missing")), base.filePath(QStringLiteral("a/b"))}) {
        tmpdir.set(missing);
        LogCapture capture;
        EXPECT_TRUE(TemporaryDir::open().isEmpty());
        // The list is compared whole, so the failure to make a folder must not be logged on top of
        // this one.
        EXPECT_EQ(capture.warnings(), QStringList{kOpenFailed});
    }
    EXPECT_EQ(QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              rootBefore);
}

TEST(TemporaryDirTest, FollowsTmpdir)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    EnvGuard tmpdir("TMPDIR");
    // The trailing slash must not end up in the result, whose parent is compared with the path
    // without it.
    tmpdir.set(base.path() + QStringLiteral("/"));
    RemoveDir made{TemporaryDir::open()};
    EXPECT_EQ(QFileInfo(made.path).path(), base.path());
    EXPECT_TRUE(QFileInfo(made.path).fileName().startsWith(QLatin1String("qt_temp.")));
}

} // namespace
