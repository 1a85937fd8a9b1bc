// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What `cmake --install` puts where, and whether the installed pages and completion serve the
// programs.
#include "PackTestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace PackTest;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

Result runProgram(const QString &program, const QStringList &args,
                  const QString &folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    // A DESTDIR left in the environment would move the installation away from the prefix.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESTDIR"));
    process.setProcessEnvironment(environment);
    process.start(program, args);
    return finish(process, 300000);
}

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_prefix = m_dir.filePath(QStringLiteral("usr"));
        const Result r = runProgram(QStringLiteral(KIPLO_CMAKE_COMMAND),
                                    {QStringLiteral("--install"), TestSupport::binaryDir(),
                                     QStringLiteral("--prefix"), m_prefix});
        ASSERT_EQ(r.exitCode, 0) << describe(r);
    }

    QString installed(const QString &relative) const
    {
        return m_prefix + QLatin1Char('/') + relative;
    }

    QString completion() const
    {
        return installed(QStringLiteral("share/bash-completion/completions/kiplo-pack"));
    }

    QTemporaryDir m_dir;
    QString m_prefix;
};

TEST_F(InstallTest, ProgramsPagesAndCompletionLandInTheUsualPlaces)
{
    for (const QString &program : {QStringLiteral("bin/kiplo"), QStringLiteral("bin/kiplo-pack")})
        EXPECT_TRUE(QFileInfo(installed(program)).isExecutable()) << program.toStdString();
    const Result version =
        runProgram(installed(QStringLiteral("bin/kiplo-pack")), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << describe(version);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("kiplo-pack "))) << describe(version);

    const QFileInfoList pages = QDir(TestSupport::sourceDir() + QStringLiteral("/docs"))
                                    .entryInfoList({QStringLiteral("*.1")}, QDir::Files);
    QStringList names;
    for (const QFileInfo &page : pages) {
        names << page.fileName();
        EXPECT_EQ(readFile(installed(QStringLiteral("share/man/man1/") + page.fileName())),
                  readFile(page.filePath()))
            << page.fileName().toStdString();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("kiplo-pack.1")));
    EXPECT_EQ(readFile(completion()),
              readFile(TestSupport::sourceDir() +
                       QStringLiteral("/tools/kiplo-pack/completion/kiplo-pack.bash")));
    EXPECT_EQ(readFile(installed(QStringLiteral("share/bash-completion/completions/kiplo"))),
              readFile(TestSupport::sourceDir() + QStringLiteral("/src/completion/kiplo.bash")));
}

// A broken macro or escape shows only when the page is read; groff finds it now.
TEST_F(InstallTest, ManualPagesFormatWithoutWarnings)
{
    if (QStandardPaths::findExecutable(QStringLiteral("groff")).isEmpty())
        GTEST_SKIP() << "groff is missing";
    const QFileInfoList pages = QDir(installed(QStringLiteral("share/man/man1")))
                                    .entryInfoList({QStringLiteral("*.1")}, QDir::Files);
    ASSERT_FALSE(pages.isEmpty());
    for (const QFileInfo &page : pages) {
        const Result r =
            runProgram(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-ww"),
                                                 QStringLiteral("-z"), page.filePath()});
        EXPECT_EQ(r.exitCode, 0) << page.fileName().toStdString() << describe(r);
        EXPECT_TRUE(r.err.isEmpty()) << page.fileName().toStdString() << describe(r);
    }
}

// The page must not fall behind the program: every option that a command's --help lists
// appears in it, as groff source writes a dash.
TEST_F(InstallTest, ManualPageNamesEveryOptionOfEveryCommand)
{
    const QString page =
        QString::fromUtf8(readFile(installed(QStringLiteral("share/man/man1/kiplo-pack.1"))));
    ASSERT_FALSE(page.isEmpty());
    const QRegularExpression longOption(QStringLiteral("--[a-z][a-z-]*"));
    for (const QString &command :
         {QStringLiteral("create"), QStringLiteral("append"), QStringLiteral("list"),
          QStringLiteral("verify"), QStringLiteral("extract"), QStringLiteral("keygen"),
          QStringLiteral("sign")}) {
        const Result help = runPack({command, QStringLiteral("--help")});
        ASSERT_EQ(help.exitCode, 0) << describe(help);
        EXPECT_TRUE(page.contains(QStringLiteral(".BI ") + command) ||
                    page.contains(QStringLiteral(".B kiplo-pack ") + command))
            << command.toStdString();
        auto it = longOption.globalMatch(help.out);
        while (it.hasNext()) {
            const QString option = it.next().captured();
            QString escaped = option;
            escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"));
            EXPECT_TRUE(page.contains(escaped))
                << command.toStdString() << " " << option.toStdString();
        }
    }
    EXPECT_TRUE(page.contains(QStringLiteral("SOURCE_DATE_EPOCH")));
}

