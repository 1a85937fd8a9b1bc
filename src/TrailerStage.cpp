// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The trailer's digest and signature, checked before anything is unpacked.
#include "TrailerStage.h"

#include "FailureReport.h"
#include "LogMessage.h"
#include "PackageDigest.h"
#include "PackageTrailer.h"
#include "RunState.h"
#include "TrustedKeys.h"

#include <cstring>

namespace {

/// Fails the stage with one log line saying which check failed.
bool refuse(const char *what, const QString &cause)
{
    logWarning() << "[Kiplo.exe checkTrailer]" << what;
    FailureReport::noteCause(cause);
    // The result is constant, so a failing check can log, note its cause and leave in a single
    // return statement.
    return false;
}

// Tells a damaged trailer from unrelated bytes once parsing has failed. The size is compared
// first, so that memcmp never reads past the end when fewer bytes than the magic follow the block.
bool startsAsTrailer(const char *bytes, qint64 size)
{
    return size >= qint64(sizeof PackageTrailer::magic) &&
           std::memcmp(bytes, PackageTrailer::magic, sizeof PackageTrailer::magic) == 0;
}

QString keyText(const QByteArray &id)
{
    return QString::fromLatin1(id.toHex());
}

/// With trusted keys, the one check that lets a package through.
bool checkSignature(const PackageTrailer &trailer, const TrustedKeys &keys)
{
    // The three refusals go from missing signature to unknown key to failed verification. The
    // order matters: keyId can be read only when a signature exists, and verify needs the key that
    // find returned.
    if (!trailer.signature)
        return refuse("The package is not signed, and this machine trusts signed packages only!",
                      QStringLiteral("the package is not signed, and this machine installs "
                                     "only packages signed by a key in %1")
                          .arg(TrustedKeys::defaultFolder()));
    const PublicKey *key = keys.find(trailer.signature->keyId);
    if (!key) {
        logWarning() << "[Kiplo.exe checkTrailer] Unknown signing key:"
                     << keyText(trailer.signature->keyId);
        return refuse("The package is signed by a key this machine does not trust!",
                      QStringLiteral("the package is signed by key %1, which is not in %2")
                          .arg(keyText(trailer.signature->keyId), TrustedKeys::defaultFolder()));
    }
    // What is verified is the digest recorded in the trailer, not the package's bytes. The result
    // therefore speaks for the package only because checkTrailerWith has already compared that
    // digest with a computed one.
    if (!key->verify(trailer.digest, trailer.signature->bytes))
        return refuse("The package's signature does not match it!",
                      QStringLiteral("the package's signature by key %1 does not match the "
                                     "package: it was changed after it was signed")
                          .arg(key->idText()));
    logDebug() << "[Kiplo.exe checkTrailer] Signed by the trusted key" << key->idText();
    return true;
}

/// The decision, with the keys loaded or refused already.
bool checkTrailerWith(RunState &state, const TrustedKeys &keys, bool keysRefused)
{
    // Cleared first, so that every early return, refusing or accepting, leaves no trailer from an
    // earlier call in the state.
    state.trailer.reset();
    const PackageFile &package = state.dataFile;
    // The folder's presence is the machine's wish for signed packages: a folder from which
    // no key loads must not quietly turn that wish off.
    const bool trustRequired = keysRefused || keys.present();
    // Both key checks come before the package is looked at: without a usable key no package could
    // pass, whatever it holds.
    if (keysRefused)
        return refuse("No trusted key can be read!",
                      QStringLiteral("%1 cannot be trusted (%2), so no package can be checked")
                          .arg(TrustedKeys::defaultFolder(), keys.refusal()));
    if (trustRequired && keys.keys().isEmpty())
        return refuse("No key can be loaded from the trusted keys' folder, so no package "
                      "can be installed!",
                      QStringLiteral("%1 holds no key that can be loaded (the log says why "
                                     "for each file), so no package can be checked")
                          .arg(TrustedKeys::defaultFolder()));
    // Whatever lies between the end of the block and the end of the data is taken as the trailer.
    // With 1000 bytes from the marker and a block of 900, it is the 100 bytes starting at offset
    // 900.
    const qint64 size = package.sizeFromMarker() - package.packageSize();
    if (size <= 0) {
        if (trustRequired)
            return refuse("The package has no trailer, so no signature!",
                          QStringLiteral("the package is not signed, and this machine installs "
                                         "only packages signed by a key in %1")
                              .arg(TrustedKeys::defaultFolder()));
        // Success with state.trailer still empty, so later code must expect a package that has
        // none.
        return true;
    }
    QString reason;
    std::optional<PackageTrailer> trailer =
        PackageTrailer::parse(package.fromMarker() + package.packageSize(), size, &reason);
    if (!trailer) {
        // When signatures are required, unreadable bytes are refused whether or not they begin
        // with the magic, since either way there is no signature to check.
        if (trustRequired)
            return refuse("The package's trailer cannot be read, so no signature!",
                          QStringLiteral("the package's trailer cannot be read (%1), and this "
                                         "machine installs only signed packages")
                              .arg(reason));
        // Bytes that begin as a trailer were written as one: a damaged trailer would drop the
        // package's modes and links unseen, so only bytes that are no trailer at all are
        // ignored.
        if (startsAsTrailer(package.fromMarker() + package.packageSize(), size)) {
            logWarning() << "[Kiplo.exe checkTrailer] The package's trailer is damaged, so the "
                            "package is refused:"
                         << reason;
            FailureReport::noteCause(
                QStringLiteral("the package is damaged: its trailer cannot be read (%1)")
                    .arg(reason));
            return false;
        }
        logWarning() << "[Kiplo.exe checkTrailer] The trailer cannot be read and is ignored:"
                     << reason;
        return true;
    }
    // The parsed trailer goes into the computation together with the block, so this has to follow
    // a successful parse.
    const QByteArray digest =
        PackageDigest::of(package.fromMarker(), package.packageSize(), *trailer);
    // An empty result counts as a mismatch by itself; otherwise it would equal a recorded digest
    // that is empty too.
    if (digest.isEmpty() || digest != trailer->digest)
        return refuse("The package's digest does not match!",
                      QStringLiteral("the package is damaged: its SHA-256 digest does not match "
                                     "(changed after it was made?)"));
    // Without a trusted keys' folder a signature is not examined, and a matching digest is enough.
    if (trustRequired && !checkSignature(*trailer, keys))
        return false;
    logDebug() << "[Kiplo.exe checkTrailer] Trailer:" << trailer->modes.size() << "modes,"
               << trailer->links.size() << "links";
    // Handed over only after the last check, so a trailer in the state has matched its digest and,
    // where required, its signature. The log line above must stay before the move, as it still
    // reads the trailer.
    state.trailer = std::move(trailer);
    return true;
}

} // namespace

bool checkTrailer(RunState &state)
{
    TrustedKeys keys;
    // A failed load does not return here: the ignored entries are logged first, and
    // checkTrailerWith turns the flag into the refusal.
    const bool refused = !keys.load();
    for (const QString &line : keys.ignored())
        logWarning() << "[Kiplo.exe checkTrailer] Ignored in the trusted keys:" << line;
    // Only a folder without any entry to report gets this warning; if files were ignored, the
    // lines above have already explained why no key was loaded.
    if (keys.present() && !refused && keys.ignored().isEmpty() && keys.keys().isEmpty())
        logWarning() << "[Kiplo.exe checkTrailer] The trusted keys' folder is empty:"
                     << TrustedKeys::defaultFolder();
    if (refused)
        logWarning() << "[Kiplo.exe checkTrailer] The trusted keys' folder is refused:"
                     << keys.refusal();
    return checkTrailerWith(state, keys, refused);
}
