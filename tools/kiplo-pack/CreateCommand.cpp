// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Packing a folder or a file: options into a header, the tree from disk, the package out.
#include "CreateCommand.h"

#include "CommandLine.h"
#include "Console.h"
#include "ExHeader.h"
#include "ExitCode.h"
#include "HeaderRules.h"
#include "NTreeUtil.h"
#include "PackageWriter.h"
#include "ParallelDeflater.h"
#include "SigningKey.h"
#include "SourceScan.h"
#include "StoredTimes.h"
#include "TrailerFile.h"
#include "TrailerFlags.h"
#include "TrailerHardLinks.h"
#include "TrailerLinkTimes.h"
#include "TreeCheck.h"
#include "ZoError.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <memory>
#include <optional>

namespace {

// Turns the options of the create command into a package, in stages that each return a Failure;
// the first one that fails ends the run. parseRequest() fills a CreateRequest from the options,
// checkRequest() tests it against the header rules, the environment, the source on disk and the
// signing key, and pack() reads the tree and hands it to PackageWriter::write(). The trailer's
// digest needs the package's bytes, so the trailer is finished in a callback given to the writer.
// report() turns the result into the exit code.
const char kExample[] =
    "  kiplo-pack create --mode install --version-name Oxa --version-number 120 \\\n"
    "      --config Contents/OxaSysConfiguration.xml -o data.bin ./build/payload\n"
    "  kiplo-pack create --mode temp --exec setup.sh --args '--silent' -o data.bin ./setup";

/// "./x" and ".//./x" name the same file of the tree as "x"; a shell completes them so.
QString withoutLeadingDots(const QString &path)
{
    QString rest = path;
    // Each turn removes one "./" together with the slashes behind it: ".//./x" becomes "./x", then
    // "x". Leaving those slashes would turn ".//x" into the absolute path "/x". "../x" and ".x" do
    // not match and stay as they are.
    while (rest.startsWith(QLatin1String("./"))) {
        qsizetype i = 2;
        while (i < rest.size() && rest.at(i) == QLatin1Char('/'))
            ++i;
        rest = rest.mid(i);
    }
    // Nothing left is no file at all; the checks then see the path as given.
    return rest.isEmpty() ? path : rest;
}

/// The cause of a failed import that the scan before it could not foresee.
QString importCause()
{
    // The code is shared state of NTreeUtil, not part of import_tree()'s result, so this must be
    // asked right after the failed import, before another call can change it.
    switch (NTreeUtil::err) {
    case ZoNameTaken:
        return QStringLiteral("two names in one folder differ only in letter case");
    case ZoNotFound:
    case ZoNoSourceDir:
        return QStringLiteral("an entry vanished while it was being read");
    case ZoNoMemory:
        return QStringLiteral("not enough memory");
    default:
        return QStringLiteral("cannot be read as a tree of files");
    }
}

/// Reads --mtime, else SOURCE_DATE_EPOCH; an explicit option wins over the environment.
Failure latestTime(const QCommandLineParser &parser, const QCommandLineOption &mtime,
                   QDateTime &latest)
{
    if (parser.isSet(mtime)) {
        latest = StoredTimes::parseTime(parser.value(mtime));
        if (!latest.isValid())
            return Failure(ExitUsage,
                           QStringLiteral("--mtime \"%1\" is not a time: give seconds since the "
                                          "epoch (1700000000 or @1700000000) or an ISO 8601 UTC "
                                          "time (2023-11-14T22:13:20Z), from 1970 to 9999")
                               .arg(parser.value(mtime)));
        return Failure();
    }
    const QString epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH");
    // An unset variable and an empty one look the same here. Both succeed and leave latest as the
    // caller passed it, which for checkRequest() is an invalid QDateTime, meaning no limit was
    // asked for.
    if (epoch.isEmpty())
        return Failure();
    latest = StoredTimes::parseEpochSeconds(epoch);
    if (!latest.isValid())
        return Failure(ExitUsage, QStringLiteral("SOURCE_DATE_EPOCH \"%1\" is not a count of "
                                                 "seconds since 1970-01-01T00:00:00Z")
                                      .arg(epoch));
    return Failure();
}

// Compares text only, so both paths must already be canonical, as checkSource() passes them. The
// added slash keeps "/w/payload2" from counting as inside "/w/payload", while "/w/payload/out"
// does.
bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

/// The options the command understands, kept alive while the parser refers to them.
struct CreateOptions
{
    // The objects that addTo() registers later serve as the keys for isSet() and value(), so each
    // option's name is spelled in one place. The default value here means that parseRequest() gets
    // a path even without -o.
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Write the package to FILE (default data.bin)."),
                              QStringLiteral("FILE"),
                              QStringLiteral("data.bin")};
    // Has no default on purpose of the check in readMode(), which must tell a missing --mode from
    // a wrong one.
    QCommandLineOption mode{
        QStringLiteral("mode"),
        QStringLiteral("install: over the installed host application (\"$install\"); temp: into "
                       "a fresh temporary folder, run --exec there, remove it (\"$temp\")."),
        QStringLiteral("install|temp")};
    QCommandLineOption versionName{QStringLiteral("version-name"),
                                   QStringLiteral("Name part of the package version."),
                                   QStringLiteral("NAME")};
    QCommandLineOption versionNumber{
        QStringLiteral("version-number"),
        QStringLiteral("Number part of the package version, decimal 0..4294967295."),
        QStringLiteral("N")};
    QCommandLineOption config{
        QStringLiteral("config"),
        QStringLiteral("Host configuration file, relative to the host's folder, that holds the "
                       "installed version."),
        QStringLiteral("PATH")};
    QCommandLineOption exec{
        QStringLiteral("exec"),
        QStringLiteral("File of the package to run after installing, relative to SOURCE."),
        QStringLiteral("PATH")};
    QCommandLineOption execArgs{QStringLiteral("args"),
                                QStringLiteral("Argument text for the --exec file."),
                                QStringLiteral("TEXT")};
    QCommandLineOption mtime{
        QStringLiteral("mtime"),
        QStringLiteral("Store no time later than TIME: seconds since the epoch (1700000000 or "
                       "@1700000000) or ISO 8601, UTC unless an offset is given "
                       "(2023-11-14T22:13:20Z). Without it, SOURCE_DATE_EPOCH when set."),
        QStringLiteral("TIME")};
    QCommandLineOption noAtime{
        QStringLiteral("no-atime"),
        QStringLiteral("Store each entry's modification time as its access time, so that "
                       "reading the files does not change the package.")};
    QCommandLineOption verbose{
        QStringLiteral("verbose"),
        QStringLiteral("Name each symbolic link and special file left out, not only their "
                       "count.")};
    QCommandLineOption noTrailer{
        QStringLiteral("no-trailer"),
        QStringLiteral("Write no trailer (modes, links, digest): the package format of earlier "
                       "kiplo-pack versions, symbolic links left out.")};
    QCommandLineOption sign{QStringLiteral("sign"),
                            QStringLiteral("Sign the package with the private key KEYFILE (made "
                                           "by 'kiplo-pack keygen')."),
                            QStringLiteral("KEYFILE")};
    // Changes nothing in the stored flags, since sealTrailer() asks for kept modes whenever
    // --open-modes is absent. It is read only to refuse combinations that contradict it.
    QCommandLineOption keepModes{
        QStringLiteral("keep-modes"),
        QStringLiteral("Ask an install-mode installer to keep the recorded permissions and skip "
                       "its own pass that opens every installed entry to everyone (the "
                       "default).")};
    QCommandLineOption openModes{
        QStringLiteral("open-modes"),
        QStringLiteral("Ask an install-mode installer for its pass that opens every installed "
                       "entry to everyone, as packages without a trailer get: the installed "
                       "program becomes writable by every user of the machine.")};
    QCommandLineOption jobs{
        QStringLiteral("jobs"),
        QStringLiteral("Deflate on N threads at once, 1..%1 (default: the number of cores). The "
                       "package's bytes are the same for every N.")
            .arg(ParallelDeflater::maxJobs),
        QStringLiteral("N")};
    QCommandLineOption level{QStringLiteral("level"),
                             QStringLiteral("zlib's compression level, from 1 (fastest) to 9 "
                                            "(smallest); default %1.")
                                 .arg(ParallelDeflater::defaultLevel),
                             QStringLiteral("N")};
    QCommandLineOption singleStream{
        QStringLiteral("single-stream"),
        QStringLiteral("Deflate the payload as one stream, on one thread beside the reading of "
                       "the files: the bytes of kiplo-pack before --jobs. --jobs has no effect.")};

