// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The program that runs is the file the extraction opened, whatever its name leads to later.
#include "AutoExec.h"
#include "RunState.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// What stands at the program's name once the extraction has opened it, or before.
enum class Attack
{
    None,
    /// Another program is renamed over the name after the open.
    RenameOver,
};

struct HandleCase
{
    const char *name;
    /// Writes the package's program at `path` (and anything around it) before the open.
    std::function<void(const QString &folder, const QString &path)> arrange;
    Attack attack;
    int exitCode;
    /// What the marker holds afterwards: a regular expression over its content, "<file>" or
    /// null when nothing may have run.
    const char *marker;
    /// The program's mode after a run; 0 where it is not looked at.
    mode_t modeAfter = 0;
};

QString markerOf(const QString &folder)
{
    return folder + "/marker";
}

/// A script that writes who it is and the name it was started by.
QByteArray script(const QString &folder, const char *who)
{
    return QStringLiteral("#!/bin/sh\nprintf '%s %s' %1 \"$0\" > '%2'\n")
        .arg(QString::fromLatin1(who), markerOf(folder))
        .toUtf8();
}

void writeProgram(const QString &path, const QByteArray &bytes, mode_t mode)
{
    ASSERT_TRUE(TestSupport::writeFile(path, bytes)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

/// A binary program: touch makes the marker a file, mkdir (the intruder's) a folder; both
/// take the marker's path as their argument.
QByteArray binary(const char *name)
{
    const QByteArray bytes = TestSupport::readFile(QStringLiteral("/usr/bin/") + name);
    EXPECT_FALSE(bytes.isEmpty()) << name;
    return bytes;
}

const QString kOutside = "outside-secret";

void openFolderToAll(const QString &folder)
{
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
}

const std::vector<HandleCase> kCases = {
    // Where another user could have moved the name, the script runs by its handle.
    {"script_where_others_may_rename_renamed_over",
     [](const QString &f, const QString &p) {
         openFolderToAll(f);
         writeProgram(p, script(f, "package"), 0755);
     },
     Attack::RenameOver, 0, "^package /dev/fd/\\d+$"},
    // Where nobody else could, it keeps its path as its own name; a name changed all the
    // same (by root) is not run.
    {"script_in_a_private_folder",
     [](const QString &f, const QString &p) { writeProgram(p, script(f, "package"), 0755); },
     Attack::None, 0, "^package /.*/dest/run$"},
    {"script_in_a_private_folder_renamed_over",
     [](const QString &f, const QString &p) { writeProgram(p, script(f, "package"), 0755); },
     Attack::RenameOver, 10, nullptr},
    {"script_open_to_all_renamed_over",
     [](const QString &f, const QString &p) {
         openFolderToAll(f);
         writeProgram(p, script(f, "package"), 0777);
     },
     Attack::RenameOver, 10, nullptr},
    // A package that opened its program to everyone keeps the name it always had.
    {"script_open_to_all_untouched",
     [](const QString &f, const QString &p) {
         openFolderToAll(f);
         writeProgram(p, script(f, "package"), 0777);
     },
     Attack::None, 0, "^package /.*/run$", 0777},
    // A binary runs by its handle wherever it lies.
    {"binary_private_renamed_over",
     [](const QString &, const QString &p) { writeProgram(p, binary("touch"), 0755); },
     Attack::RenameOver, 0, "<file>"},
    {"binary_open_to_all_renamed_over",
     [](const QString &f, const QString &p) {
         openFolderToAll(f);
         writeProgram(p, binary("touch"), 0777);
     },
     Attack::RenameOver, 0, "<file>"},
    {"script_without_execute_bit_gets_them",
     [](const QString &f, const QString &p) { writeProgram(p, script(f, "package"), 0640); },
     Attack::None, 0, "^package /.*/dest/run$", 0750},
    {"link_to_a_file_outside",
     [](const QString &f, const QString &p) {
         writeProgram(f + "/../" + kOutside, script(f, "outside"), 0600);
         ASSERT_EQ(::symlink(QFile::encodeName("../" + kOutside).constData(),
                             QFile::encodeName(p).constData()),
                   0);
     },
     Attack::None, 10, nullptr},
    {"pipe_in_its_place",
     [](const QString &, const QString &p) {
         ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0700), 0);
     },
     Attack::None, 10, nullptr},
    {"someone_elses_file",
     [](const QString &f, const QString &p) {
         writeProgram(p, script(f, "package"), 0755);
         ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
     },
     Attack::None, 10, nullptr},
    {"missing", [](const QString &, const QString &) {}, Attack::None, 0, nullptr},
};

class AutoExecHandleTest : public testing::TestWithParam<HandleCase>
{
};

TEST_P(AutoExecHandleTest, RunsTheFileOpenedOrNothing)
{
    const HandleCase &param = GetParam();
    if (QString(param.name) == "someone_elses_file" && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString folder = top.path() + "/dest";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/run";
    param.arrange(folder, program);
    if (HasFatalFailure())
        return;

    RunState state;
    state.dstDirPath = folder;
    state.hdr.autoExecFile = "run";
    // touch and mkdir take it; a script ignores it.
    state.hdr.autoExecArgs = markerOf(folder);
    // As the extraction does, once every file is written.
    state.autoExec.open(folder, state.hdr.autoExecFile);
    if (param.attack == Attack::RenameOver) {
        const QString intruder = folder + "/intruder";
        if (!TestSupport::readFile(program).startsWith("#!"))
            writeProgram(intruder, binary("mkdir"), 0755);
        else
            writeProgram(intruder, script(folder, "intruder"), 0755);
        ASSERT_EQ(::rename(QFile::encodeName(intruder).constData(),
                           QFile::encodeName(program).constData()),
                  0);
    }
    int exitCode = 0;
    execTheAuto(state, &exitCode);

    EXPECT_EQ(exitCode, param.exitCode);
    const QFileInfo marker(markerOf(folder));
    if (!param.marker) {
        EXPECT_FALSE(marker.exists() || marker.isSymLink());
    } else if (QString(param.marker) == "<file>") {
        EXPECT_TRUE(marker.isFile()) << "the intruder's program ran";
    } else {
        const QString content = QString::fromUtf8(TestSupport::readFile(marker.filePath()));
        EXPECT_TRUE(QRegularExpression(param.marker).match(content).hasMatch())
            << content.toStdString();
    }
    // Nothing is changed through a link, and nothing is opened to others on the way.
    if (QFileInfo::exists(top.path() + "/" + kOutside)) {
        EXPECT_EQ(TestSupport::modeOf(top.path() + "/" + kOutside), 0600u);
    }
    if (param.modeAfter) {
        EXPECT_EQ(TestSupport::modeOf(program), unsigned(param.modeAfter));
    }
}

INSTANTIATE_TEST_SUITE_P(AutoExec, AutoExecHandleTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HandleCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
