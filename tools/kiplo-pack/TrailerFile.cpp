// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The trailer's bytes after the block, the digest over both, and the file rewritten whole.
#include "TrailerFile.h"

#include "Console.h"
#include "NTreeUtil.h"
#include "PackLimits.h"
#include "PackageDigest.h"
#include "PackageFile.h"
#include "SymLink.h"
#include "TreeWalker.h"

#include "platform/SysCalls.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// Handles a package file as three stretches: whatever precedes the marker, the block that starts
// there, and the trailer after it. Reading goes from the size after the block through the parser
// to the digest comparison. Writing needs a fixed order: the trailer's contents are filled in,
// seal computes the digest over block and trailer, and only then is the trailer serialized or the
// file rewritten. The remaining functions collect modes, link times and hard links from disk,
// matched to tree nodes or links by position.
Failure cannotExamine(const QString &path)
{
    return Failure(ExitInput,
                   QStringLiteral("%1: cannot be examined: %2")
                       .arg(Console::printable(path), QString::fromLocal8Bit(strerror(errno))));
}

// Cuts the stamp to whole milliseconds: 5 s and 250999999 ns give 5000 + 250 = 5250. The cast
// comes before the multiplication so that it is done in 64 bits.
QDateTime toTime(const struct timespec &stamp)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000,
                                          Qt::UTC);
}

} // namespace

qint64 TrailerFile::sizeAfterBlock(const PackageFile &package)
{
    return package.sizeFromMarker() - package.packageSize();
}

Failure TrailerFile::read(const PackageFile &package, std::optional<PackageTrailer> &trailer,
                          QString *unreadable)
{
    // Cleared first, so that each early return leaves the caller without a trailer, never with one
    // from an earlier call.
    trailer.reset();
    const qint64 size = sizeAfterBlock(package);
    if (size <= 0)
        return Failure();
    const QString path = package.fileName();
    QString reason;
    std::optional<PackageTrailer> parsed =
        PackageTrailer::parse(package.fromMarker() + package.packageSize(), size, &reason);
    // Only unparsable bytes are softened into a message; a trailer that parses but has the wrong
    // digest still fails below, whether or not `unreadable` is given.
    if (!parsed && unreadable) {
        *unreadable = QStringLiteral("%1: the bytes after the block are no readable trailer "
                                     "(%2); an installer ignores them unless it trusts keys")
                          .arg(path, reason);
        return Failure();
    }
    if (!parsed)
        return Failure(ExitInput, QStringLiteral("%1: damaged trailer: %2").arg(path, reason));
    const QByteArray digest =
        PackageDigest::of(package.fromMarker(), package.packageSize(), *parsed);
    // An empty digest means that it could not be computed. Without that test, a trailer holding an
    // empty digest would then pass as a match.
    if (digest.isEmpty() || digest != parsed->digest)
        return Failure(ExitInput, QStringLiteral("%1: digest mismatch: the trailer's digest does "
                                                 "not match the package; it was changed after "
                                                 "it was made")
                                      .arg(path));
    // Handed over only now, so a caller never receives a trailer whose digest was not matched.
    trailer = std::move(parsed);
    return Failure();
}

Failure TrailerFile::seal(const PackageFile &package, PackageTrailer &trailer)
{
    return seal(package.fromMarker(), package.packageSize(), package.fileName(), trailer);
}

Failure TrailerFile::seal(const char *package, qint64 size, const QString &path,
                          PackageTrailer &trailer)
{
    // The trailer is itself an input to the digest, so changing a field the digest covers
    // afterwards calls for sealing again.
    trailer.digest = PackageDigest::of(package, size, trailer);
    if (trailer.digest.isEmpty())
        return Failure(ExitOutput,
                       QStringLiteral("%1: OpenSSL cannot compute the digest").arg(path));
    return Failure();
}

