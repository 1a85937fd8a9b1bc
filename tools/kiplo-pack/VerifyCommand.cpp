// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Verifying a package: everything the installer relies on, to the last byte of the payload.
#include "VerifyCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "PackageCheck.h"

namespace {

/// -1 with the package's path when the command should run, else its exit code.
int parse(const QStringList &args, QString &packagePath)
{
    CommandLine cli(
        QStringLiteral("verify [options] PACKAGE"),
        QStringLiteral("Checks that PACKAGE (a package file, or an executable with a package "
                       "appended) would install: marker, header fields, checksum, compressed "
                       "data, the tree (plain names, the auto-executable file) and every file's "
                       "bytes. Exits with 0 when it would, else names the first fault."),
        QStringLiteral("  kiplo-pack verify data.bin && echo ready to ship"));
    cli.parser().addPositionalArgument(QStringLiteral("PACKAGE"), QStringLiteral("The package."));
    const int parsed = cli.parse(args, 1);
    if (parsed < 0)
        packagePath = cli.positionals().constFirst();
    return parsed;
}

QString counted(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

Failure verify(const QString &path, QString &summary)
{
    PackageCheck check;
    Failure failure = check.checkHeader(path);
    if (!failure.failed())
        failure = check.checkTree();
    if (!failure.failed())
        failure = check.checkContents(nullptr, QStringLiteral("verifying"));
    if (failure.failed())
        return failure;
    const TreeCheck::Stats &stats = check.payload().stats();
    summary =
        QStringLiteral("%1: ok (%2, %3, %4, %5 bytes of payload)")
            .arg(path, check.package().header().targetDirPath,
                 counted(stats.folders, "folder", "folders"), counted(stats.files, "file", "files"))
            .arg(check.payload().announcedLength());
    return Failure();
}

} // namespace

int VerifyCommand::run(const QStringList &args)
{
    QString packagePath;
    const int parsed = parse(args, packagePath);
    if (parsed >= 0)
        return parsed;
    QString summary;
    const Failure failure = verify(packagePath, summary);
    if (failure.failed())
        return Console::report(failure);
    Console::out(summary);
    return ExitOk;
}
