// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Streaming package writer.
#include "PackageWriter.h"

#include "Console.h"
#include "CountingDevice.h"
#include "DeflateDevice.h"
#include "ExHeader.h"
#include "FSHelper.h"
#include "NTreeUtil.h"
#include "NTreeWalker.h"
#include "PackLimits.h"
#include "ParallelDeflater.h"
#include "StreamFormat.h"
#include "ZoError.h"

#include <QDataStream>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

namespace {

Failure outputFailure(const QString &path, const QString &why)
{
    return Failure(ExitOutput, QStringLiteral("%1: %2").arg(path, why));
}

/// The most precise reason at hand: the file's own error, else what the chain reported.
QString writeError(const QSaveFile &file, const QIODevice &chain)
{
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    if (!chain.errorString().isEmpty() && chain.errorString() != QLatin1String("Unknown error"))
        return chain.errorString();
    return QStringLiteral("cannot be written (is the disk full?)");
}

QString tooLarge(qint64 size)
{
    return QStringLiteral("the package would be %1 bytes or more; the installer reads "
                          "packages of at most %2 bytes")
        .arg(size)
        .arg(PackLimits::maxPackageFile);
}

/**
 * store_tree says only that some file failed; the payload's length at that point tells
 * which. Files before it were stored whole, so it is the first file in payload order whose
 * bytes reach past that point, or an empty one standing there that failed on opening. A
 * changed length is found before any byte of its file goes out.
 */
const NTreeNode *failedFile(const NTreeNode &root, qint64 contentsOffset, bool lengthChanged)
{
    qint64 start = 0;
    ConstNTreeWalker walker(root);
    while (walker.next()) {
        const KFileInfo &info = walker.node().info;
        if (!walker.entering() || info.is_dir)
            continue;
        const bool reached =
            start + info.size > contentsOffset || (info.size == 0 && start == contentsOffset);
        start += info.size;
        if (!reached)
            continue;
        if (lengthChanged ? QFileInfo(info.abs_path).size() != info.size
                          : info.size > 0 || !QFile(info.abs_path).open(QIODevice::ReadOnly))
            return &walker.node();
    }
    return nullptr;
}

Failure unreadable(NTreeNode &root, qint64 contentsOffset)
{
    const bool lengthChanged = NTreeUtil::err == ZoLengthChanged;
    const NTreeNode *node = failedFile(root, contentsOffset, lengthChanged);
    if (!node)
        return Failure(ExitInput, QStringLiteral("%1: the files cannot be read")
                                      .arg(Console::printable(root.info.abs_path)));
    const KFileInfo &info = node->info;
    const QString path = Console::printable(info.abs_path);
    if (lengthChanged)
        return Failure(ExitInput, QStringLiteral("%1: changed while it was being packed (%2 "
                                                 "bytes when the tree was read, %3 now)")
                                      .arg(path)
                                      .arg(info.size)
                                      .arg(QFileInfo(info.abs_path).size()));
    if (FSHelper::err == ZoOpenFailed) {
        QFile file(info.abs_path);
        file.open(QIODevice::ReadOnly);
        return Failure(ExitInput,
                       QStringLiteral("%1: cannot be opened: %2").arg(path, file.errorString()));
    }
    return Failure(ExitInput, QStringLiteral("%1: fewer bytes can be read than its size of %2 "
                                             "bytes (did it shrink while being packed?)")
                                  .arg(path)
                                  .arg(info.size));
}

Failure checkPayloadLength(const NTreeNode &root, qint64 payloadLength)
{
    if (payloadLength <= PackLimits::maxPayload)
        return Failure();
    return Failure(ExitInput, QStringLiteral("%1: the payload would be %2 bytes; the format "
                                             "holds at most %3 (a 32-bit length field)")
                                  .arg(Console::printable(root.info.abs_path))
                                  .arg(payloadLength)
                                  .arg(PackLimits::maxPayload));
}

/// The header with its block length and checksum as placeholders, filled in by closeHeader.
Failure writeHeader(QSaveFile &file, const ExHeader &header, qint64 &headerSize)
{
    ExHeader placeholder = header;
    placeholder.dataLength = 0;
    placeholder.dataCheckSum = 0;
    QDataStream headerOut(&file);
    StreamFormat::apply(headerOut);
    headerOut << placeholder;
    if (headerOut.status() != QDataStream::Ok)
        return outputFailure(file.fileName(), file.errorString());
    headerSize = file.pos();
    return Failure();
}

/// The two numbers close the header: seek back over them and fill them in.
Failure closeHeader(QSaveFile &file, qint64 headerSize, qint64 blockLength, quint64 checkSum)
{
    if (headerSize + blockLength > PackLimits::maxPackageFile)
        return outputFailure(file.fileName(), tooLarge(headerSize + blockLength));
    if (!file.seek(headerSize - 16))
        return outputFailure(file.fileName(), file.errorString());
    QDataStream headerOut(&file);
    StreamFormat::apply(headerOut);
    headerOut << blockLength << qint64(checkSum);
    if (headerOut.status() != QDataStream::Ok)
        return outputFailure(file.fileName(), file.errorString());
    return Failure();
}

/**
 * The digest covers the header, whose last two fields exist only once the block is out, so
 * it cannot be counted while the block streams; the bytes are read back from the output
 * instead, where the page cache still holds them. Sealing the file here, before it is
 * committed, spares the copy of the whole package and the second sync that appending the
 * trailer to a committed package would cost.
 */
Failure appendSealed(QSaveFile &file, qint64 packageSize, const PackageWriter::Seal &seal)
{
    const QString &path = file.fileName();
    if (!file.flush())
        return outputFailure(path, file.errorString());
    // A second device on the same descriptor maps it; the writer's position stays its own.
    QFile back;
    if (!back.open(file.handle(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Failure(ExitInput,
                       QStringLiteral("%1: cannot open: %2").arg(path, back.errorString()));
    uchar *bytes = back.map(0, packageSize);
    if (!bytes)
        return Failure(ExitInput,
                       QStringLiteral("%1: cannot map: %2").arg(path, back.errorString()));
    QByteArray after;
    const Failure failure = seal(reinterpret_cast<const char *>(bytes), packageSize, after);
    back.unmap(bytes);
    if (failure.failed())
        return failure;
    // QSaveFile's commit does not notice a buffer that fails to flush on the way: the
    // flush here does.
    if (!file.seek(packageSize) || file.write(after) != after.size() || !file.flush())
        return outputFailure(path, file.errorString());
    return Failure();
}

/// Either way, the files are read and the payload assembled on this thread while deflate,
/// by far the largest cost, runs on other cores.
std::unique_ptr<BlockDeflater> makeDeflater(QSaveFile &file, qint64 payloadLength,
                                            const PackageWriter::Compression &compression)
{
    if (!compression.singleStream)
        return std::make_unique<ParallelDeflater>(&file, quint32(payloadLength), compression.jobs,
                                                  compression.level);
    auto single = std::make_unique<DeflateDevice>(&file, quint32(payloadLength));
    single->setLevel(compression.level);
    single->setWorkerThread(true);
    return single;
}

/// The payload through the deflater into the file, after the header.
class PayloadDeflation
{
public:
    PayloadDeflation(QSaveFile &file, qint64 headerSize, qint64 payloadLength,
                     const PackageWriter::Compression &compression)
        : m_file(file), m_headerSize(headerSize), m_payloadLength(payloadLength),
          m_deflate(makeDeflater(file, payloadLength, compression)),
          m_progress(QStringLiteral("packing"), payloadLength),
          m_watched(m_deflate.get(), [this](qint64 total) { return watch(total); })
    {
    }

    Failure run(NTreeNode &root)
    {
        // The file belongs to the deflater until it is finished or cancelled.
        m_deflate->open(QIODevice::WriteOnly);
        m_watched.open(QIODevice::WriteOnly);
        QDataStream payloadOut(&m_watched);
        StreamFormat::apply(payloadOut);
        const bool stored = NTreeUtil::store_tree(root, payloadOut);
        const bool streamed =
            payloadOut.status() == QDataStream::Ok && m_watched.count() == m_payloadLength;
        const bool complete = stored && streamed && !m_overLimit && !m_watched.targetFailed();
        // A complete payload leaves the file to the deflater until finish(), which reports a
        // failed write itself; otherwise the file is taken back before it is looked at.
        if (!complete)
            m_deflate->cancel();
        return incomplete(root, stored, streamed, complete);
    }

    Failure finish()
    {
        if (!m_deflate->finish())
            return outputFailure(m_file.fileName(), writeError(m_file, *m_deflate));
        return Failure();
    }

    qint64 blockLength() const { return qint64(m_deflate->compressedSize()); }
    quint64 checkSum() const { return m_deflate->checkSum(); }

private:
    /// Stop early once the package cannot stay under the installer's limit; compressing
    /// the rest would only waste time.
    bool watch(qint64 total)
    {
        m_progress.advance(total - m_shown);
        m_shown = total;
        if (m_headerSize + blockLength() > PackLimits::maxPackageFile) {
            m_overLimit = true;
            return false;
        }
        return true;
    }

    /// Why the payload did not go out whole, the most precise reason first; none when it did.
    Failure incomplete(NTreeNode &root, bool stored, bool streamed, bool complete) const
    {
        const QString &outPath = m_file.fileName();
        if (m_overLimit)
            return outputFailure(outPath, tooLarge(m_headerSize + blockLength()));
        if (m_watched.targetFailed() || (!complete && m_file.error() != QFileDevice::NoError))
            return outputFailure(outPath, writeError(m_file, m_watched));
        if (!stored)
            return unreadable(root, m_watched.count() - PackageWriter::treeSectionLength(root));
        if (!streamed)
            return Failure(ExitInput,
                           QStringLiteral("%1: the tree changed while it was being packed "
                                          "(%2 bytes of payload instead of %3)")
                               .arg(Console::printable(root.info.abs_path))
                               .arg(m_watched.count())
                               .arg(m_payloadLength));
        return Failure();
    }

    QSaveFile &m_file;
    const qint64 m_headerSize;
    const qint64 m_payloadLength;
    std::unique_ptr<BlockDeflater> m_deflate;
    Progress m_progress;
    CountingDevice m_watched;
    bool m_overLimit = false;
    qint64 m_shown = 0;
};

} // namespace

qint64 PackageWriter::treeSectionLength(NTreeNode &root)
{
    CountingDevice counter;
    counter.open(QIODevice::WriteOnly);
    QDataStream out(&counter);
    StreamFormat::apply(out);
    NTreeUtil::store_dir(root, out);
    return counter.count();
}

Failure PackageWriter::write(NTreeNode &root, const ExHeader &header, qint64 payloadLength,
                             const QString &outPath, const Compression &compression,
                             const Seal &seal)
{
    Failure failure = checkPayloadLength(root, payloadLength);
    if (failure.failed())
        return failure;
    // QSaveFile writes beside the target and renames at commit: whatever fails below,
    // its destructor removes the temporary file and the target stays as it was.
    QSaveFile file(outPath);
    if (!file.open(QIODevice::WriteOnly))
        return outputFailure(outPath, file.errorString());
    qint64 headerSize = 0;
    failure = writeHeader(file, header, headerSize);
    if (failure.failed())
        return failure;
    PayloadDeflation payload(file, headerSize, payloadLength, compression);
    failure = payload.run(root);
    if (!failure.failed())
        failure = payload.finish();
    if (!failure.failed())
        failure = closeHeader(file, headerSize, payload.blockLength(), payload.checkSum());
    if (!failure.failed() && seal)
        failure = appendSealed(file, headerSize + payload.blockLength(), seal);
    if (failure.failed())
        return failure;
    if (!file.commit())
        return outputFailure(outPath, file.errorString());
    return Failure();
}
