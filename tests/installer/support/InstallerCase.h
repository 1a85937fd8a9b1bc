// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Runs the built installer as a user would, one case per folder and mount namespace.
#pragma once

#include "NTreeUtil.h"
#include "StreamFormat.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace InstallerCase {

inline QString installerPath()
{
    return TestSupport::binaryDir() + "/src/kiplo";
}
inline QString packerPath()
{
    return TestSupport::binaryDir() + "/tools/kiplo-pack/kiplo-pack";
}
inline QString runnerPath()
{
    return TestSupport::sourceDir() + "/tests/installer/support/run-case.sh";
}

/// The header fields of a package, as a packer fills them.
struct Header
{
    QString targetDirPath;
    QString versionName;
    QString versionNumber;
    QString configFileRelativePath;
    QString autoExecFile;
    QString autoExecArgs;
};

inline Header tempHeader(const QString &exec, const QString &args = QString())
{
    return {QStringLiteral("$temp"), QString(), QString(), QString(), exec, args};
}

inline Header installHeader(const QString &name, const QString &number,
                            const QString &exec = QString())
{
    return {QStringLiteral("$install"),
            name,
            number,
            QStringLiteral("Oxa.cfg/OxaSysConfiguration.xml"),
            exec,
            QString()};
}

/// The payload of a folder on disk, made by the library as the packer makes it.
inline QByteArray payloadOf(const QString &folder)
{
    std::unique_ptr<NTreeNode> root(NTreeUtil::import_tree(folder));
    EXPECT_TRUE(root) << "cannot import " << folder.toStdString();
    QByteArray payload;
    if (!root)
        return payload;
    QBuffer buffer(&payload);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    StreamFormat::apply(stream);
    EXPECT_TRUE(NTreeUtil::store_tree(*root, stream));
    return payload;
}

inline quint64 byteSum(const QByteArray &bytes)
{
    quint64 sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum;
}

/// A package written byte by byte from the format, independent of the
/// installer's reader; tests change its fields to make damaged packages.
struct Package
{
    Header header;
    QByteArray block;
    qint64 dataLength = 0;
    qint64 dataCheckSum = 0;

    static Package of(const Header &header, const QByteArray &payload)
    {
        Package p;
        p.header = header;
        p.block = qCompress(payload);
        p.dataLength = p.block.size();
        p.dataCheckSum = static_cast<qint64>(byteSum(p.block));
        return p;
    }

    QByteArray headerBytes() const
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        StreamFormat::apply(out);
        for (char c : {'R', 'Z', 'O', 'K'})
            out << static_cast<qint8>(c);
        out << header.targetDirPath << header.versionName << header.versionNumber
            << header.configFileRelativePath << header.autoExecFile << header.autoExecArgs
            << dataLength << dataCheckSum;
        return bytes;
    }

    QByteArray bytes() const { return headerBytes() + block; }
};

/// Writes files below `root`: a path ending in "/" is a folder, any other a
/// file with the given content.
inline void writeTree(const QString &root,
                      const std::vector<std::pair<QString, QByteArray>> &entries)
{
    QDir().mkpath(root);
    for (const auto &[path, content] : entries) {
        const QString full = root + "/" + path;
        if (path.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(full)) << full.toStdString();
            continue;
        }
        QDir().mkpath(QFileInfo(full).absolutePath());
        ASSERT_TRUE(TestSupport::writeFile(full, content)) << full.toStdString();
    }
}

/// What a folder holds: relative path -> kind, mode and content (or link target).
inline QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString kind;
        if (info.isSymLink())
            kind = "link->" + info.symLinkTarget();
        else if (info.isDir())
            kind = "dir";
        else if (info.isFile())
            kind =
                "file:" + QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(path),
                                                                       QCryptographicHash::Sha1)
                                                  .toHex());
        else
            kind = "special";
        result.insert(QDir(root).relativeFilePath(path),
                      kind + " mode " + QString::number(TestSupport::modeOf(path), 8));
    }
    return result;
}

/// What one run left behind.
struct Result
{
    int exitCode = -1;
    QStringList log; ///< records without their time stamp, e.g. " Debug: [Kiplo.exe] Enter main() "
    QStringList tmpListing;
    QByteArray standardError;
    QString skipReason;

    bool hasDebug(const QString &text) const { return log.contains(" Debug: " + text + " "); }
    bool hasWarning(const QString &text) const { return log.contains(" Warning: " + text + " "); }
    /// True when a record starts with `prefix` (label included, e.g. " Warning: [Kiplo.exe x]").
    bool hasRecordStartingWith(const QString &prefix) const
    {
        for (const QString &line : log)
            if (line.startsWith(prefix))
                return true;
        return false;
    }
    /// The run's temporary payload, temporary folder and rollback store are gone.
    bool onlyLogLeftInTmp() const { return tmpListing == QStringList{"/tmp", "/tmp/__kplog.txt"}; }
    std::string describe() const
    {
        return ("exit code " + QString::number(exitCode) + "\nlog:\n" + log.join('\n') +
                "\n/tmp:\n" + tmpListing.join('\n') + "\nstderr:\n" +
                QString::fromLocal8Bit(standardError))
            .toStdString();
    }
};

