// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// --info, --list and --check: the package read by the run's own stages, shown, nothing installed.
#include "PackageInspection.h"

#include "ExtractProgress.h"
#include "FailureReport.h"
#include "HKelvraSysInfo.h"
#include "InstallerOptions.h"
#include "NTreeUtil.h"
#include "NTreeWalker.h"
#include "PackageStages.h"
#include "PackageTrailer.h"
#include "PrintableText.h"
#include "RunState.h"
#include "StreamFormat.h"
#include "TemporaryRoom.h"
#include "TrailerLinkTimes.h"
#include "TreeAdmission.h"
#include "TreeListing.h"

#include <QDataStream>
#include <QFile>
#include <QMessageLogContext>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

/// "1 file", "2 files": a count with its noun.
QString counted(qint64 count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

/// For the time of an inspection: the stages' messages go nowhere (no log is
/// started, and the toolkit would print them on standard error), and the
/// payload file that the stages leave is removed at the end.
class Session
{
public:
    explicit Session(RunState &state)
        : m_state(state), m_previous(qInstallMessageHandler(dropMessage))
    {
    }
    ~Session()
    {
        if (!m_state.dataFilePath.isEmpty())
            QFile::remove(m_state.dataFilePath);
        m_state.dataFilePath.clear();
        qInstallMessageHandler(m_previous);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

private:
    RunState &m_state;
    QtMessageHandler m_previous;
};

void out(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
}

int failed(int exitCode)
{
    FailureReport::print(exitCode, QString());
    return exitCode;
}

/// Runs the stages in the run's order up to `last` (1 to 4); 0 or the failure's code.
int runStagesUpTo(RunState &state, int last)
{
    bool (*const stages[])(RunState &) = {openDataFile, readData, countDataCheckSum, detachData};
    for (int i = 0; i < last; ++i) {
        if (!stages[i](state))
            return failed(i + 1);
    }
    return 0;
}

/// The payload's tree, and the stream standing at the first file's bytes.
struct PayloadTree
{
    QFile file;
    QDataStream stream;
    std::unique_ptr<NTreeNode> root;

    bool read(const QString &dataFilePath)
    {
        file.setFileName(dataFilePath);
        if (!file.open(QIODevice::ReadOnly)) {
            FailureReport::noteCause(QStringLiteral("the unpacked payload cannot be opened"));
            return false;
        }
        stream.setDevice(&file);
        StreamFormat::apply(stream);
        root.reset(NTreeUtil::build_tree(stream));
        if (!root)
            FailureReport::noteCause(QStringLiteral("the package's tree is damaged"));
        return root != nullptr;
    }
};

/// Every node with its path below the destination, in the order it is written.
/// One path is kept and cut back to each node's folder: a deep tree costs memory
/// in its depth, not in the square of it.
void walk(const NTreeNode &root,
          const std::function<void(const NTreeNode &, const QString &)> &visit)
{
    QString path;
    // Where the path of the node entered last at each depth ends.
    std::vector<qsizetype> ends;
    ConstNTreeWalker walker(root, ConstNTreeWalker::SubtreeAndSiblings);
    while (walker.next()) {
        if (!walker.entering())
            continue;
        const NTreeNode &node = walker.node();
        const size_t depth = size_t(walker.depth());
        path.truncate(depth == 0 ? 0 : ends[depth - 1]);
        // The root folder stands for the destination itself; a root file is written by its name.
        if (&node != &root || !node.info.is_dir) {
            if (!path.isEmpty())
                path += QLatin1Char('/');
            path += node.info.name;
        }
        ends.resize(depth);
        ends.push_back(path.size());
        visit(node, path.isEmpty() ? QStringLiteral(".") : path);
    }
}

QString field(const char *name, const QString &value)
{
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(name), -16).arg(value);
}

QString modeText(const QString &kind)
{
    if (kind == QLatin1String("$install"))
        return kind + QStringLiteral(" (installs over the host application)");
    if (kind == QLatin1String("$temp"))
        return kind + QStringLiteral(" (unpacks into a temporary folder, runs the program there, "
                                     "removes the folder)");
    return PackageInspection::printable(kind) + QStringLiteral(" (unknown: it would not install)");
}

/// What the destination stage would refuse whatever the machine; empty when nothing.
QString headerRefusal(const ExHeader &hdr)
{
    if (hdr.targetDirPath == QLatin1String("$install")) {
        if (hdr.versionName.isEmpty() || hdr.versionNumber.isEmpty() ||
            hdr.configFileRelativePath.isEmpty())
            return QStringLiteral(
                "the package lacks its version name, version number or configuration path");
        return QString();
    }
    if (hdr.targetDirPath == QLatin1String("$temp")) {
        if (hdr.autoExecFile.isEmpty())
            return QStringLiteral("the package names no program to run");
        return QString();
    }
    return QStringLiteral("the package names an unknown destination kind '%1'")
        .arg(PackageInspection::printable(hdr.targetDirPath));
}

constexpr int kDestinationCode = 5;
constexpr int kWriteCode = 6;

/// The folder the run would write below, as far as it can be known without making it or
/// taking the host: only its length counts, against the longest path the system takes.
TreeAdmission::Destination expectedDestination(const ExHeader &hdr)
{
    // Empty when no host is recorded: the run would stop before its tree, and the paths are
    // measured from the destination alone.
    if (hdr.targetDirPath == QLatin1String("$install"))
        return HKelvraSysInfo::get_install_path();
    // The run's own folder is named by TemporaryDir: its template, then at most RAND_MAX.
    const qsizetype longestName =
        QStringLiteral("qt_temp.XXXXXX").size() + QString::number(RAND_MAX).size();
    return {TemporaryRoom::runnableFolder(), longestName};
}

/// The stages up to the payload, then what the destination and extraction stages would refuse
/// whatever the machine holds, with the run's own checks; 0 with the tree read and admitted,
/// else the failure's code.
int readAdmittedTree(RunState &state, PayloadTree &tree, ExtractProgress::Totals &contents)
{
    if (const int code = runStagesUpTo(state, 4))
        return code;
    const QString refusal = headerRefusal(state.hdr);
    if (!refusal.isEmpty()) {
        FailureReport::noteCause(refusal);
        return failed(kDestinationCode);
    }
    if (!tree.read(state.dataFilePath) ||
        !TreeAdmission::admitPackage(state, *tree.root, expectedDestination(state.hdr), &contents))
        return failed(kWriteCode);
    // The export reads the files' bytes in turn and stops at the first it cannot have.
    if (tree.file.size() - tree.file.pos() < contents.bytes) {
        FailureReport::noteCause(
            QStringLiteral("the package's files are shorter than its tree says"));
        return failed(kWriteCode);
    }
    return 0;
}

/// Whether and by which key the package is signed, as its trailer says; nothing for a package
/// without one, whose --info stays as it was. The signature is checked by a run, not here.
void printSignature(const PackageFile &package)
{
    const qint64 size = package.sizeFromMarker() - package.packageSize();
    if (!package.blockFits() || size <= 0)
        return;
    QString reason;
    const std::optional<PackageTrailer> trailer =
        PackageTrailer::parse(package.fromMarker() + package.packageSize(), size, &reason);
    if (!trailer)
        out(field("signed:", QStringLiteral("unknown: the trailer cannot be read (%1)")
                                 .arg(PackageInspection::printable(reason))));
    else if (!trailer->signature)
        out(field("signed:", QStringLiteral("no")));
    else
        out(field("signed:", QStringLiteral("yes, by key %1")
                                 .arg(QString::fromLatin1(trailer->signature->keyId.toHex()))));
}

} // namespace

