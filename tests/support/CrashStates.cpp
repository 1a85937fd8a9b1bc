// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The states a power cut may leave of a recorded run, built and laid out on the disk.
#include "CrashStates.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The inode whose barrier makes `op` durable: its own, or the folder whose names it changes.
int coveredBy(const FsOp &op)
{
    switch (op.kind) {
    case FsOp::Create:
    case FsOp::Link:
    case FsOp::Unlink:
    case FsOp::Rmdir:
        return op.folder;
    case FsOp::Rename:
        // A rename hangs on its destination folder alone, and is kept or lost as a whole. An fsync
        // of just the source folder leaves it pending.
        return op.toFolder;
    default:
        return op.node;
    }
}

// Walks back from the cut, gathering barriers, so that each step is judged by the barriers that
// come after it. For write, fsync and write on one node with the cut at 3, the last write finds no
// barrier and the first one does, giving true, false, false. Barriers keep false, and build()
// passes over them.
std::vector<bool> durableBefore(const FsRecord &record, size_t at)
{
    std::vector<bool> durable(at, false);
    bool everything = false;
    std::set<int> synced;
    for (size_t i = at; i > 0; --i) {
        const FsOp &op = record.ops[i - 1];
        if (op.kind == FsOp::Syncfs)
            everything = true;
        else if (op.kind == FsOp::Fsync)
            synced.insert(op.node);
        else
            durable[i - 1] = everything || synced.count(coveredBy(op)) > 0;
    }
    return durable;
}

// Replays one step on the image. Earlier steps may have been dropped, so the names are checked
// before they are changed. A negative cut applies a write whole, otherwise its first `cut` bytes
// are used.
void apply(FsImage &image, const FsOp &op, qint64 cut)
{
    auto &names = image.entries;
    auto names_ = [&](int folder, const QByteArray &name) {
        auto it = names.find(folder);
        return it != names.end() && it->second.count(name) ? it->second[name] : -1;
    };
    switch (op.kind) {
    case FsOp::Create:
    case FsOp::Link:
        if (op.folder >= 0 && op.node >= 0)
            names[op.folder][op.name] = op.node;
        break;
    case FsOp::Unlink:
        // The name may be absent or belong to another inode when earlier steps were lost, and then
        // it is left alone.
        if (names_(op.folder, op.name) == op.node)
            names[op.folder].erase(op.name);
        break;
    case FsOp::Rmdir:
        // If the removal of an entry inside was lost, the folder is not empty in this image and
        // has to stay.
        if (names_(op.folder, op.name) == op.node && names[op.node].empty())
            names[op.folder].erase(op.name);
        break;
    case FsOp::Rename:
        if (op.node < 0 || op.toFolder < 0)
            break;
        if (names_(op.folder, op.name) == op.node)
            names[op.folder].erase(op.name);
        // Overwrites whatever had this name, which is how a replaced file loses it. The node is
        // named here even if its creation under the old name was dropped.
        names[op.toFolder][op.toName] = op.node;
        break;
    case FsOp::Write: {
        QByteArray &data = image.nodes[op.node].data;
        const QByteArray bytes = cut < 0 ? op.bytes : op.bytes.left(cut);
        // A write beyond the end leaves zeros in the gap: 4 bytes at offset 10 of a 6-byte file
        // make it 14 long, with bytes 6 to 9 zero.
        if (data.size() < op.offset + bytes.size())
            data.resize(op.offset + bytes.size(), '\0');
        data.replace(op.offset, bytes.size(), bytes);
        break;
    }
    case FsOp::Resize: {
        QByteArray &data = image.nodes[op.node].data;
        if (!op.growOnly || data.size() < op.length)
            data.resize(op.length, '\0');
        break;
    }
    case FsOp::Chmod:
        image.nodes[op.node].mode = op.mode;
        break;
    case FsOp::Times:
        image.nodes[op.node].modified[0] = op.modified[0];
        image.nodes[op.node].modified[1] = op.modified[1];
        break;
    case FsOp::Fsync:
    case FsOp::Syncfs:
        break;
    }
}

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

