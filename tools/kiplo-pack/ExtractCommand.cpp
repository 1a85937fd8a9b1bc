// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Extracting a package for inspection, with the installer's own export, into an empty folder.
#include "ExtractCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "NTreeUtil.h"
#include "PackageCheck.h"
#include "StreamFormat.h"
#include "SymLink.h"
#include "TrailerHardLinks.h"
#include "TrailerLinkTimes.h"
#include "TrailerTree.h"
#include "TreeTimes.h"
#include "ZoError.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

namespace {

/// Puts the target back as it was found (missing or empty) unless dismissed.
class TargetGuard
{
public:
    TargetGuard(const QString &path, bool created) : m_path(path), m_created(created) {}
    ~TargetGuard()
    {
        if (m_dismissed)
            return;
        QDir dir(m_path);
        if (m_created) {
            dir.removeRecursively();
            return;
        }
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }
    void dismiss() { m_dismissed = true; }

private:
    QString m_path;
    bool m_created;
    bool m_dismissed = false;
};

/// The library's own warning names the entry; this says what went wrong with it.
QString exportCause()
{
    switch (NTreeUtil::err) {
    case ZoMkdirFailed:
        return QStringLiteral("a folder cannot be created");
    case ZoCdFailed:
        return QStringLiteral("a folder cannot be entered (a file or a link stands in its place)");
    case ZoOpenFailed:
        return QStringLiteral("a file cannot be opened for writing");
    case ZoShortWrite:
        return QStringLiteral("a file cannot be written (is the disk full?)");
    case ZoShortRead:
        return QStringLiteral("the unpacked payload cannot be read back");
    default:
        return QStringLiteral("the tree cannot be written");
    }
}

/// Why a folder could not be made: the nearest existing entry on its way says.
QString mkpathCause(const QString &target)
{
    QString path = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    while (!QFileInfo::exists(path) && path != QFileInfo(path).path())
        path = QFileInfo(path).path();
    const QFileInfo found(path);
    if (!found.isDir())
        return QStringLiteral("%1 is not a folder").arg(path);
    if (!found.isWritable())
        return QStringLiteral("%1: permission denied").arg(path);
    return QStringLiteral("cannot create the folder");
}

struct Arguments
{
    QString packagePath;
    QString target;
};

/// -1 with the arguments when the command should run, else its exit code.
int parse(const QStringList &args, Arguments &arguments)
{
    CommandLine cli(
        QStringLiteral("extract [options] PACKAGE DIR"),
        QStringLiteral("Checks PACKAGE as verify does and writes its tree into DIR, which must "
                       "be missing or empty, with the installer's own export (files get mode "
                       "0777 and their recorded times, folders their times last). A package with a "
                       "trailer gets its recorded modes, its symbolic links (with their times) "
                       "and its hard links back, the links made after every file. Nothing is "
                       "written before the whole "
                       "package has passed; on a failure DIR is left as it was found."),
        QStringLiteral("  kiplo-pack extract data.bin /tmp/inspect && ls -lR /tmp/inspect"));
    cli.parser().addPositionalArgument(QStringLiteral("PACKAGE"), QStringLiteral("The package."));
    cli.parser().addPositionalArgument(QStringLiteral("DIR"),
                                       QStringLiteral("The folder to write into."));
    const int parsed = cli.parse(args, 2);
    if (parsed < 0)
        arguments = {cli.positionals().at(0), cli.positionals().at(1)};
    return parsed;
}

/// An existing entry in the target could be a link leading out of it; an empty or new
/// folder holds nothing but what the export makes.
Failure checkTarget(const QString &target, bool &existed)
{
    const QFileInfo targetInfo(target);
    existed = targetInfo.exists() || targetInfo.isSymLink();
    if (!existed)
        return Failure();
    if (!targetInfo.isDir())
        return Failure(ExitOutput, QStringLiteral("%1: not a folder").arg(target));
    if (!QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                              QDir::NoDotAndDotDot))
        return Failure(ExitOutput, QStringLiteral("%1: not empty; extract writes only into a new "
                                                  "or empty folder")
                                       .arg(target));
    return Failure();
}

/// The whole check, with the contents going to a temporary payload file, so that every
/// byte has been checked before the first one lands in the target.
Failure checkPackage(const QString &packagePath, PackageCheck &check, QTemporaryFile &contents)
{
    Failure failure = check.checkHeader(packagePath);
    if (!failure.failed())
        failure = check.checkTree();
    if (!failure.failed())
        failure = check.checkTrailer();
    if (failure.failed())
        return failure;
    if (!contents.open())
        return Failure(ExitOutput, QStringLiteral("cannot create a temporary file in %1: %2")
                                       .arg(QDir::tempPath(), contents.errorString()));
    failure = check.checkContents(&contents, QStringLiteral("unpacking"));
    if (failure.failed())
        return failure;
    if (!contents.flush() || !contents.seek(0))
        return Failure(ExitOutput,
                       QStringLiteral("%1: %2").arg(contents.fileName(), contents.errorString()));
    return Failure();
}