// Runs the installed completion as bash would for the words typed, in a folder holding the
// file pkg.bin and the folder out.
TEST_F(InstallTest, CompletionCompletesCommandsOptionsAndValues)
{
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        GTEST_SKIP() << "bash is missing";
    const QString work = m_dir.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/out")));
    ASSERT_TRUE(writeFile(work + QStringLiteral("/pkg.bin"), "x"));
    struct Case
    {
        const char *name;
        QStringList words; ///< the last one is being completed
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"command", {QStringLiteral("cr")}, {QStringLiteral("create")}},
        {"every command",
         {QString()},
         {QStringLiteral("create"), QStringLiteral("append"), QStringLiteral("list"),
          QStringLiteral("verify"), QStringLiteral("extract"), QStringLiteral("keygen"),
          QStringLiteral("sign"), QStringLiteral("-h"), QStringLiteral("--help"),
          QStringLiteral("-v"), QStringLiteral("--version")}},
        {"create option",
         {QStringLiteral("create"), QStringLiteral("--m")},
         {QStringLiteral("--mode"), QStringLiteral("--mtime")}},
        {"new create options",
         {QStringLiteral("create"), QStringLiteral("--no")},
         {QStringLiteral("--no-atime"), QStringLiteral("--no-trailer")}},
        {"mode value",
         {QStringLiteral("create"), QStringLiteral("--mode"), QString()},
         {QStringLiteral("install"), QStringLiteral("temp")}},
        {"mode value after =",
         {QStringLiteral("create"), QStringLiteral("--mode"), QStringLiteral("="),
          QStringLiteral("te")},
         {QStringLiteral("temp")}},
        {"no file names for a time",
         {QStringLiteral("create"), QStringLiteral("--mtime"), QString()},
         {}},
        {"no file names for a thread count",
         {QStringLiteral("create"), QStringLiteral("--jobs"), QString()},
         {}},
        {"level value",
         {QStringLiteral("create"), QStringLiteral("--level"), QString()},
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
          QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
          QStringLiteral("9")}},
        {"compression options",
         {QStringLiteral("create"), QStringLiteral("--s")},
         {QStringLiteral("--sign"), QStringLiteral("--single-stream")}},
        {"source after a thread count",
         {QStringLiteral("create"), QStringLiteral("--jobs"), QStringLiteral("2"),
          QStringLiteral("o")},
         {QStringLiteral("out")}},
        {"list takes no create option", {QStringLiteral("list"), QStringLiteral("--m")}, {}},
        {"package file",
         {QStringLiteral("verify"), QStringLiteral("pk")},
         {QStringLiteral("pkg.bin")}},
        {"extract's folder",
         {QStringLiteral("extract"), QStringLiteral("pkg.bin"), QString()},
         {QStringLiteral("out")}},
        {"source after an output",
         {QStringLiteral("create"), QStringLiteral("-o"), QStringLiteral("x.bin"),
          QStringLiteral("o")},
         {QStringLiteral("out")}},
        {"sign's option",
         {QStringLiteral("sign"), QStringLiteral("--k")},
         {QStringLiteral("--key")}},
        {"sign's key file",
         {QStringLiteral("sign"), QStringLiteral("--key"), QStringLiteral("pk")},
         {QStringLiteral("pkg.bin")}},
        {"package after sign's key",
         {QStringLiteral("sign"), QStringLiteral("--key"), QStringLiteral("k.key"),
          QStringLiteral("o")},
         {QStringLiteral("out")}},
        {"keygen takes no create option", {QStringLiteral("keygen"), QStringLiteral("--m")}, {}},
        {"unknown command", {QStringLiteral("bogus"), QString()}, {}},
    };
    for (const Case &c : cases) {
        QString words = QStringLiteral("kiplo-pack");
        for (const QString &word : c.words)
            words += QStringLiteral(" '") + word + QLatin1Char('\'');
        const QString script =
            QStringLiteral("source \"$1\"; COMP_WORDS=(%1); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                           "_kiplo_pack; printf '%s\\n' \"${COMPREPLY[@]}\"")
                .arg(words);
        const Result r =
            runProgram(QStringLiteral("bash"),
                       {QStringLiteral("-c"), script, QStringLiteral("bash"), completion()}, work);
        ASSERT_EQ(r.exitCode, 0) << c.name << describe(r);
        EXPECT_TRUE(r.err.isEmpty()) << c.name << describe(r);
        QStringList got = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList expected = c.expected;
        got.sort();
        expected.sort();
        EXPECT_EQ(got, expected) << c.name;
    }
}