// Gives the position, the way of keeping and the seed, which together with the record are all that
// build() needs to make the same tree again.
QString CrashPoint::name() const
{
    const char *how = keep == Durable      ? "durable only"
                      : keep == Everything ? "everything"
                                           : "subset";
    return QStringLiteral("cut after %1 steps, %2 (seed %3)")
        .arg(at)
        .arg(QLatin1String(how))
        .arg(seed);
}

std::vector<CrashPoint> CrashStates::plan(const FsRecord &record, int count, quint32 seed)
{
    std::vector<size_t> barriers;
    for (size_t i = 0; i < record.ops.size(); ++i) {
        // A cut at index i takes the steps before i, so the barrier itself has not happened yet.
        if (record.ops[i].isBarrier())
            barriers.push_back(i);
    }
    barriers.push_back(record.ops.size());
    std::mt19937 draw(seed);
    std::vector<CrashPoint> points;
    // Subset comes twice because each pass draws new seeds and so gives other subsets. With three
    // barriers and the end there are 4 positions and 16 such points; a count of 10 takes both
    // Subset rounds and the first two Durable points.
    const CrashPoint::Keep rounds[] = {CrashPoint::Subset, CrashPoint::Subset, CrashPoint::Durable,
                                       CrashPoint::Everything};
    for (CrashPoint::Keep keep : rounds) {
        for (size_t at : barriers) {
            if (int(points.size()) >= count)
                return points;
            points.push_back({at, keep, quint32(draw())});
        }
    }
    // Both ends are included, so a cut may fall before the first step or after the last.
    std::uniform_int_distribution<size_t> anywhere(0, record.ops.size());
    while (int(points.size()) < count) {
        // One draw in eight gives Durable, one gives Everything, and the other six give Subset.
        const quint32 kind = draw() % 8;
        const CrashPoint::Keep keep = kind == 0   ? CrashPoint::Durable
                                      : kind == 1 ? CrashPoint::Everything
                                                  : CrashPoint::Subset;
        // The braces fix the order of the two draws. As plain function arguments their order would
        // be open, and the plan could change between compilers.
        points.push_back({anywhere(draw), keep, quint32(draw())});
    }
    return points;
}

FsImage CrashStates::build(const FsRecord &record, const CrashPoint &point)
{
    FsImage image = record.start;
    // Born inodes exist from the start, unnamed until their creation is kept.
    for (const auto &[node, born] : record.born)
        image.nodes[node] = born;
    // A point past the end of the record means the whole record.
    const size_t at = std::min(point.at, record.ops.size());
    const std::vector<bool> durable = durableBefore(record, at);
    std::vector<bool> keep(at, true);
    std::vector<qint64> cut(at, -1);
    if (point.keep != CrashPoint::Everything) {
        // Draws come from the point's seed alone, and the map below is walked in node order, so
        // one point gives the same tree each time.
        std::mt19937 draw(point.seed);
        std::map<int, std::vector<size_t>> pendingData;
        for (size_t i = 0; i < at; ++i) {
            const FsOp &op = record.ops[i];
            if (op.isBarrier() || durable[i])
                continue;
            // Names and attributes are decided one by one, while data steps are gathered per inode
            // because their order within a file matters.
            if (op.isData())
                pendingData[op.node].push_back(i);
            else
                keep[i] = point.keep == CrashPoint::Subset && (draw() & 1);
        }
        // A file's data that no barrier covers reaches the disk as a prefix of its writes.
        for (const auto &[node, steps] : pendingData) {
            // The result runs from 0 to the number of steps. With 3 pending writes and kept at 1,
            // the first survives, the second may be torn and the third is lost. Durable keeps none
            // of them.
            const size_t kept = point.keep == CrashPoint::Subset ? draw() % (steps.size() + 1) : 0;
            for (size_t j = kept; j < steps.size(); ++j)
                keep[steps[j]] = false;
            if (kept < steps.size() && point.keep == CrashPoint::Subset) {
                const FsOp &torn = record.ops[steps[kept]];
                // A resize cannot be torn, nor can a write of a single byte.
                if (torn.kind == FsOp::Write && torn.bytes.size() > 1 && (draw() & 1)) {
                    keep[steps[kept]] = true;
                    // Less than the full size by construction: a 10-byte write keeps 0 to 9 bytes.
                    cut[steps[kept]] = qint64(draw() % quint32(torn.bytes.size()));
                }
            }
        }
    }
    // The surviving steps are replayed in their recorded order, since a later write or rename may
    // override an earlier one.
    for (size_t i = 0; i < at; ++i) {
        if (keep[i])
            apply(image, record.ops[i], cut[i]);
    }
    return image;
}

