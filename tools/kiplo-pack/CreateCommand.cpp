// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Packing a folder or a file: options into a header, the tree from disk, the package out.
#include "CreateCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExHeader.h"
#include "ExitCode.h"
#include "HeaderRules.h"
#include "NTreeUtil.h"
#include "PackageWriter.h"
#include "TreeCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <memory>

namespace {

const char kExample[] =
    "  kiplo-pack create --mode install --version-name Oxa --version-number 120 \\\n"
    "      --config Contents/OxaSysConfiguration.xml -o data.bin ./build/payload\n"
    "  kiplo-pack create --mode temp --exec setup.sh --args '--silent' -o data.bin ./setup";

/**
 * The import leaves out, without a word, what it cannot read or what is not a plain file
 * or folder. A package silently missing a file is worse than no package, so unreadable
 * entries stop the packing here and the others are named.
 */
Failure scanSource(const QString &root)
{
    const QFileInfo top(root);
    if (!top.isReadable() || (top.isDir() && !top.isExecutable()))
        return Failure(ExitInput,
                       QStringLiteral("%1: cannot be read (permission denied)").arg(root));
    if (!top.isDir())
        return Failure();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            Console::warning(QStringLiteral("%1: symbolic link left out")
                                 .arg(Console::printable(info.filePath())));
            continue;
        }
        if (!info.isDir() && !info.isFile()) {
            Console::warning(QStringLiteral("%1: neither a file nor a folder; left out")
                                 .arg(Console::printable(info.filePath())));
            continue;
        }
        if (!info.isReadable() || (info.isDir() && !info.isExecutable()))
            return Failure(ExitInput, QStringLiteral("%1: cannot be read (permission denied)")
                                          .arg(Console::printable(info.filePath())));
    }
    return Failure();
}

bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

int CreateCommand::run(const QStringList &args)
{
    CommandLine cli(QStringLiteral("create [options] SOURCE"),
                    QStringLiteral("Packs the folder SOURCE (its content, not its name) or the "
                                   "single file SOURCE into a package."),
                    QString::fromLatin1(kExample));
    QCommandLineParser &parser = cli.parser();
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write the package to FILE (default data.bin)."),
                                    QStringLiteral("FILE"), QStringLiteral("data.bin"));
    const QCommandLineOption mode(
        QStringLiteral("mode"),
        QStringLiteral("install: over the installed host application (\"$install\"); temp: into "
                       "a fresh temporary folder, run --exec there, remove it (\"$temp\")."),
        QStringLiteral("install|temp"));
    const QCommandLineOption versionName(QStringLiteral("version-name"),
                                         QStringLiteral("Name part of the package version."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption versionNumber(
        QStringLiteral("version-number"),
        QStringLiteral("Number part of the package version, decimal 0..4294967295."),
        QStringLiteral("N"));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Host configuration file, relative to the host's folder, that holds the "
                       "installed version."),
        QStringLiteral("PATH"));
    const QCommandLineOption exec(
        QStringLiteral("exec"),
        QStringLiteral("File of the package to run after installing, relative to SOURCE."),
        QStringLiteral("PATH"));
    const QCommandLineOption execArgs(QStringLiteral("args"),
                                      QStringLiteral("Argument text for the --exec file."),
                                      QStringLiteral("TEXT"));
    parser.addOptions({output, mode, versionName, versionNumber, config, exec, execArgs});
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("The folder or file to pack."));
    const int parsed = cli.parse(args, 1);
    if (parsed >= 0)
        return parsed;

    ExHeader header;
    const QString modeValue = parser.value(mode);
    if (modeValue == QLatin1String("install"))
        header.targetDirPath = HeaderRules::installMode();
    else if (modeValue == QLatin1String("temp"))
        header.targetDirPath = HeaderRules::tempMode();
    else if (!parser.isSet(mode))
        return CommandLine::usageError(QStringLiteral("--mode install or --mode temp is required"));
    else
        return CommandLine::usageError(
            QStringLiteral("--mode must be install or temp, not \"%1\"").arg(modeValue));
    header.versionName = parser.value(versionName);
    header.versionNumber = parser.value(versionNumber);
    header.configFileRelativePath = parser.value(config);
    header.autoExecFile = parser.value(exec);
    header.autoExecArgs = parser.value(execArgs);
    const bool install = header.targetDirPath == HeaderRules::installMode();
    if (install && (header.versionName.isEmpty() || header.versionNumber.isEmpty() ||
                    header.configFileRelativePath.isEmpty()))
        return CommandLine::usageError(QStringLiteral(
            "--mode install needs --version-name, --version-number and --config: the installer "
            "compares the package's version with the one in the host's configuration file"));
    if (!install && header.autoExecFile.isEmpty())
        return CommandLine::usageError(QStringLiteral(
            "--mode temp needs --exec: the temporary folder exists only to run that file"));
    if (!header.autoExecArgs.isEmpty() && header.autoExecFile.isEmpty())
        return CommandLine::usageError(QStringLiteral("--args needs --exec"));
    const QString headerProblem = HeaderRules::check(header);
    if (!headerProblem.isEmpty())
        return CommandLine::usageError(headerProblem);

    const QString sourceArg = cli.positionals().constFirst();
    const QFileInfo sourceInfo(sourceArg);
    if (!sourceInfo.exists()) {
        Console::error(QStringLiteral("%1: no such file or folder").arg(sourceArg));
        return ExitInput;
    }
    if (!sourceInfo.isDir() && !sourceInfo.isFile()) {
        Console::error(QStringLiteral("%1: neither a file nor a folder").arg(sourceArg));
        return ExitInput;
    }
    // The clean absolute path keeps the given name for a root file (the name it gets on
    // installing) while "." or "dir/" still name a folder.
    const QString source = QDir::cleanPath(sourceInfo.absoluteFilePath());
    const QString outPath = parser.value(output);
    if (sourceInfo.isDir()) {
        const QString outDir = QFileInfo(QFileInfo(outPath).absolutePath()).canonicalFilePath();
        if (!outDir.isEmpty() && isInside(outDir, sourceInfo.canonicalFilePath()))
            return CommandLine::usageError(
                QStringLiteral("the output %1 lies inside the folder being packed").arg(outPath));
    } else if (QFileInfo(outPath).canonicalFilePath() == sourceInfo.canonicalFilePath()) {
        return CommandLine::usageError(
            QStringLiteral("the output %1 is the file being packed").arg(outPath));
    }

    Failure failure = scanSource(source);
    if (failure.failed()) {
        Console::error(failure.message);
        return failure.code;
    }
    std::unique_ptr<NTreeNode> root(NTreeUtil::import_tree(source));
    if (!root) {
        Console::error(QStringLiteral("%1: cannot be read as a tree of files").arg(sourceArg));
        return ExitInput;
    }
    TreeCheck::Stats stats;
    failure = TreeCheck::check(*root, stats);
    if (failure.failed()) {
        Console::error(QStringLiteral("%1: %2").arg(sourceArg, failure.message));
        return failure.code;
    }
    if (!header.autoExecFile.isEmpty() && !TreeCheck::findFile(*root, header.autoExecFile)) {
        Console::error(QStringLiteral("%1: the --exec file \"%2\" is not a file in it")
                           .arg(sourceArg, header.autoExecFile));
        return ExitInput;
    }

    const qint64 payloadLength = PackageWriter::treeSectionLength(*root) + stats.contentsLength;
    failure = PackageWriter::write(*root, header, payloadLength, outPath);
    if (failure.failed()) {
        Console::error(failure.message);
        return failure.code;
    }
    return ExitOk;
}