/// What the installed completion offers for `kiplo WORDS...`, sorted; run in `folder`.
QStringList installerCompletion(const QString &script, const QStringList &words,
                                const QString &folder)
{
    QString line = QStringLiteral("kiplo");
    for (const QString &word : words)
        line += QStringLiteral(" '") + word + QLatin1Char('\'');
    const Result r = runProgram(
        QStringLiteral("bash"),
        {QStringLiteral("-c"),
         QStringLiteral("source \"$1\"; COMP_WORDS=(%1); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                        "_kiplo; printf '%s\\n' \"${COMPREPLY[@]}\"")
             .arg(line),
         QStringLiteral("bash"), script},
        folder);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.err.isEmpty()) << describe(r);
    QStringList got = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    got.sort();
    return got;
}

// The installer's completion, its manual page and its --help cannot drift apart: every
// option --help lists is completed and named in the page, and nothing else is completed.
TEST_F(InstallTest, InstallerCompletionAndPageOfferWhatItsHelpLists)
{
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        GTEST_SKIP() << "bash is missing";
    const Result help =
        runProgram(installed(QStringLiteral("bin/kiplo")), {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << describe(help);
    const QRegularExpression option(QStringLiteral("(?<![\\w-])--?(?:[a-z][a-z-]*)?(?![\\w-])"));
    QStringList listed;
    for (auto it = option.globalMatch(help.out); it.hasNext();) {
        const QString found = it.next().captured();
        if (found != QLatin1String("-") && !listed.contains(found))
            listed << found;
    }
    listed.sort();
    ASSERT_TRUE(listed.contains(QStringLiteral("--show-output"))) << help.out.toStdString();
    ASSERT_TRUE(listed.contains(QStringLiteral("--"))) << help.out.toStdString();

    const QString script = installed(QStringLiteral("share/bash-completion/completions/kiplo"));
    const QString work = m_dir.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/out")));
    ASSERT_TRUE(writeFile(work + QStringLiteral("/pkg.bin"), "x"));
    EXPECT_EQ(installerCompletion(script, {QStringLiteral("-")}, work), listed);

    struct Case
    {
        const char *name;
        QStringList words; ///< the last one is being completed
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"one option", {QStringLiteral("--sh")}, {QStringLiteral("--show-output")}},
        {"folders for --target", {QStringLiteral("--target"), QString()}, {QStringLiteral("out")}},
        {"folders for --target=",
         {QStringLiteral("--target"), QStringLiteral("="), QString()},
         {QStringLiteral("out")}},
        {"options after --target's folder",
         {QStringLiteral("--target"), QStringLiteral("--"), QStringLiteral("--n")},
         {QStringLiteral("--noexec")}},
        {"the program's words after --", {QStringLiteral("--"), QStringLiteral("-")}, {}},
        {"files after --",
         {QStringLiteral("-q"), QStringLiteral("--"), QString()},
         {QStringLiteral("out"), QStringLiteral("pkg.bin")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(installerCompletion(script, c.words, work), c.expected) << c.name;

    const QString page =
        QString::fromUtf8(readFile(installed(QStringLiteral("share/man/man1/kiplo.1"))));
    ASSERT_FALSE(page.isEmpty());
    for (QString escaped : listed)
        EXPECT_TRUE(page.contains(escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"))))
            << escaped.toStdString();
}

} // namespace