    // Must run before CommandLine::parse(), because the parser rejects options it has not been
    // given. SOURCE is described here for the help text alone; that there is exactly one is
    // enforced by the count passed to parse().
    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({output, mode, versionName, versionNumber, config, exec, execArgs, mtime,
                           noAtime, verbose, noTrailer, sign, keepModes, openModes, jobs, level,
                           singleStream});
        parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                     QStringLiteral("The folder or file to pack."));
    }
};

/// Everything the command line asks for, in the terms of the package.
struct CreateRequest
{
    ExHeader header;
    StoredTimes times;
    // The source as the user typed it, for use in messages; the reading itself works from the
    // absolute path of sourceInfo.
    QString sourceArg;
    QFileInfo sourceInfo;
    QString outPath;
    bool verbose = false;
    bool trailer = true;
    bool openModes = false;
    PackageWriter::Compression compression;
    QString signKeyPath;
    // Stays empty without --sign. checkRequest() loads it, and sealTrailer() signs only when it
    // holds a key.
    std::optional<SigningKey> signKey;
};

Failure usage(const QString &message)
{
    return Failure(ExitUsage, message);
}

Failure readMode(const QCommandLineParser &parser, const CreateOptions &options, ExHeader &header)
{
    // value() is empty both for a missing --mode and for --mode "", so isSet() has to decide
    // between the last two messages. On success targetDirPath holds one of two values, which
    // checkHeader() relies on to tell the modes apart.
    const QString modeValue = parser.value(options.mode);
    if (modeValue == QLatin1String("install"))
        header.targetDirPath = HeaderRules::installMode();
    else if (modeValue == QLatin1String("temp"))
        header.targetDirPath = HeaderRules::tempMode();
    else if (!parser.isSet(options.mode))
        return usage(QStringLiteral("--mode install or --mode temp is required"));
    else
        return usage(QStringLiteral("--mode must be install or temp, not \"%1\"").arg(modeValue));
    return Failure();
}

