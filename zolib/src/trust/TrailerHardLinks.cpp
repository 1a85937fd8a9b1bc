// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The hard links section: a count, then two big-endian 32-bit node indexes a pair.
#include "TrailerHardLinks.h"

#include "NTreeUtil.h"
#include "NTreeWalker.h"
#include "PackageTrailer.h"

#include <QSet>
#include <QtEndian>

#include <vector>

namespace {

// Turns the hard links section of a trailer into a list of node pairs and back, and judges whether
// such a list suits a given tree. Reading checks only the shape of the body, so the indexes it
// returns may still point anywhere. The check against the tree numbers the nodes in the order the
// walker enters them, and a pair means something only under that numbering. A caller therefore
// reads first and checks the list against the tree before it relies on the pairs.
constexpr int kCountSize = 4;
constexpr int kPairSize = 8;

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

/// Whether each node, in tree order, is a folder.
std::vector<bool> folders(const NTreeNode &root)
{
    // Only the entering steps are counted, so that a node's position in the vector is its index;
    // one extra entry would shift all that follow.
    std::vector<bool> result;
    ConstNTreeWalker walk(root);
    while (walk.next())
        if (walk.entering())
            result.push_back(walk.node().info.is_dir);
    return result;
}

} // namespace

std::optional<QList<TrailerHardLinks::Pair>> TrailerHardLinks::read(const PackageTrailer &trailer)
{
    const std::optional<QByteArray> body = trailer.sectionBody(sectionType);
    if (!body)
        return QList<Pair>();
    if (body->size() < kCountSize)
        return std::nullopt;
    const quint32 count = qFromBigEndian<quint32>(body->constData());
    // The size must match exactly: 2 pairs need 4 + 2 * 8 = 20 bytes. The product is taken in 64
    // bits, since in 32 bits a count of 0x20000000 times 8 would wrap to 0 and pass with no pairs
    // behind it.
    if (body->size() - kCountSize != qint64(count) * kPairSize)
        return std::nullopt;
    QList<Pair> pairs;
    pairs.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        const char *record = body->constData() + kCountSize + qint64(i) * kPairSize;
        pairs.append(Pair{qFromBigEndian<quint32>(record), qFromBigEndian<quint32>(record + 4)});
    }
    return pairs;
}

void TrailerHardLinks::write(PackageTrailer &trailer, const QList<Pair> &pairs)
{
    if (pairs.isEmpty()) {
        trailer.setSection(sectionType, std::nullopt);
        return;
    }
    QByteArray body(kCountSize + pairs.size() * kPairSize, '\0');
    qToBigEndian<quint32>(quint32(pairs.size()), body.data());
    char *at = body.data() + kCountSize;
    for (const Pair &pair : pairs) {
        qToBigEndian<quint32>(pair.node, at);
        qToBigEndian<quint32>(pair.sameAs, at + 4);
        at += kPairSize;
    }
    trailer.setSection(sectionType, body);
}

bool TrailerHardLinks::fits(const QList<Pair> &pairs, const NTreeNode &root, QString *reason)
{
    if (pairs.isEmpty())
        return true;
    const std::vector<bool> isFolder = folders(root);
    QSet<quint32> later;
    for (const Pair &pair : pairs)
        later.insert(pair.node);
    // The set drops repeats, so it is smaller than the list when one node is the later name in two
    // pairs.
    if (later.size() != pairs.size())
        return fail(reason, QStringLiteral("a name is given two hard links"));
    for (const Pair &pair : pairs) {
        // The node is bounded first, and `sameAs` below it is then bounded too, which keeps both
        // lookups in `isFolder` in range. In a tree of 5 nodes 4 -> 1 passes, while 5 -> 1 and 2
        // -> 2 fail.
        if (pair.node >= isFolder.size() || pair.sameAs >= pair.node)
            return fail(reason, QStringLiteral("the hard link %1 -> %2 does not name an earlier "
                                               "entry of the tree")
                                    .arg(pair.node)
                                    .arg(pair.sameAs));
        if (isFolder[pair.node] || isFolder[pair.sameAs])
            return fail(reason, QStringLiteral("the hard link %1 -> %2 names a folder")
                                    .arg(pair.node)
                                    .arg(pair.sameAs));
        // Each later name links to the first name of its file, which is written whole.
        if (later.contains(pair.sameAs))
            return fail(reason, QStringLiteral("the hard link %1 -> %2 leads to another link")
                                    .arg(pair.node)
                                    .arg(pair.sameAs));
    }
    return true;
}
