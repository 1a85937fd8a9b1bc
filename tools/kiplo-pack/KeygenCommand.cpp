// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Making a key pair for signing packages: NAME.key stays with the publisher, NAME.pub ships.
#include "KeygenCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExitCode.h"
#include "SigningKey.h"

#include <QFile>

namespace {

int fail(ExitCode code, const QString &message)
{
    Console::error(message);
    return code;
}

} // namespace

int KeygenCommand::run(const QStringList &args)
{
    CommandLine cli(
        QStringLiteral("keygen [options] NAME"),
        QStringLiteral("Makes an Ed25519 key pair: the private key NAME.key, readable by its "
                       "owner only, to sign packages with, and the public key NAME.pub, to "
                       "install in /etc/kiplo/trusted-keys/ on the machines that must check "
                       "them. Existing files are never replaced. Prints the key id."),
        QStringLiteral("  kiplo-pack keygen release\n"
                       "  kiplo-pack sign data.bin --key release.key"));
    cli.parser().addPositionalArgument(QStringLiteral("NAME"),
                                       QStringLiteral("The key files' path without suffix."));
    const int parsed = cli.parse(args, 1);
    if (parsed >= 0)
        return parsed;
    const QString name = cli.positionals().at(0);
    const QString keyPath = name + QStringLiteral(".key");
    const QString pubPath = name + QStringLiteral(".pub");
    // Both are checked before either is written, so that a refusal leaves nothing behind.
    for (const QString &path : {keyPath, pubPath})
        if (QFile::exists(path))
            return fail(ExitOutput,
                        QStringLiteral("%1: already exists; a key is never replaced").arg(path));

    QString reason;
    const std::optional<SigningKey> key = SigningKey::generate(&reason);
    if (!key)
        return fail(ExitOutput, reason);
    if (!key->save(keyPath, &reason))
        return fail(ExitOutput, QStringLiteral("%1: %2").arg(keyPath, reason));
    if (!key->publicKey().save(pubPath, &reason)) {
        // A private key whose public half was never written is of no use to anyone.
        QFile::remove(keyPath);
        return fail(ExitOutput, QStringLiteral("%1: %2").arg(pubPath, reason));
    }
    Console::out(
        QStringLiteral("%1, %2: key id %3").arg(keyPath, pubPath, key->publicKey().idText()));
    return ExitOk;
}