Failure TrailerFile::serialize(const PackageTrailer &trailer, qint64 kept, const QString &path,
                               QByteArray &bytes)
{
    bytes = trailer.serialize();
    // The limit applies to the whole file, including an installer before the marker when `kept`
    // counts it; a file of exactly the limit passes.
    if (kept + bytes.size() > PackLimits::maxPackageFile)
        return Failure(ExitOutput, QStringLiteral("%1: with its trailer the package would be %2 "
                                                  "bytes; the installer reads at most %3")
                                       .arg(path)
                                       .arg(kept + bytes.size())
                                       .arg(PackLimits::maxPackageFile));
    return Failure();
}

Failure TrailerFile::rewrite(const PackageFile &package, const PackageTrailer &trailer)
{
    const QString path = package.fileName();
    // With the marker at 300 and a block of 900 bytes, the first 1200 bytes are kept; the old
    // trailer begins there and is dropped.
    const qint64 kept = package.markerOffset() + package.packageSize();
    QByteArray bytes;
    const Failure failure = serialize(trailer, kept, path, bytes);
    if (failure.failed())
        return failure;
    // QSaveFile writes to a temporary file and puts it in place of the package on commit, so a
    // failure in an earlier step of the chain leaves the package untouched. The commit must stay
    // last.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::permissions(path)) ||
        out.write(package.fileBytes(), kept) != kept || out.write(bytes) != bytes.size() ||
        !out.flush() || !out.commit())
        return Failure(ExitOutput, QStringLiteral("%1: %2").arg(path, out.errorString()));
    return Failure();
}

// Modes carry no path: the entry at position i belongs to the i-th node TreeWalker visits, the
// root being 0, so a node may not be skipped.
Failure TrailerFile::readModes(const NTreeNode &root, QList<quint16> &modes)
{
    modes.clear();
    TreeWalker walk(root);
    while (walk.next()) {
        const QString &path = walk.node().info.abs_path;
        const int mode = SymLink::mode(path);
        if (mode < 0)
            return Failure(ExitInput, QStringLiteral("%1: cannot read its permissions: %2")
                                          .arg(Console::printable(path),
                                               QString::fromLocal8Bit(strerror(errno))));
        modes << quint16(mode);
    }
    return Failure();
}

Failure TrailerFile::readLinkTimes(const QString &source, const QList<PackageTrailer::Link> &links,
                                   QList<TrailerLinkTimes::Times> &times)
{
    times.clear();
    for (const PackageTrailer::Link &link : links) {
        const QString path = source + QLatin1Char('/') + QFile::decodeName(link.path);
        struct stat status;
        // lstat examines the link itself; stat would give the times of its target and fail on a
        // dangling link.
        if (SysCalls::get().lstat(QFile::encodeName(path).constData(), &status) != 0)
            return cannotExamine(path);
        times << TrailerLinkTimes::Times{toTime(status.st_mtim), toTime(status.st_atim)};
    }
    return Failure();
}

Failure TrailerFile::readHardLinks(const NTreeNode &root, QList<TrailerHardLinks::Pair> &pairs)
{
    pairs.clear();
    // Each file with other names, by device and inode, to the index of its first name.
    QHash<QPair<quint64, quint64>, quint32> firstNames;
    quint32 index = 0;
    // The index advances in the loop header so that it also counts the folders and single-named
    // files that `continue` skips. With the root at 0 and two names of one file at 1 and 2, the
    // pair is {2, 1}.
    for (TreeWalker walk(root); walk.next(); ++index) {
        const KFileInfo &info = walk.node().info;
        if (info.is_dir)
            continue;
        struct stat status;
        if (SysCalls::get().lstat(QFile::encodeName(info.abs_path).constData(), &status) != 0)
            return cannotExamine(info.abs_path);
        // A file with one name cannot turn up again. A count of 2 or more may include names
        // outside the tree, so such a file can still end without a pair.
        if (status.st_nlink < 2)
            continue;
        // Inode numbers are unique only within one device, hence both in the key.
        const QPair<quint64, quint64> key(quint64(status.st_dev), quint64(status.st_ino));
        const auto first = firstNames.constFind(key);
        // The first index stays in the table, so a third name is paired with the first one, not
        // with the second.
        if (first == firstNames.cend())
            firstNames.insert(key, index);
        else
            pairs << TrailerHardLinks::Pair{index, *first};
    }
    return Failure();
}
