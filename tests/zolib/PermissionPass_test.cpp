// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The in-process permission pass leaves on disk exactly what `/bin/chmod -R 777` leaves.
#include "PermissionPass.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Entry
{
    const char *path;
    char kind; // 'f' file, 'd' folder, 'p' pipe, 'l' link (target in `target`)
    mode_t mode;
    const char *target;
};

// Every kind of entry and mode bit the pass treats apart: set-id and sticky
// bits on folders and files, a folder nobody may enter, files already open,
// links to files and folders outside (never changed, never walked).
const Entry kTree[] = {
    {"plain.txt", 'f', 0600, nullptr},      {"open.txt", 'f', 0777, nullptr},
    {"setuid", 'f', 04755, nullptr},        {"sticky.txt", 'f', 01644, nullptr},
    {"shared", 'd', 03750, nullptr},        {"shared/inner.txt", 'f', 0640, nullptr},
    {"tmp", 'd', 01777, nullptr},           {"closed", 'd', 0, nullptr},
    {"closed/deep", 'd', 0500, nullptr},    {"closed/deep/file", 'f', 0400, nullptr},
    {".hidden", 'f', 0600, nullptr},        {"pipe", 'p', 0600, nullptr},
    {"to-file", 'l', 0, "../outside/file"}, {"to-folder", 'l', 0, "../outside/folder"},
    {"dangling", 'l', 0, "nowhere"},
};

bool make(const QString &root, const Entry &entry)
{
    const QByteArray path =
        QFile::encodeName(root + QLatin1Char('/') + QString::fromUtf8(entry.path));
    switch (entry.kind) {
    case 'f':
        return TestSupport::writeFile(QFile::decodeName(path), QByteArray("x")) &&
               ::chmod(path.constData(), entry.mode) == 0;
    case 'd':
        return ::mkdir(path.constData(), 0700) == 0;
    case 'p':
        return ::mkfifo(path.constData(), entry.mode) == 0 &&
               ::chmod(path.constData(), entry.mode) == 0;
    default:
        return ::symlink(entry.target, path.constData()) == 0;
    }
}

/// The tree of kTree under base/name, beside base/outside (the links' targets).
QString makeTree(const QString &base, const QString &name)
{
    const QString root = base + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkpath(root));
    for (const Entry &entry : kTree)
        EXPECT_TRUE(make(root, entry)) << entry.path;
    // Folders get their modes last, so that a closed one could still be filled.
    for (auto it = std::rbegin(kTree); it != std::rend(kTree); ++it) {
        if (it->kind == 'd') {
            EXPECT_EQ(
                ::chmod(QFile::encodeName(root + QLatin1Char('/') + QString::fromUtf8(it->path))
                            .constData(),
                        it->mode),
                0);
        }
    }
    EXPECT_EQ(::chmod(QFile::encodeName(root).constData(), 02700), 0);
    return root;
}

void makeOutside(const QString &base)
{
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/outside/folder")));
    ASSERT_TRUE(TestSupport::writeFile(base + QStringLiteral("/outside/file"), QByteArray("x")));
    ASSERT_EQ(::chmod(QFile::encodeName(base + QStringLiteral("/outside/file")).constData(), 0600),
              0);
    ASSERT_EQ(
        ::chmod(QFile::encodeName(base + QStringLiteral("/outside/folder")).constData(), 0700), 0);
}

/// Every entry below and including `root`, with its mode as lstat sees it.
QMap<QString, QString> modes(const QString &root)
{
    QMap<QString, QString> out;
    const auto add = [&](const QString &path, const QString &name) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            out[name] = QString::number(st.st_mode, 8);
    };
    add(root, QStringLiteral("."));
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        add(path, QDir(root).relativeFilePath(path));
    }
    return out;
}

void chmodProgram(const QString &folder)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/chmod"),
                                {QStringLiteral("-R"), QStringLiteral("777"), folder}),
              0);
}

TEST(PermissionPass, LeavesWhatChmodRecursiveLeaves)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    makeOutside(tmp.path());
    const QString byProgram = makeTree(tmp.path(), QStringLiteral("program"));
    const QString byPass = makeTree(tmp.path(), QStringLiteral("pass"));
    const QMap<QString, QString> before = modes(byPass);
    const QMap<QString, QString> outsideBefore = modes(tmp.path() + QStringLiteral("/outside"));

    chmodProgram(byProgram);
    PermissionPass::run(byPass);

    const QMap<QString, QString> after = modes(byPass);
    EXPECT_EQ(after, modes(byProgram));
    EXPECT_NE(after, before);
    EXPECT_EQ(modes(tmp.path() + QStringLiteral("/outside")), outsideBefore);
    EXPECT_EQ(after.value(QStringLiteral("shared")), QStringLiteral("42777"));
    EXPECT_EQ(after.value(QStringLiteral("setuid")), QStringLiteral("100777"));
}

// Files the caller vouches for are not looked at; a vouched-for name that is a folder or a
// link is treated as any other entry.
TEST(PermissionPass, TakesTheCallersWordForTheFilesItJustWrote)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    makeOutside(tmp.path());
    const QString byProgram = makeTree(tmp.path(), QStringLiteral("program"));
    const QString byPass = makeTree(tmp.path(), QStringLiteral("pass"));
    const QSet<QString> vouched{QStringLiteral("plain.txt"), QStringLiteral("shared"),
                                QStringLiteral("shared/inner.txt"), QStringLiteral("to-file"),
                                QStringLiteral("pipe")};

    chmodProgram(byProgram);
    // Given as the caller may spell it: the listing's paths still match the names.
    PermissionPass::run(byPass + QStringLiteral("/"), vouched);

    QMap<QString, QString> expected = modes(byProgram);
    expected[QStringLiteral("plain.txt")] = QStringLiteral("100600");
    expected[QStringLiteral("shared/inner.txt")] = QStringLiteral("100640");
    EXPECT_EQ(modes(byPass), expected);
    EXPECT_EQ(modes(byPass).value(QStringLiteral("shared")), QStringLiteral("42777"));
}

TEST(PermissionPass, FollowsTheFolderItIsGivenWhenThatIsALink)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    makeOutside(tmp.path());
    const QString byProgram = makeTree(tmp.path(), QStringLiteral("program"));
    const QString byPass = makeTree(tmp.path(), QStringLiteral("pass"));
    ASSERT_TRUE(QFile::link(byProgram, tmp.path() + QStringLiteral("/program-link")));
    ASSERT_TRUE(QFile::link(byPass, tmp.path() + QStringLiteral("/pass-link")));

    chmodProgram(tmp.path() + QStringLiteral("/program-link"));
    PermissionPass::run(tmp.path() + QStringLiteral("/pass-link"));

    EXPECT_EQ(modes(byPass), modes(byProgram));
    EXPECT_EQ(modes(byPass).value(QStringLiteral(".")), QStringLiteral("42777"));
}

TEST(PermissionPass, AMissingFolderIsPassedOver)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    PermissionPass::run(tmp.path() + QStringLiteral("/missing"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/missing")));
}

} // namespace