QString PackageInspection::printable(const QString &text)
{
    return PrintableText::of(text);
}

QString PackageInspection::listLine(const NTreeNode &node, const QString &path)
{
    const KFileInfo &info = node.info;
    const QString time = info.last_modified.isValid()
                             ? info.last_modified.toUTC().toString(Qt::ISODateWithMs)
                             : QStringLiteral("-");
    const bool folderBelowRoot = info.is_dir && path != QLatin1String(".");
    return QStringLiteral("%1 %2 %3 %4")
        .arg(info.is_dir ? QLatin1Char('d') : QLatin1Char('f'))
        .arg(info.is_dir ? QStringLiteral("-") : QString::number(info.size), 12)
        .arg(time, -24)
        .arg(printable(path) + (folderBelowRoot ? QStringLiteral("/") : QString()));
}

QStringList PackageInspection::linkLines(const PackageTrailer &trailer)
{
    QStringList lines;
    const QList<TrailerLinkTimes::Times> times = TrailerLinkTimes::read(trailer);
    for (qsizetype i = 0; i < trailer.links.size(); ++i) {
        const PackageTrailer::Link &link = trailer.links.at(i);
        const QDateTime time = i < times.size() ? times.at(i).modified : QDateTime();
        lines << QStringLiteral("l %1 %2 %3 -> %4")
                     .arg(QString::number(link.target.size()), 12)
                     .arg(time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs)
                                         : QStringLiteral("-"),
                          -24)
                     .arg(printable(QFile::decodeName(link.path)),
                          printable(QFile::decodeName(link.target)));
    }
    return lines;
}

