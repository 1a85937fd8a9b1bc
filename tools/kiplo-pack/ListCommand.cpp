// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Listing a package: its header fields, then one line per node of its tree.
#include "ListCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "NTreeUtil.h"
#include "PackageFile.h"
#include "PackageReader.h"
#include "PayloadReader.h"
#include "TrailerFile.h"
#include "TrailerFlags.h"
#include "TrailerHardLinks.h"
#include "TrailerTree.h"
#include "TreeListing.h"
#include "TreeWalker.h"

#include <QFile>

namespace {

/// -1 with the package's path when the command should run, else its exit code.
int parse(const QStringList &args, QString &packagePath, bool &longList)
{
    CommandLine cli(
        QStringLiteral("list [options] PACKAGE"),
        QStringLiteral(
            "Shows the header fields of PACKAGE (a package file, or an executable "
            "with a package appended) and its tree: kind (d folder, f file), size, "
            "modification time (UTC), path; then, when the package has a trailer, the mode "
            "of each entry (m), its symbolic links (l) and the files that are another "
            "name of an earlier one (h). Does not check the checksum: use verify."),
        QStringLiteral("  kiplo-pack list data.bin\n  kiplo-pack list --long data.bin"));
    const QCommandLineOption longOption(
        {QStringLiteral("l"), QStringLiteral("long")},
        QStringLiteral("Show the tree as ls -l shows a folder: mode, names, size, time (UTC), "
                       "path, and -> target for a symbolic link."));
    cli.parser().addOption(longOption);
    cli.parser().addPositionalArgument(QStringLiteral("PACKAGE"), QStringLiteral("The package."));
    // The positional is read only on -1; for any other result both output arguments keep the
    // caller's values.
    const int parsed = cli.parse(args, 1);
    if (parsed < 0) {
        packagePath = cli.positionals().constFirst();
        longList = cli.parser().isSet(longOption);
    }
    return parsed;
}

// Pads the name to 17 columns so that the values line up: "version number:" takes 15, then two
// spaces of padding and the separating one. The value is inserted last, so a "%1" inside a
// package's own text is not taken for a placeholder.
QString field(const char *name, const QString &value)
{
    return QStringLiteral("%1 %2")
        .arg(QString::fromLatin1(name), -17)
        .arg(Console::printable(value));
}

QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("-");
}

// Runs before the tree is read, so it shows only what the header and the block announce. The
// checksum is the recorded value, printed without being compared with the data.
void printHeader(const PackageFile &package, const PayloadReader &payload)
{
    const ExHeader &h = package.header();
    Console::out(field("package:", QStringLiteral("%1 (marker at offset %2)")
                                       .arg(package.fileName())
                                       .arg(package.markerOffset())));
    Console::out(field("mode:", h.targetDirPath));
    Console::out(field("version name:", h.versionName));
    Console::out(field("version number:", h.versionNumber));
    Console::out(field("config file:", h.configFileRelativePath));
    Console::out(field("auto-exec file:", h.autoExecFile));
    Console::out(field("auto-exec args:", h.autoExecArgs));
    Console::out(field(
        "compressed:",
        QStringLiteral("%1 bytes, checksum %2").arg(h.dataLength).arg(quint64(h.dataCheckSum))));
    Console::out(field("payload:", QStringLiteral("%1 bytes").arg(payload.announcedLength())));
}

void printTree(const NTreeNode &root)
{
    Console::out(QString());
    // next() comes before the first node() and also moves to each later one; its false result ends
    // the listing.
    TreeWalker walk(root);
    while (walk.next()) {
        const KFileInfo &info = walk.node().info;
        // The root's path is empty and prints as "."; other folders get a trailing slash.
        QString path = walk.path().isEmpty() ? QStringLiteral(".") : walk.path();
        if (info.is_dir && !walk.path().isEmpty())
            path += QLatin1Char('/');
        // The path goes in last, so a percent sign in a file name cannot disturb the other
        // columns.
        Console::out(QStringLiteral("%1 %2 %3 %4")
                         .arg(info.is_dir ? QLatin1Char('d') : QLatin1Char('f'))
                         .arg(info.is_dir ? QStringLiteral("-") : QString::number(info.size), 12)
                         .arg(timeText(info.last_modified), -24)
                         .arg(Console::printable(path)));
    }
}