// Deletes whatever is at `root` first. The image must have a valid root node, because nodes are
// fetched with at(), which throws for a missing one.
bool CrashStates::materialise(const FsImage &image, const QString &root, QString *why)
{
    QDir(root).removeRecursively();
    if (!QDir().mkpath(root))
        return fail(why, QStringLiteral("cannot make %1").arg(root));
    std::map<int, QByteArray> filesAt;
    std::set<int> foldersSeen;
    std::vector<std::pair<QByteArray, mode_t>> folderModes;
    std::vector<std::pair<int, QByteArray>> pending{{image.root, QFile::encodeName(root)}};
    while (!pending.empty()) {
        // A copy, not a reference, as the element is removed on the next line.
        const auto [node, path] = pending.back();
        pending.pop_back();
        const FsNode &described = image.nodes.at(node);
        // Access times are not recorded, so the modification time serves for both.
        const struct timespec times[2] = {{described.modified[0], described.modified[1]},
                                          {described.modified[0], described.modified[1]}};
        if (described.type == FsNode::Folder) {
            // A folder named twice (a cycle of lost renames) is laid out once.
            if (!foldersSeen.insert(node).second)
                continue;
            // Made with full owner access so that entries can be added, whatever the recorded
            // mode. The root itself was already made by mkpath.
            if (node != image.root && ::mkdir(path.constData(), 0700) != 0)
                return fail(why, QStringLiteral("cannot make the folder %1").arg(path));
            // A folder is listed before the folders inside it. The final loop goes backwards, so
            // inner folders get their modes while the outer ones can still be entered.
            folderModes.emplace_back(path, described.mode);
            const auto names = image.entries.find(node);
            if (names != image.entries.end()) {
                for (const auto &[name, child] : names->second)
                    pending.emplace_back(child, path + '/' + name);
            }
        } else if (described.type == FsNode::Link) {
            if (::symlink(described.target.constData(), path.constData()) != 0)
                return fail(why, QStringLiteral("cannot make the link %1").arg(path));
        } else if (const auto first = filesAt.find(node); first != filesAt.end()) {
            // Later names of a file become hard links to the first, and share its data, mode and
            // times.
            if (::link(first->second.constData(), path.constData()) != 0)
                return fail(why, QStringLiteral("cannot link %1").arg(path));
        } else {
            QFile file(QFile::decodeName(path));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(described.data) != described.data.size())
                return fail(why, QStringLiteral("cannot write %1").arg(path));
            file.close();
            // The mode follows the write because a read-only file could not be opened for writing,
            // and the times come last because writing changes them.
            if (::chmod(path.constData(), described.mode) != 0 ||
                ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(why, QStringLiteral("cannot set %1's mode and times").arg(path));
            filesAt[node] = path;
        }
    }
    // Modes last: a folder closed to its owner still takes its entries first.
    for (auto it = folderModes.rbegin(); it != folderModes.rend(); ++it)
        ::chmod(it->first.constData(), it->second);
    return true;
}