int PackageInspection::info(RunState &state)
{
    Session session(state);
    if (const int code = runStagesUpTo(state, 2))
        return code;
    if (!readHeader(state)) {
        FailureReport::noteCause(QStringLiteral("the package's header is cut short"));
        return failed(3);
    }
    const PackageFile &dataFile = state.dataFile;
    const ExHeader &hdr = state.hdr;
    const qint64 payload = dataFile.announcedLength();
    out(field("package:", QStringLiteral("%1 (%2 bytes, package at offset %3)")
                              .arg(printable(dataFile.fileName()))
                              .arg(dataFile.fileSize())
                              .arg(dataFile.markerOffset())));
    out(field("mode:", modeText(hdr.targetDirPath)));
    out(field("version name:", printable(hdr.versionName)));
    out(field("version number:", printable(hdr.versionNumber)));
    out(field("config file:", printable(hdr.configFileRelativePath)));
    out(field("program:", printable(hdr.autoExecFile)));
    out(field("arguments:", printable(hdr.autoExecArgs)));
    out(field("compressed:", QStringLiteral("%1 bytes, checksum %2")
                                 .arg(hdr.dataLength)
                                 .arg(quint64(hdr.dataCheckSum))));
    out(field("payload:", payload < 0 ? QStringLiteral("unknown (the block is cut short)")
                                      : QStringLiteral("%1 bytes (announced)").arg(payload)));
    printSignature(dataFile);
    return 0;
}

int PackageInspection::list(RunState &state)
{
    Session session(state);
    PayloadTree tree;
    ExtractProgress::Totals contents;
    if (const int code = readAdmittedTree(state, tree, contents))
        return code;
    const PackageTrailer *trailer = state.trailer ? &*state.trailer : nullptr;
    if (runOptions.longList) {
        for (const QString &line : TreeListing::longLines(*tree.root, trailer))
            out(line);
        return 0;
    }
    walk(*tree.root, [](const NTreeNode &node, const QString &path) { out(listLine(node, path)); });
    if (trailer)
        for (const QString &line : linkLines(*trailer))
            out(line);
    return 0;
}

int PackageInspection::check(RunState &state)
{
    Session session(state);
    PayloadTree tree;
    ExtractProgress::Totals contents;
    if (const int code = readAdmittedTree(state, tree, contents))
        return code;
    const ExHeader &hdr = state.hdr;
    bool programFound = false;
    walk(*tree.root, [&](const NTreeNode &node, const QString &path) {
        if (!node.info.is_dir && path == hdr.autoExecFile)
            programFound = true;
    });
    out(QStringLiteral("OK: the package would install (%1): %2, %3")
            .arg(hdr.targetDirPath, counted(contents.files, "file", "files"),
                 counted(contents.bytes, "byte", "bytes")));
    // A run goes on without it and ends with 0, as here.
    if (!hdr.autoExecFile.isEmpty() && !programFound)
        FailureReport::printError(QStringLiteral("warning: the program %1 is not in the package")
                                      .arg(printable(hdr.autoExecFile)));
    return 0;
}