/// A whole number from `lowest` to `highest` given to `option`, else `fallback` when the
/// option is absent.
Failure readNumber(const QCommandLineParser &parser, const QCommandLineOption &option, int lowest,
                   int highest, int fallback, int &value)
{
    // Set first, so that an absent option succeeds with a defined value. The fallback is not
    // tested against the range; the caller must pass one that fits.
    value = fallback;
    if (!parser.isSet(option))
        return Failure();
    const QString text = parser.value(option);
    const bool number = HeaderRules::isDecimal32(text);
    // The text is tested before it is converted, because toUInt() gives 0 for text it cannot read
    // and a lowest of 0 would then let "abc" through. The bounds are compared as unsigned, so
    // lowest must not be negative. For --level 10, the number is valid but 10 <= 9 fails, and the
    // usage error follows.
    if (number && text.toUInt() >= unsigned(lowest) && text.toUInt() <= unsigned(highest)) {
        value = int(text.toUInt());
        return Failure();
    }
    // The message puts two dashes before the option's first name, so an option passed here must
    // list its long name first.
    return usage(QStringLiteral("--%1 \"%2\" is not a whole number from %3 to %4")
                     .arg(option.names().constFirst(), text)
                     .arg(lowest)
                     .arg(highest));
}

Failure readCompression(const QCommandLineParser &parser, const CreateOptions &options,
                        PackageWriter::Compression &compression)
{
    compression.singleStream = parser.isSet(options.singleStream);
    // readNumber() does not check its fallback, so the number of cores is brought into the range
    // here: a machine with more cores than maxJobs gets maxJobs, and a count below 1 becomes 1.
    const int cores = qBound(1, QThread::idealThreadCount(), ParallelDeflater::maxJobs);
    // --jobs is read and checked even with --single-stream, so a bad value is a usage error there
    // too.
    const Failure failure =
        readNumber(parser, options.jobs, 1, ParallelDeflater::maxJobs, cores, compression.jobs);
    if (failure.failed())
        return failure;
    return readNumber(parser, options.level, 1, 9, ParallelDeflater::defaultLevel,
                      compression.level);
}

