// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Shipping a package inside its installer: a copy of the executable with the package after it.
#include "AppendCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExHeader.h"
#include "ExitCode.h"
#include "PackLimits.h"
#include "PackageCheck.h"

#include <QFile>
#include <QSaveFile>

namespace {

int fail(const Failure &failure)
{
    Console::error(failure.message);
    return failure.code;
}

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

} // namespace

int AppendCommand::run(const QStringList &args)
{
    CommandLine cli(
        QStringLiteral("append [options] INSTALLER PACKAGE -o OUT"),
        QStringLiteral("Writes to OUT a copy of the installer executable INSTALLER with the "
                       "package PACKAGE appended, keeping INSTALLER's permissions. The installer "
                       "takes the first marker in its own file, so an INSTALLER that already "
                       "holds one is refused. PACKAGE is checked (header and checksum) first."),
        QStringLiteral("  kiplo-pack append build/src/kiplo data.bin -o MyInstaller"));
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
    const QString installerPath = cli.positionals().at(0);
    const QString outPath = cli.parser().value(output);

    QFile installer(installerPath);
    if (!installer.open(QIODevice::ReadOnly))
        return fail(Failure(
            ExitInput,
            QStringLiteral("%1: cannot open: %2").arg(installerPath, installer.errorString())));
    const qint64 installerSize = installer.size();
    const char *image = nullptr;
    if (installerSize > 0) {
        image = reinterpret_cast<const char *>(installer.map(0, installerSize));
        if (!image)
            return fail(Failure(
                ExitInput,
                QStringLiteral("%1: cannot map: %2").arg(installerPath, installer.errorString())));
    }
    const qint64 existing = ExHeader::findMarker(image, installerSize);
    if (existing >= 0)
        return fail(Failure(ExitInput,
                            QStringLiteral("%1: already holds a package marker at offset %2; the "
                                           "installer would find that one, not the appended "
                                           "package")
                                .arg(installerPath)
                                .arg(existing)));

    PackageCheck check;
    const Failure failure = check.checkHeader(cli.positionals().at(1));
    if (failure.failed())
        return fail(failure);
    const PackageReader &package = check.package();
    const qint64 total = installerSize + package.packageSize();
    if (total > PackLimits::maxPackageFile)
        return fail(Failure(ExitOutput,
                            QStringLiteral("%1: the result would be %2 bytes; the installer reads "
                                           "at most %3")
                                .arg(outPath)
                                .arg(total)
                                .arg(PackLimits::maxPackageFile)));

    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(Failure(ExitOutput, QStringLiteral("%1: %2").arg(outPath, out.errorString())));
    // The copy must stay runnable: it takes the installer's mode, execute bits included.
    if (!out.setPermissions(installer.permissions()))
        return fail(Failure(
            ExitOutput,
            QStringLiteral("%1: cannot set the permissions: %2").arg(outPath, out.errorString())));
    Progress progress(QStringLiteral("writing"), total);
    Failure written = writeAll(out, image, installerSize, progress);
    // Only the package's own bytes go after the image: nothing before its marker, nothing
    // after its block.
    if (!written.failed())
        written = writeAll(out, package.packageBytes(), package.packageSize(), progress);
    if (written.failed())
        return fail(written);
    if (!out.commit())
        return fail(Failure(ExitOutput, QStringLiteral("%1: %2").arg(outPath, out.errorString())));
    return ExitOk;
}
