// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Shipping a package inside its installer: a copy of the executable with the package after it.
#include "AppendCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "PackLimits.h"
#include "PackageCheck.h"
#include "PackageFile.h"
#include "PackageReader.h"
#include "TrailerFile.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

Failure writeAll(QSaveFile &out, const char *data, qint64 size, Progress &progress)
{
    constexpr qint64 chunk = 1 << 20;
    for (qint64 done = 0; done < size;) {
        const qint64 n = qMin(chunk, size - done);
        if (out.write(data + done, n) != n)
            return Failure(ExitOutput,
                           QStringLiteral("%1: %2").arg(out.fileName(), out.errorString()));
        done += n;
        progress.advance(n);
    }
    return Failure();
}

struct Arguments
{
    QString installerPath;
    QString packagePath;
    QString outPath;
};

/// -1 with the arguments when the command should run, else its exit code.
int parse(const QStringList &args, Arguments &arguments)
{
    CommandLine cli(
        QStringLiteral("append [options] INSTALLER PACKAGE -o OUT"),
        QStringLiteral("Writes to OUT a copy of the installer executable INSTALLER with the "
                       "package PACKAGE appended, keeping INSTALLER's permissions. The installer "
                       "takes the first marker in its own file, so an INSTALLER that already "
                       "holds one is refused. PACKAGE is checked (header and checksum) first."),
        QStringLiteral("  kiplo-pack append build/static/src/kiplo data.bin -o MyInstaller"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The executable to write."),
                                    QStringLiteral("OUT"));
    cli.parser().addOption(output);
    cli.parser().addPositionalArgument(QStringLiteral("INSTALLER"),
                                       QStringLiteral("The installer executable."));
    cli.parser().addPositionalArgument(QStringLiteral("PACKAGE"),
                                       QStringLiteral("The package to append."));
    const int parsed = cli.parse(args, 2);
    if (parsed >= 0)
        return parsed;
    if (!cli.parser().isSet(output))
        return CommandLine::usageError(QStringLiteral("append needs -o OUT"));
    arguments = {cli.positionals().at(0), cli.positionals().at(1), cli.parser().value(output)};
    return -1;
}

/// The installer would find a marker of its own image before the appended package's.
Failure checkInstaller(PackageFile &installer, const QString &path)
{
    const Failure mapped = PackageReader::map(installer, path);
    if (mapped.failed())
        return mapped;
    if (installer.hasMarker())
        return Failure(ExitInput,
                       QStringLiteral("%1: already holds a package marker at offset %2; the "
                                      "installer would find that one, not the appended package")
                           .arg(path)
                           .arg(installer.markerOffset()));
    return Failure();
}

Failure checkSize(qint64 total, const QString &outPath)
{
    if (total <= PackLimits::maxPackageFile)
        return Failure();
    return Failure(ExitOutput, QStringLiteral("%1: the result would be %2 bytes; the installer "
                                              "reads at most %3")
                                   .arg(outPath)
                                   .arg(total)
                                   .arg(PackLimits::maxPackageFile));
}

/// The package's bytes to append: with its trailer when it has a readable one. Whatever
/// else follows the block is no part of the package and stays behind, as it always did.
qint64 bytesToAppend(const PackageFile &package)
{
    std::optional<PackageTrailer> trailer;
    const Failure failure = TrailerFile::read(package, trailer);
    if (failure.failed()) {
        Console::warning(failure.message + QStringLiteral("; appended without it"));
        return package.packageSize();
    }
    return trailer ? package.sizeFromMarker() : package.packageSize();
}

Failure writeCopy(const PackageFile &installer, const PackageFile &package, const QString &outPath)
{
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        return Failure(ExitOutput, QStringLiteral("%1: %2").arg(outPath, out.errorString()));
    // The copy must stay runnable: it takes the installer's mode, execute bits included.
    if (!out.setPermissions(QFileInfo(installer.fileName()).permissions()))
        return Failure(
            ExitOutput,
            QStringLiteral("%1: cannot set the permissions: %2").arg(outPath, out.errorString()));
    const qint64 packageBytes = bytesToAppend(package);
    Progress progress(QStringLiteral("writing"), installer.fileSize() + packageBytes);
    Failure written = writeAll(out, installer.fileBytes(), installer.fileSize(), progress);
    // Only the package's own bytes go after the image: nothing before its marker, nothing
    // after its block but its trailer.
    if (!written.failed())
        written = writeAll(out, package.fromMarker(), packageBytes, progress);
    if (written.failed())
        return written;
    if (!out.commit())
        return Failure(ExitOutput, QStringLiteral("%1: %2").arg(outPath, out.errorString()));
    return Failure();
}

} // namespace

int AppendCommand::run(const QStringList &args)
{
    Arguments arguments;
    const int parsed = parse(args, arguments);
    if (parsed >= 0)
        return parsed;
    PackageFile installer;
    Failure failure = checkInstaller(installer, arguments.installerPath);
    if (failure.failed())
        return Console::report(failure);
    PackageCheck check;
    failure = check.checkHeader(arguments.packagePath);
    if (!failure.failed())
        failure =
            checkSize(installer.fileSize() + check.package().sizeFromMarker(), arguments.outPath);
    if (!failure.failed())
        failure = writeCopy(installer, check.package(), arguments.outPath);
    if (failure.failed())
        return Console::report(failure);
    return ExitOk;
}