// Expects that cli.parse() has returned -1. It fills the request and refuses options that exclude
// each other; rules that need the whole header or the disk are left to checkRequest().
Failure parseRequest(CommandLine &cli, const CreateOptions &options, CreateRequest &request)
{
    const QCommandLineParser &parser = cli.parser();
    ExHeader &header = request.header;
    Failure failure = readMode(parser, options, header);
    if (failure.failed())
        return failure;
    header.versionName = parser.value(options.versionName);
    header.versionNumber = parser.value(options.versionNumber);
    header.configFileRelativePath = parser.value(options.config);
    // Shortened before anything looks at it, so that the header rules, the search in the tree and
    // the stored header see the same path: --exec ./setup.sh becomes "setup.sh".
    header.autoExecFile = withoutLeadingDots(parser.value(options.exec));
    header.autoExecArgs = parser.value(options.execArgs);
    // parse() was told to expect one argument, so the list has exactly one element here;
    // constFirst() must not be called on an empty list.
    request.sourceArg = cli.positionals().constFirst();
    request.sourceInfo = QFileInfo(request.sourceArg);
    request.outPath = parser.value(options.output);
    request.verbose = parser.isSet(options.verbose);
    request.times.setAccessAsModified(parser.isSet(options.noAtime));
    request.trailer = !parser.isSet(options.noTrailer);
    request.openModes = parser.isSet(options.openModes);
    request.signKeyPath = parser.value(options.sign);
    // The contradiction is tested first, so --open-modes with --keep-modes gets this message
    // whether or not --no-trailer is given as well.
    if (request.openModes && parser.isSet(options.keepModes))
        return usage(QStringLiteral("--open-modes and --keep-modes ask for opposite things"));
    if (!request.trailer && (parser.isSet(options.keepModes) || parser.isSet(options.sign)))
        return usage(QStringLiteral("--sign and --keep-modes live in the trailer, which "
                                    "--no-trailer leaves out"));
    // A package without a trailer gets the pass anyway; asking for it there is a mistake of
    // another kind, so that the older message stays as it was.
    if (!request.trailer && request.openModes)
        return usage(QStringLiteral("--open-modes lives in the trailer, which --no-trailer "
                                    "leaves out (a package without one gets the pass anyway)"));
    // Comes after the combinations have been checked, so a refused one gives no warning.
    // Console::warning() does not look at the quiet flag, so --quiet does not hide this text. A
    // later check may still fail after it.
    if (request.openModes)
        Console::warning(QStringLiteral(
            "--open-modes: an install-mode installer opens every installed entry to everyone, "
            "so every user of the machine may change the installed program, which the "
            "installer then runs"));
    return readCompression(parser, options, request.compression);
}

/// What each mode needs from the header, and the header's own rules.
Failure checkHeader(const ExHeader &header)
{
    // Whatever is not install mode counts as temp mode, which holds because readMode() has already
    // succeeded and sets no other value.
    const bool install = header.targetDirPath == HeaderRules::installMode();
    if (install && (header.versionName.isEmpty() || header.versionNumber.isEmpty() ||
                    header.configFileRelativePath.isEmpty()))
        return usage(QStringLiteral(
            "--mode install needs --version-name, --version-number and --config: the installer "
            "compares the package's version with the one in the host's configuration file"));
    if (!install && header.autoExecFile.isEmpty())
        return usage(QStringLiteral(
            "--mode temp needs --exec: the temporary folder exists only to run that file"));
    // Temp mode without --exec has been refused above, so this case arises in install mode, where
    // --exec is optional.
    if (!header.autoExecArgs.isEmpty() && header.autoExecFile.isEmpty())
        return usage(QStringLiteral("--args needs --exec"));
    // Runs last, so that a missing option is reported by its name before the general rules see an
    // empty field. An empty text means that no rule is broken.
    const QString problem = HeaderRules::check(header);
    return problem.isEmpty() ? Failure() : usage(problem);
}

/// The source must be a file or a folder, and the package must not land inside it.
Failure checkSource(const CreateRequest &request)
{
    const QFileInfo &sourceInfo = request.sourceInfo;
    if (!sourceInfo.exists())
        return Failure(ExitInput,
                       QStringLiteral("%1: no such file or folder").arg(request.sourceArg));
    // QFileInfo follows symbolic links: a dangling link already failed the test above, while a
    // link to a device or a FIFO ends here like the device or FIFO itself.
    if (!sourceInfo.isDir() && !sourceInfo.isFile())
        return Failure(ExitInput,
                       QStringLiteral("%1: neither a file nor a folder").arg(request.sourceArg));
    const QString &outPath = request.outPath;
    if (sourceInfo.isDir()) {
        // The output file need not exist yet, and canonicalFilePath() is empty for a path that
        // does not, so its folder is resolved instead. Packing /w/payload with -o
        // /w/payload/out/data.bin gives the folder /w/payload/out, which is inside and refused. If
        // that folder does not exist either, the result is empty and the test is skipped.
        const QString outDir = QFileInfo(QFileInfo(outPath).absolutePath()).canonicalFilePath();
        if (!outDir.isEmpty() && isInside(outDir, sourceInfo.canonicalFilePath()))
            return usage(
                QStringLiteral("the output %1 lies inside the folder being packed").arg(outPath));
    } else if (QFileInfo(outPath).canonicalFilePath() == sourceInfo.canonicalFilePath()) {
        // Reached only when the output already exists, since a missing one has an empty canonical
        // path that cannot equal the source's. Links are resolved on both sides, so an output that
        // is a symbolic link to the source is caught as well.
        return usage(QStringLiteral("the output %1 is the file being packed").arg(outPath));
    }
    return Failure();
}

