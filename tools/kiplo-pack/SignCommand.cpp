// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Signing a package that carries a trailer: the digest it holds, checked first, is signed.
#include "SignCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "PackLimits.h"
#include "PackageDigest.h"
#include "PackageFile.h"
#include "PackageReader.h"
#include "PackageTrailer.h"
#include "SigningKey.h"

#include <QSaveFile>

namespace {

int fail(const Failure &failure)
{
    Console::error(failure.message);
    return failure.code;
}

/// The package's trailer, whose digest must match the package: signing a package changed
/// after it was made would vouch for the change.
Failure readTrailer(const PackageFile &package, PackageTrailer &trailer)
{
    const QString path = package.fileName();
    const char *end = package.fromMarker() + package.packageSize();
    const qint64 size = package.fileSize() - package.markerOffset() - package.packageSize();
    if (size == 0)
        return Failure(ExitInput, QStringLiteral("%1: has no trailer after its block, so "
                                                 "nothing to sign; make it again with a "
                                                 "kiplo-pack create that writes one")
                                      .arg(path));
    QString reason;
    const std::optional<PackageTrailer> parsed = PackageTrailer::parse(end, size, &reason);
    if (!parsed)
        return Failure(ExitInput, QStringLiteral("%1: damaged trailer: %2").arg(path, reason));
    const QByteArray digest =
        PackageDigest::of(package.fromMarker(), package.packageSize(), *parsed);
    if (digest.isEmpty() || digest != parsed->digest)
        return Failure(ExitInput, QStringLiteral("%1: the trailer's digest does not match the "
                                                 "package; it was changed after it was made")
                                      .arg(path));
    trailer = *parsed;
    return Failure();
}

/// Everything before the trailer stays as it is, an installer image before the marker too.
Failure writeSigned(const PackageFile &package, const PackageTrailer &trailer)
{
    const QString path = package.fileName();
    const QByteArray bytes = trailer.serialize();
    const qint64 kept = package.markerOffset() + package.packageSize();
    if (kept + bytes.size() > PackLimits::maxPackageFile)
        return Failure(ExitOutput, QStringLiteral("%1: the signed package would be %2 bytes; the "
                                                  "installer reads at most %3")
                                       .arg(path)
                                       .arg(kept + bytes.size())
                                       .arg(PackLimits::maxPackageFile));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::permissions(path)) ||
        out.write(package.fromMarker() - package.markerOffset(), kept) != kept ||
        out.write(bytes) != bytes.size() || !out.commit())
        return Failure(ExitOutput, QStringLiteral("%1: %2").arg(path, out.errorString()));
    return Failure();
}

} // namespace

int SignCommand::run(const QStringList &args)
{
    CommandLine cli(
        QStringLiteral("sign [options] PACKAGE --key KEYFILE"),
        QStringLiteral("Signs PACKAGE in place with the private key KEYFILE (made by "
                       "'kiplo-pack keygen'), replacing any signature it had. PACKAGE must "
                       "carry a trailer whose digest matches it; a package without a trailer, "
                       "or changed since it was made, is refused."),
        QStringLiteral("  kiplo-pack sign data.bin --key release.key"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("The private key to sign with."),
                                       QStringLiteral("KEYFILE"));
    cli.parser().addOption(keyOption);
    cli.parser().addPositionalArgument(QStringLiteral("PACKAGE"),
                                       QStringLiteral("The package, alone or in its installer."));
    const int parsed = cli.parse(args, 1);
    if (parsed >= 0)
        return parsed;
    if (!cli.parser().isSet(keyOption))
        return CommandLine::usageError(QStringLiteral("sign needs --key KEYFILE"));

    const QString keyPath = cli.parser().value(keyOption);
    QString reason;
    const std::optional<SigningKey> key = SigningKey::load(keyPath, &reason);
    if (!key)
        return fail(Failure(ExitInput, QStringLiteral("%1: %2").arg(keyPath, reason)));

    PackageFile package;
    Failure failure = PackageReader::open(package, cli.positionals().at(0));
    PackageTrailer trailer;
    if (!failure.failed())
        failure = readTrailer(package, trailer);
    if (failure.failed())
        return fail(failure);
    trailer.signature = PackageTrailer::Signature{key->publicKey().id(), key->sign(trailer.digest)};
    if (trailer.signature->bytes.isEmpty())
        return fail(Failure(ExitOutput, QStringLiteral("%1: OpenSSL cannot sign").arg(keyPath)));
    failure = writeSigned(package, trailer);
    if (failure.failed())
        return fail(failure);
    Console::out(QStringLiteral("%1: signed with key %2")
                     .arg(package.fileName(), key->publicKey().idText()));
    return ExitOk;
}
