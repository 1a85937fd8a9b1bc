// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Streaming read and check of a package's payload.
#include "PayloadReader.h"

#include "Console.h"
#include "NTreeUtil.h"
#include "PackageFile.h"
#include "StreamFormat.h"

#include <QDataStream>
#include <QFileDevice>

#include <vector>

// Inflates a package's block as one forward stream: readTree takes the tree section from its
// start, and readContents continues at the position where that stopped. They must run in this
// order, once each, because readContents relies on the stats and the tree length that readTree
// stored. Damage in the package is reported through damaged(), while a sink that refuses bytes
// gives an output failure.
PayloadReader::PayloadReader(const PackageFile &package)
    : m_package(package),
      m_device(package.block(), package.blockLength(), InflateDevice::Bounded, Inflater::Strict)
{
    // Unbuffered keeps QIODevice from reading ahead, so that delivered() can mark the exact end of
    // the tree section later.
    m_device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

PayloadReader::~PayloadReader()
{
    // The tree from build_tree is owned here; deleting null is fine when none was read.
    delete m_root;
}

namespace {

QString sinkName(const QIODevice *sink)
{
    const auto *file = qobject_cast<const QFileDevice *>(sink);
    return file ? file->fileName() : QStringLiteral("the temporary payload file");
}

} // namespace

Failure PayloadReader::damaged(const QString &why) const
{
    return Failure(ExitInput, QStringLiteral("%1: %2").arg(m_package.fileName(), why));
}

Failure PayloadReader::readTree()
{
    if (m_device.failed())
        return damaged(m_device.errorString());
    QDataStream in(&m_device);
    StreamFormat::apply(in);
    m_root = NTreeUtil::build_tree(in);
    // The device is asked first, since a broken stream can also show up as a missing tree or a bad
    // stream status, which would give a vaguer message.
    if (m_device.failed())
        return damaged(m_device.errorString());
    if (!m_root)
        return damaged(QStringLiteral("the tree section cannot be read"));
    if (in.status() == QDataStream::ReadPastEnd)
        return damaged(QStringLiteral("the payload ends inside its tree section"));
    if (in.status() != QDataStream::Ok)
        return damaged(QStringLiteral("the tree section holds a damaged name"));
    m_treeLength = m_device.delivered();
    // This also fills m_stats, whose contentsLength tells readContents how much to expect.
    const Failure tree = TreeCheck::check(*m_root, m_stats);
    if (tree.failed())
        return damaged(tree.message);
    return Failure();
}

Failure PayloadReader::readContents(QIODevice *sink, Progress *progress)
{
    std::vector<char> buffer(256 * 1024);
    const qint64 expected = m_stats.contentsLength;
    qint64 contents = 0;
    while (contents < expected) {
        // Never asks for more than the files need: 600000 expected bytes are read as 262144,
        // 262144 and 75712.
        const qint64 want = qMin(qint64(buffer.size()), expected - contents);
        const qint64 n = m_device.read(buffer.data(), want);
        // An error and an early end both leave the loop here; the checks below tell them apart.
        if (n <= 0)
            break;
        if (sink && sink->write(buffer.data(), n) != n)
            return Failure(ExitOutput, QStringLiteral("%1: cannot write the payload: %2")
                                           .arg(sinkName(sink), sink->errorString()));
        contents += n;
        if (progress)
            progress->advance(n);
    }
    if (m_device.failed())
        return damaged(m_device.errorString());
    if (contents < expected)
        return damaged(QStringLiteral("the payload is cut short: its files need %1 bytes, but "
                                      "only %2 follow the tree")
                           .arg(expected)
                           .arg(contents));
    // Reading on past the last file also makes zlib check the stream's end and Adler-32.
    char extra;
    if (m_device.read(&extra, 1) > 0)
        return damaged(QStringLiteral("the payload holds more bytes after its last file"));
    // The extra read may have failed instead of reaching the end, so the device is asked again.
    if (m_device.failed())
        return damaged(m_device.errorString());
    if (!m_device.finished())
        return damaged(QStringLiteral("the compressed data end without closing their stream"));
    // With a tree of 500 bytes and contents of 600000, the block has to announce exactly 600500.
    if (m_treeLength + contents != m_device.announcedLength())
        return damaged(QStringLiteral("the block announces %1 bytes of payload but holds %2")
                           .arg(m_device.announcedLength())
                           .arg(m_treeLength + contents));
    if (m_device.unusedInput() > 0)
        return damaged(QStringLiteral("the compressed block holds %1 bytes after its zlib stream")
                           .arg(m_device.unusedInput()));
    return Failure();
}