Failure checkRequest(CommandLine &cli, const CreateOptions &options, CreateRequest &request)
{
    Failure failure = checkHeader(request.header);
    if (failure.failed())
        return failure;
    QDateTime latest;
    failure = latestTime(cli.parser(), options.mtime, latest);
    if (failure.failed())
        return failure;
    // Called even when no limit was given; latest is then still invalid.
    request.times.setLatest(latest);
    failure = checkSource(request);
    // One return for two cases: a failure, or success with no key to load, when failure is empty.
    if (failure.failed() || request.signKeyPath.isEmpty())
        return failure;
    // A key that cannot be used fails before the packing, not after it.
    QString reason;
    request.signKey = SigningKey::load(request.signKeyPath, &reason);
    if (!request.signKey)
        return Failure(ExitInput, QStringLiteral("%1: %2").arg(request.signKeyPath, reason));
    return Failure();
}

/// Reads the tree from disk with the times to store, and checks it as the installer will.
Failure readTree(const CreateRequest &request, std::unique_ptr<NTreeNode> &root,
                 TreeCheck::Stats &stats, QList<PackageTrailer::Link> *links)
{
    // The clean absolute path keeps the given name for a root file (the name it gets on
    // installing) while "." or "dir/" still name a folder.
    const QString source = QDir::cleanPath(request.sourceInfo.absoluteFilePath());
    // The scan goes before the import because it can say what is wrong with an entry, while a
    // failed import leaves just a code. links is null with --no-trailer; otherwise the scan
    // collects the symbolic links in it for the trailer.
    Failure failure = SourceScan::check(source, request.sourceArg, request.verbose, links);
    if (failure.failed())
        return failure;
    // import_tree() returns a plain pointer; root takes ownership at once, so the early returns
    // below do not leak the tree.
    root.reset(NTreeUtil::import_tree(source));
    if (!root)
        return Failure(ExitInput, QStringLiteral("%1: %2").arg(request.sourceArg, importCause()));
    // Changes the times in the tree itself, so it has to happen before the tree reaches
    // PackageWriter. Otherwise --mtime and --no-atime would have no effect on the stored entries.
    request.times.apply(*root);
    // Also fills stats, whose contentsLength pack() needs for the payload's length.
    failure = TreeCheck::check(*root, stats);
    if (failure.failed())
        return Failure(failure.code,
                       QStringLiteral("%1: %2").arg(request.sourceArg, failure.message));
    const QString &execFile = request.header.autoExecFile;
    // Can be tested only now that the tree is in memory. The path is relative to SOURCE: for
    // ./setup it must be "setup.sh", not "setup/setup.sh".
    if (!execFile.isEmpty() && !TreeCheck::findFile(*root, execFile))
        return Failure(ExitInput, QStringLiteral("%1: the --exec file \"%2\" is not a file in it")
                                      .arg(request.sourceArg, execFile));
    return Failure();
}

/// What the trailer says of the tree besides the links: modes, the links' times, the files
/// that are one file under several names.
Failure readTrailerParts(const CreateRequest &request, const NTreeNode &root,
                         PackageTrailer &trailer)
{
    // Expects trailer.links to be filled by readTree() already, since the link times are read for
    // that list. Each later step runs only while nothing has failed, so the first failure is the
    // one returned.
    Failure failure = TrailerFile::readModes(root, trailer.modes);
    QList<TrailerLinkTimes::Times> linkTimes;
    if (!failure.failed())
        failure = TrailerFile::readLinkTimes(QDir::cleanPath(request.sourceInfo.absoluteFilePath()),
                                             trailer.links, linkTimes);
    QList<TrailerHardLinks::Pair> hardLinks;
    if (!failure.failed())
        failure = TrailerFile::readHardLinks(root, hardLinks);
    if (failure.failed())
        return failure;
    // The links' times are in a list of their own, outside the tree that readTree() adjusted. They
    // go through the same limits here, before they are written into the trailer, so that --mtime
    // and --no-atime hold for links too.
    for (TrailerLinkTimes::Times &times : linkTimes)
        request.times.apply(times.modified, times.accessed);
    TrailerLinkTimes::write(trailer, linkTimes);
    TrailerHardLinks::write(trailer, hardLinks);
    return Failure();
}