/// One case folder below the build tree, recreated for each case:
/// app/Kiplo (the installer, maybe with a package appended), app/data.bin,
/// host/ (an installed host), kept/ (what the package's programs leave for
/// the test), and the runner's scripts and results. Each test executable has
/// a folder of its own, so executables running at once never share a case.
class Case
{
public:
    explicit Case(const QString &name)
        : dir(TestSupport::binaryDir() + "/tests/installer/cases/" +
              QString::fromLocal8Bit(program_invocation_short_name) + "/" + name)
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + "/app");
        QDir().mkpath(dir + "/kept");
    }

    QString dir;
    QString app() const { return dir + "/app"; }
    QString host() const { return dir + "/host"; }
    QString kept() const { return dir + "/kept"; }

    /// Puts the built installer at app/Kiplo, with `appended` after its image.
    void installInstaller(const QByteArray &appended = QByteArray()) const
    {
        const QString target = app() + "/Kiplo";
        QFile::remove(target);
        // A hard link costs no space, and the installer still finds its own
        // folder through the name it was started by.
        if (appended.isEmpty() && ::link(QFile::encodeName(installerPath()).constData(),
                                         QFile::encodeName(target).constData()) == 0)
            return;
        QByteArray image = TestSupport::readFile(installerPath());
        ASSERT_FALSE(image.isEmpty()) << "no installer at " << installerPath().toStdString();
        ASSERT_TRUE(TestSupport::writeFile(target, image + appended));
        QFile::setPermissions(target, QFileDevice::Permissions(0x7755));
    }

    void writeDataBin(const QByteArray &bytes) const
    {
        ASSERT_TRUE(TestSupport::writeFile(app() + "/data.bin", bytes));
    }

    /// A folder below the case with `entries`, to be packed.
    QString source(const std::vector<std::pair<QString, QByteArray>> &entries,
                   const QString &name = "source") const
    {
        const QString root = dir + "/" + name;
        writeTree(root, entries);
        return root;
    }

    /// A shell script for a package that writes its arguments, one a line, to kept/<name>.
    QByteArray argvScript(const QString &name = "argv.txt", const QString &extra = QString()) const
    {
        return ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + kept() + "/" +
                name + "'\n" + extra + "\n")
            .toUtf8();
    }

    /// The install-path record under /Library, written inside the namespace.
    void recordInstallPath(const QString &path)
    {
        addSetup("mkdir -p /Library/Preferences/Kelvra/Oxa/InstallPath\n"
                 "cat > /Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml "
                 "<<'KIPLO_EOF'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<OxaInstallationPath>" +
                 path.toHtmlEscaped() + "</OxaInstallationPath>\nKIPLO_EOF\n");
    }

    /// The installed host's configuration file at host/<relative path>.
    void hostVersion(const QString &name, const QString &number,
                     const QString &relativePath = "Oxa.cfg/OxaSysConfiguration.xml") const
    {
        const QString path = host() + "/" + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(TestSupport::writeFile(
            path, ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OxaSysConfiguration>\n"
                   "<AppVersion><key name=\"" +
                   name.toHtmlEscaped() + "\"><integer>" + number.toHtmlEscaped() +
                   "</integer></key></AppVersion>\n</OxaSysConfiguration>\n")
                      .toUtf8()));
    }

    void addSetup(const QString &shell) { setupScript += shell + "\n"; }
    void setRun(const QString &shell) { runScript = shell; }
    void addAfter(const QString &shell) { afterScript += shell + "\n"; }

    Result run(const QProcessEnvironment &extraEnvironment = QProcessEnvironment()) const
    {
        writeScript("setup.sh", setupScript);
        writeScript("run.sh", runScript);
        writeScript("after.sh", afterScript);
        QProcess runner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &key : extraEnvironment.keys())
            environment.insert(key, extraEnvironment.value(key));
        runner.setProcessEnvironment(environment);
        runner.setProgram("sh");
        runner.setArguments({runnerPath(), dir});
        runner.setStandardInputFile(QProcess::nullDevice());
        runner.start();
        Result result;
        // A bound for a hung case only; no case comes near it.
        if (!runner.waitForFinished(300000)) {
            runner.kill();
            runner.waitForFinished(-1);
            ADD_FAILURE() << "the case " << dir.toStdString() << " did not end";
            return result;
        }
        EXPECT_EQ(runner.exitCode(), 0)
            << "runner failed: " << runner.readAllStandardError().toStdString();
        result.skipReason = QString::fromUtf8(TestSupport::readFile(dir + "/skip")).trimmed();
        bool ok = false;
        result.exitCode = TestSupport::readFile(dir + "/exit-code").trimmed().toInt(&ok);
        if (!ok)
            result.exitCode = -1;
        for (const QByteArray &line : TestSupport::readFile(dir + "/log.txt").split('\n')) {
            if (!line.isEmpty())
                result.log << QString::fromUtf8(line.mid(8));
        }
        const QString caseDir = QFileInfo(dir).canonicalFilePath();
        for (const QByteArray &line : TestSupport::readFile(dir + "/tmp-listing.txt").split('\n')) {
            const QString entry = QString::fromUtf8(line);
            // A build tree below /tmp shows the case folder and its parents there.
            const bool holdsTheCase =
                entry != "/tmp" && (caseDir == entry || caseDir.startsWith(entry + "/"));
            if (!entry.isEmpty() && !holdsTheCase)
                result.tmpListing << entry;
        }
        result.tmpListing.sort();
        result.standardError = TestSupport::readFile(dir + "/stderr.txt");
        return result;
    }

private:
    void writeScript(const QString &name, const QString &text) const
    {
        QFile::remove(dir + "/" + name);
        if (!text.isEmpty())
            TestSupport::writeFile(dir + "/" + name, text.toUtf8());
    }

    QString setupScript;
    QString runScript;
    QString afterScript;
};

/// Sets the modification time of a file, so that a test can see it travel.
inline void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace InstallerCase
