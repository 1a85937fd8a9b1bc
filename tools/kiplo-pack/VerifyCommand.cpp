// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Verifying a package: everything the installer relies on, to the last byte of the payload.
#include "VerifyCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "PackageCheck.h"
#include "PublicKey.h"

namespace {

// Checks one package and reports either the first failure or a short summary. run() has parse()
// turn the command line into the two strings here, and verify() then takes a single PackageCheck
// through header, tree, contents and trailer, each stage starting only if those before it passed.
// That object carries what the earlier stages read, so the order matters; the signature comes last
// because it is checked against the trailer's digest. The summary text is filled in only after the
// last check, so a failing package prints no "ok" line.
struct Arguments
{
    QString packagePath;
    QString keyPath; ///< empty: no signature required
};

/// -1 with the arguments when the command should run, else its exit code.
int parse(const QStringList &args, Arguments &arguments)
{
    CommandLine cli(
        QStringLiteral("verify [options] PACKAGE"),
        QStringLiteral("Checks that PACKAGE (a package file, or an executable with a package "
                       "appended) would install: marker, header fields, checksum, compressed "
                       "data, the tree (plain names, the auto-executable file) and every file's "
                       "bytes; then the trailer, when there is one: its digest, and that its modes "
                       "and links fit the tree. Exits with 0 when it would, else names the "
                       "first fault."),
        QStringLiteral("  kiplo-pack verify data.bin && echo ready to ship"));
    const QCommandLineOption keyOption(
        QStringLiteral("key"),
        QStringLiteral("Also require a signature by the public key PUBFILE (made by "
                       "'kiplo-pack keygen')."),
        QStringLiteral("PUBFILE"));
    // The option has to be registered before cli.parse() runs, or --key would be rejected as
    // unknown.
    cli.parser().addOption(keyOption);
    cli.parser().addPositionalArgument(QStringLiteral("PACKAGE"), QStringLiteral("The package."));
    const int parsed = cli.parse(args, 1);
    // Only a negative result means "go on", so the positionals are read only then and constFirst()
    // relies on PACKAGE being present. Without --key the option's value is an empty string, which
    // verify() takes as "no signature required".
    if (parsed < 0)
        arguments = {cli.positionals().constFirst(), cli.parser().value(keyOption)};
    return parsed;
}

// Picks the singular for exactly 1: "1 file", but "0 files" and "2 files".
QString counted(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

/// The signature, checked against the one key given.
Failure checkSignature(const PackageCheck &check, const QString &keyPath, QString &said)
{
    const QString &path = check.package().fileName();
    QString reason;
    const std::optional<PublicKey> key = PublicKey::load(keyPath, &reason);
    if (!key)
        return Failure(ExitInput, QStringLiteral("%1: %2").arg(keyPath, reason));
    const std::optional<PackageTrailer> &trailer = check.trailer();
    if (!trailer || !trailer->signature)
        return Failure(ExitInput, QStringLiteral("%1: not signed").arg(path));
    // Comparing the ids first lets a package signed by another key be told apart from one whose
    // signature does not match its digest.
    if (trailer->signature->keyId != key->id())
        return Failure(
            ExitInput,
            QStringLiteral("%1: signed by key %2, not by %3")
                .arg(path, QString::fromLatin1(trailer->signature->keyId.toHex()), key->idText()));
    // The signature covers the trailer's digest, not the package bytes themselves. It therefore
    // says something about the package only once checkTrailer() has passed, which verify() ensures
    // by calling this function afterwards.
    if (!key->verify(trailer->digest, trailer->signature->bytes))
        return Failure(ExitInput,
                       QStringLiteral("%1: bad signature by key %2").arg(path, key->idText()));
    said = QStringLiteral("%1: signature by key %2 ok").arg(path, key->idText());
    return Failure();
}

/// What the trailer adds to the check, for the line after the summary; nothing without
/// one, so that an old package verifies with the very output it always had.
QString trailerLine(const PackageCheck &check)
{
    const QString &path = check.package().fileName();
    const std::optional<PackageTrailer> &trailer = check.trailer();
    if (!trailer)
        return QString();
    // The three values go into one arg() call, which replaces the markers in a single pass, so a
    // "%2" inside a file name is left as it is.
    return QStringLiteral("%1: digest ok (%2, %3)")
        .arg(path, counted(trailer->modes.size(), "mode", "modes"),
             counted(trailer->links.size(), "link", "links"));
}

// On failure the function returns the first stage's failure and leaves summary untouched.
Failure verify(const Arguments &arguments, QString &summary)
{
    PackageCheck check;
    Failure failure = check.checkHeader(arguments.packagePath);
    if (!failure.failed())
        failure = check.checkTree();
    if (!failure.failed())
        failure = check.checkContents(nullptr, QStringLiteral("verifying"));
    if (!failure.failed())
        failure = check.checkTrailer();
    QString signatureLine;
    // An empty signatureLine later means that no key was given, since a failed signature check
    // returns before the summary is built.
    if (!failure.failed() && !arguments.keyPath.isEmpty())
        failure = checkSignature(check, arguments.keyPath, signatureLine);
    if (failure.failed())
        return failure;
    const QString path = arguments.packagePath;
    const TreeCheck::Stats &stats = check.payload().stats();
    summary =
        QStringLiteral("%1: ok (%2, %3, %4, %5 bytes of payload)")
            .arg(path, check.package().header().targetDirPath,
                 counted(stats.folders, "folder", "folders"), counted(stats.files, "file", "files"))
            .arg(check.payload().announcedLength());
    const QString trailer = trailerLine(check);
    if (!trailer.isEmpty())
        summary += QLatin1Char('\n') + trailer;
    if (!signatureLine.isEmpty())
        summary += QLatin1Char('\n') + signatureLine;
    return Failure();
}

} // namespace

int VerifyCommand::run(const QStringList &args)
{
    Arguments arguments;
    const int parsed = parse(args, arguments);
    // A result of zero or more is already the exit code, so the command ends here without opening
    // the package.
    if (parsed >= 0)
        return parsed;
    QString summary;
    const Failure failure = verify(arguments, summary);
    if (failure.failed())
        return Console::report(failure);
    Console::out(summary);
    return ExitOk;
}