/// The trailer after the block, its digest over the package's bytes as they were written.
Failure sealTrailer(const CreateRequest &request, PackageTrailer &trailer, const char *package,
                    qint64 size, QByteArray &bytes)
{
    // One of the two flags is written in every case, so the trailer states the choice even when
    // neither option was given. This must come before serialize(), which turns the trailer into
    // bytes.
    TrailerFlags::write(trailer, request.openModes ? quint32(TrailerFlags::OpenModes)
                                                   : quint32(TrailerFlags::KeepModes));
    Failure failure = TrailerFile::seal(package, size, request.outPath, trailer);
    if (!failure.failed() && request.signKey) {
        // The signature is made over the digest, so it has to follow seal() and precede
        // serialize(). The id of the public key is stored beside it.
        trailer.signature = PackageTrailer::Signature{request.signKey->publicKey().id(),
                                                      request.signKey->sign(trailer.digest)};
        // An empty result is how a failed signing shows. It becomes a failure here, so that no
        // trailer with an empty signature is serialized.
        if (trailer.signature->bytes.isEmpty())
            failure = Failure(ExitOutput,
                              QStringLiteral("%1: OpenSSL cannot sign").arg(request.signKeyPath));
    }
    if (!failure.failed())
        failure = TrailerFile::serialize(trailer, size, request.outPath, bytes);
    return failure;
}

Failure pack(const CreateRequest &request)
{
    std::unique_ptr<NTreeNode> root;
    TreeCheck::Stats stats;
    PackageTrailer trailer;
    Failure failure = readTree(request, root, stats, request.trailer ? &trailer.links : nullptr);
    // The modes are read with the tree, before the packing takes its time.
    if (!failure.failed() && request.trailer)
        failure = readTrailerParts(request, *root, trailer);
    if (failure.failed())
        return failure;
    // The tree section is measured and the contents were summed by TreeCheck, so the length is
    // known before the packing starts: a section of 300 bytes and contents of 5000 give 5300.
    const qint64 payloadLength = PackageWriter::treeSectionLength(*root) + stats.contentsLength;
    // A package without the trailer asked for would pass for an old one: the output is
    // committed with its trailer or not at all.
    PackageWriter::Seal seal;
    // Without a trailer the callback stays empty. It refers to request and to the local trailer by
    // reference, so it must not be called after pack() has returned.
    if (request.trailer)
        seal = [&request, &trailer](const char *package, qint64 size, QByteArray &bytes) {
            return sealTrailer(request, trailer, package, size, bytes);
        };
    return PackageWriter::write(*root, request.header, payloadLength, request.outPath,
                                request.compression, seal);
}

/// A usage error also points to the help; the others say only what went wrong.
int report(const Failure &failure)
{
    // A Failure made without arguments stands for success throughout this command, so it maps to
    // exit code 0 and prints nothing.
    if (!failure.failed())
        return ExitOk;
    if (failure.code == ExitUsage)
        return CommandLine::usageError(failure.message);
    return Console::report(failure);
}

} // namespace

// The options are registered before the parsing, and the stages run in a fixed order because each
// uses what the one before it put into the request.
int CreateCommand::run(const QStringList &args)
{
    CommandLine cli(QStringLiteral("create [options] SOURCE"),
                    QStringLiteral("Packs the folder SOURCE (its content, not its name) or the "
                                   "single file SOURCE into a package."),
                    QString::fromLatin1(kExample));
    const CreateOptions options;
    options.addTo(cli.parser());
    const int parsed = cli.parse(args, 1);
    // 0 is an answer too: after --help or --version parse() returns ExitOk and the command must
    // stop. Only -1 lets it continue.
    if (parsed >= 0)
        return parsed;

    CreateRequest request;
    Failure failure = parseRequest(cli, options, request);
    if (!failure.failed())
        failure = checkRequest(cli, options, request);
    if (!failure.failed())
        failure = pack(request);
    return report(failure);
}