QString modeText(quint16 mode)
{
    // Octal with at least four digits: decimal 420 prints as 0644, and a set-user-ID mode as 4755.
    // The width is a minimum, so higher bits would lengthen the text rather than be dropped.
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

/// What the flags ask of an installer's permission pass; empty for an older packer's none.
QString modesWish(quint32 flags)
{
    // KeepModes wins when both flags are set. The text starts with a comma because it is appended
    // to the trailer's summary line.
    if (flags & TrailerFlags::KeepModes)
        return QStringLiteral(", keep modes");
    return flags & TrailerFlags::OpenModes ? QStringLiteral(", open modes") : QString();
}

/// The trailer's modes beside the paths they belong to, then its links; nothing without a
/// trailer, so that an old package lists as it always did.
void printTrailer(const NTreeNode &root, const PackageTrailer &trailer)
{
    Console::out(QString());
    // Modes and hard-link pairs refer to nodes by their position in this list, so its order must
    // match the one the trailer was written in.
    const QStringList paths = TrailerTree::nodePaths(root);
    const quint32 flags = TrailerFlags::read(trailer);
    // The key id is simply read from the trailer; the signature itself is not checked here.
    Console::out(
        field("trailer:",
              QStringLiteral("%1 modes, %2 links, %3%4")
                  .arg(trailer.modes.size())
                  .arg(trailer.links.size())
                  .arg(trailer.signature ? QStringLiteral("signed by key ") +
                                               QString::fromLatin1(trailer.signature->keyId.toHex())
                                         : QStringLiteral("unsigned"))
                  .arg(modesWish(flags))));
    // The shorter list sets the end: with five paths and three modes, three lines are printed.
    for (qsizetype i = 0; i < paths.size() && i < trailer.modes.size(); ++i)
        Console::out(QStringLiteral("m %1 %2")
                         .arg(modeText(trailer.modes.at(i)))
                         .arg(Console::printable(paths.at(i).isEmpty() ? QStringLiteral(".")
                                                                       : paths.at(i))));
    // Link paths and targets are stored as raw file-name bytes, hence decodeName(). Both go into
    // one arg() call, so a "%2" within the path is not replaced by the target.
    for (const PackageTrailer::Link &link : trailer.links)
        Console::out(QStringLiteral("l %1 -> %2")
                         .arg(Console::printable(QFile::decodeName(link.path)),
                              Console::printable(QFile::decodeName(link.target))));
    // A trailer that yields no pairs is treated like one with an empty list.
    const std::optional<QList<TrailerHardLinks::Pair>> pairs = TrailerHardLinks::read(trailer);
    for (const TrailerHardLinks::Pair &pair : pairs.value_or(QList<TrailerHardLinks::Pair>())) {
        // The indexes come from the package, so they are checked before at() is called. With four
        // paths the valid ones are 0 to 3, and a pair naming 4 is skipped.
        if (pair.node < quint32(paths.size()) && pair.sameAs < quint32(paths.size()))
            Console::out(QStringLiteral("h %1 = %2")
                             .arg(Console::printable(paths.at(qsizetype(pair.node))),
                                  Console::printable(paths.at(qsizetype(pair.sameAs)))));
    }
}

} // namespace

// Opens the package, prints the header, then reads the tree and the trailer. The trailer's result
// is kept back because the two forms use it at different moments: the long form needs it to build
// its lines, the plain form only after the tree.
int ListCommand::run(const QStringList &args)
{
    QString packagePath;
    bool longList = false;
    const int parsed = parse(args, packagePath, longList);
    if (parsed >= 0)
        return parsed;
    PackageFile package;
    const Failure opened = PackageReader::open(package, packagePath);
    if (opened.failed())
        return Console::report(opened);
    // The header is shown even when the tree turns out damaged: it may say why.
    PayloadReader payload(package);
    printHeader(package, payload);
    // root() is dereferenced further down, so a failed read has to return here.
    const Failure tree = payload.readTree();
    if (tree.failed())
        return Console::report(tree);
    std::optional<PackageTrailer> trailer;
    QString unreadable;
    // There are two kinds of trouble: text in `unreadable` becomes a warning and the listing goes
    // on, while a failure ends the command with its exit code.
    const Failure read = TrailerFile::read(package, trailer, &unreadable);
    if (longList) {
        if (!unreadable.isEmpty())
            Console::warning(unreadable);
        // In the long form a failure stops before any tree line, as the trailer is passed in to
        // build them.
        if (read.failed())
            return Console::report(read);
        Console::out(QString());
        // A null trailer pointer stands for a package without one.
        for (const QString &line :
             TreeListing::longLines(*payload.root(), trailer ? &*trailer : nullptr))
            Console::out(line);
        return ExitOk;
    }
    // Printed before the trailer's troubles are reported, so a bad trailer does not hide a
    // readable tree.
    printTree(*payload.root());
    if (!unreadable.isEmpty())
        Console::warning(unreadable);
    if (read.failed())
        return Console::report(read);
    if (trailer)
        printTrailer(*payload.root(), *trailer);
    return ExitOk;
}