/// Makes a missing target; `topMade` is the highest folder made, which goes again on a
/// failure, the missing parents included.
Failure makeTarget(const QString &target, QString &topMade)
{
    topMade = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    QString parent = QFileInfo(topMade).path();
    while (!QFileInfo::exists(parent) && !QFileInfo(parent).isSymLink()) {
        topMade = parent;
        parent = QFileInfo(parent).path();
    }
    if (QDir().mkpath(target))
        return Failure();
    if (QFileInfo(topMade).isDir())
        QDir(topMade).removeRecursively();
    return Failure(
        ExitOutput,
        QStringLiteral("%1: cannot create the folder: %2").arg(target, mkpathCause(target)));
}

Failure exportTree(PackageCheck &check, QTemporaryFile &contents, const QString &target)
{
    QDataStream in(&contents);
    StreamFormat::apply(in);
    QDir folder(target);
    if (!NTreeUtil::export_tree(*check.payload().root(), in, folder))
        return Failure(
            ExitOutput,
            QStringLiteral("%1: the tree cannot be written: %2").arg(target, exportCause()));
    return Failure();
}

/// A later name of a file that cannot be linked keeps its copy, as an installer's would.
void linkSameFiles(const PackageCheck &check, const PackageTrailer &trailer, const QString &target)
{
    const std::optional<QList<TrailerHardLinks::Pair>> pairs = TrailerHardLinks::read(trailer);
    if (!pairs)
        return;
    for (const QString &path : TrailerTree::applyHardLinks(*check.payload().root(), target, *pairs))
        Console::warning(QStringLiteral("%1: written as a copy, not as a hard link")
                             .arg(Console::printable(path)));
}

Failure placeLink(const QString &target, const PackageTrailer::Link &link,
                  const TrailerLinkTimes::Times *times)
{
    const QString path = TrailerTree::linkPath(target, link.path);
    if (!TrailerTree::realFoldersTo(target, QFile::decodeName(link.path)))
        return Failure(ExitOutput, QStringLiteral("%1: a folder on its way is not a folder")
                                       .arg(Console::printable(path)));
    if (!SymLink::create(link.target, path))
        return Failure(ExitOutput,
                       QStringLiteral("%1: the symbolic link cannot be made: %2")
                           .arg(Console::printable(path), QString::fromLocal8Bit(strerror(errno))));
    if (times &&
        TreeTimes::set(path, times->modified, times->accessed) == TreeTimes::Outcome::Failed)
        Console::warning(
            QStringLiteral("%1: cannot set the link's times: %2")
                .arg(Console::printable(path), QString::fromLocal8Bit(strerror(errno))));
    return Failure();
}

/// Hard links once every file is written, symbolic links after them, modes next: a link
/// made earlier could lead a later write out of the target, and a folder closed to writing
/// would stop the links. Folders' times come last, since every entry made moves them.
Failure restoreTrailer(const PackageCheck &check, const QString &target)
{
    const std::optional<PackageTrailer> &trailer = check.trailer();
    if (!trailer)
        return Failure();
    linkSameFiles(check, *trailer, target);
    const QList<TrailerLinkTimes::Times> times = TrailerLinkTimes::read(*trailer);
    for (qsizetype i = 0; i < trailer->links.size(); ++i) {
        const Failure failure =
            placeLink(target, trailer->links.at(i), i < times.size() ? &times.at(i) : nullptr);
        if (failure.failed())
            return failure;
    }
    QString failed;
    if (!TrailerTree::applyModes(*check.payload().root(), target, trailer->modes, &failed,
                                 TrailerTree::ModeOptions()))
        return Failure(ExitOutput, QStringLiteral("%1: cannot set its mode: %2")
                                       .arg(Console::printable(failed),
                                            QString::fromLocal8Bit(strerror(errno))));
    return Failure();
}

void setFolderTimes(const PackageCheck &check, const QString &target)
{
    for (const QString &folder : TreeTimes::applyToFolders(*check.payload().root(), target))
        Console::warning(
            QStringLiteral("%1: cannot set the folder's times: %2")
                .arg(Console::printable(folder), QString::fromLocal8Bit(strerror(errno))));
}

} // namespace

int ExtractCommand::run(const QStringList &args)
{
    Arguments arguments;
    const int parsed = parse(args, arguments);
    if (parsed >= 0)
        return parsed;
    const QString &target = arguments.target;
    bool existed = false;
    Failure failure = checkTarget(target, existed);
    if (failure.failed())
        return Console::report(failure);
    PackageCheck check;
    QTemporaryFile contents;
    failure = checkPackage(arguments.packagePath, check, contents);
    if (failure.failed())
        return Console::report(failure);
    QString topMade = target;
    if (!existed) {
        failure = makeTarget(target, topMade);
        if (failure.failed())
            return Console::report(failure);
    }
    TargetGuard guard(topMade, !existed);
    failure = exportTree(check, contents, target);
    if (!failure.failed())
        failure = restoreTrailer(check, target);
    if (failure.failed())
        return Console::report(failure);
    setFolderTimes(check, target);
    guard.dismiss();
    return ExitOk;
}
