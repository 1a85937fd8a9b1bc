// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Signing a package that carries a trailer: the digest it holds, checked first, is signed.
#include "SignCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "PackageFile.h"
#include "PackageReader.h"
#include "SigningKey.h"
#include "TrailerFile.h"

namespace {

// Signs a package in place: the private key is loaded, the package opened, its trailer read with
// the digest checked, that digest signed, and the file written again with the new signature. The
// helpers and the classes called here hand errors back as a Failure, which fail prints and turns
// into the exit code that run returns. The file is rewritten in the last step that can fail, so an
// error in the key, the package or the signing leaves it as it was.
int fail(const Failure &failure)
{
    Console::error(failure.message);
    return failure.code;
}

/// The package's trailer, whose digest must match the package: signing a package changed
/// after it was made would vouch for the change.
Failure readTrailer(const PackageFile &package, PackageTrailer &trailer)
{
    // No third argument is passed to TrailerFile::read, so bytes after the block that cannot be
    // parsed are an error here, not something to warn about and ignore.
    std::optional<PackageTrailer> read;
    const Failure failure = TrailerFile::read(package, read);
    if (failure.failed())
        return failure;
    // An empty optional without a failure means that nothing follows the block, which is no error
    // for TrailerFile::read but leaves no digest to sign.
    if (!read)
        return Failure(ExitInput, QStringLiteral("%1: has no trailer after its block, so "
                                                 "nothing to sign; make it again with a "
                                                 "kiplo-pack create that writes one")
                                      .arg(package.fileName()));
    trailer = *read;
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
    // A result of 0 or more is an exit code to return at once; a negative one means that the
    // command goes on.
    const int parsed = cli.parse(args, 1);
    if (parsed >= 0)
        return parsed;
    // QCommandLineParser treats every option as optional, so a missing --key has to be caught by
    // hand.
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
    // The trailer is read only from a package that opened; one variable carries the failure of
    // either step to the check below.
    if (!failure.failed())
        failure = readTrailer(package, trailer);
    if (failure.failed())
        return fail(failure);
    // The assignment drops any earlier signature. The digest stays as it was read and is not
    // sealed again, so this relies on the signature not being part of what the digest covers.
    trailer.signature = PackageTrailer::Signature{key->publicKey().id(), key->sign(trailer.digest)};
    // Empty signature bytes are how a failed signing shows. The check must come before the
    // rewrite, or the package would be stored with an empty signature.
    if (trailer.signature->bytes.isEmpty())
        return fail(Failure(ExitOutput, QStringLiteral("%1: OpenSSL cannot sign").arg(keyPath)));
    failure = TrailerFile::rewrite(package, trailer);
    if (failure.failed())
        return fail(failure);
    Console::out(QStringLiteral("%1: signed with key %2")
                     .arg(package.fileName(), key->publicKey().idText()));
    return ExitOk;
}
