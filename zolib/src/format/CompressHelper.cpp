// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Making and reading compressed blocks in memory, through streams and between files.
#include "CompressHelper.h"

#include "FSHelper.h"
#include "FileGrowth.h"
#include "InflateDevice.h"
#include "Inflater.h"
#include "LogMessage.h"
#include "StreamFormat.h"
#include "ZoError.h"

#include <QDataStream>
#include <QFile>
#include <QtEndian>

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include <zlib.h>

// Compresses and uncompresses blocks between memory, streams and files. The overloads taking paths
// or a source stream load the input and hand it down to the in-memory versions, which do the zlib
// work and write the result in one go. inflate_to_device() instead works through a fixed buffer,
// so its memory use does not grow with the data, and it returns its error codes in a DeviceOutcome
// rather than setting the static ones; uncompress_to_device() copies them over. When an FSHelper
// call fails, this class's err is left as it was.
int CompressHelper::err = ZoOk;

namespace {

constexpr qint64 kLengthField = 4;

// zlib counts in uInt; larger spans are handed over in pieces of this size.
constexpr qint64 kZlibPiece = qint64(1) << 30;

// The most deflate can expand data is 1032:1; a length field claiming more
// than that (plus some slack) is not trusted for the first reservation.
constexpr qint64 kMaxRatio = 1032;
// Also the smallest step by which uncompress() enlarges its output block.
constexpr qint64 kSlack = 64 * 1024;

constexpr qint64 kDeviceBuffer = 256 * 1024;

// Blocks from malloc() and realloc() must go back through free(), not delete; uncompress() needs
// realloc() to enlarge its output.
struct FreeDeleter
{
    void operator()(char *p) const { std::free(p); }
};
using MallocBlock = std::unique_ptr<char, FreeDeleter>;

// The variants ending in Code log and return the code without touching the static err, which is
// what inflate_to_device() needs. failUncompress() and noMemory() add the assignment for the other
// functions.
int failUncompressCode()
{
    logWarning() << "[CompressHelper::uncompress] Failed to uncompress the data!";
    return ZoNoData;
}

bool failUncompress()
{
    CompressHelper::err = failUncompressCode();
    return false;
}

int noMemoryCode(const char *operation)
{
    logWarning() << operation << "Not enough memory!";
    return ZoNoMemory;
}

bool noMemory(const char *operation)
{
    CompressHelper::err = noMemoryCode(operation);
    return false;
}

// Every refusal by compress() that ends here leaves ZoNoMemory, including a length it does not
// accept.
bool noBlock()
{
    logWarning() << "[CompressHelper::compress] Failed to compress the data!";
    CompressHelper::err = ZoNoMemory;
    return false;
}

QString fileNameOf(const QIODevice &device)
{
    const QFile *file = qobject_cast<const QFile *>(&device);
    return file ? file->fileName() : QString();
}

CompressHelper::DeviceOutcome failedOutcome(int code)
{
    CompressHelper::DeviceOutcome outcome;
    outcome.err = code;
    return outcome;
}

// A failed write is reported as fsErr, which apply() stores in FSHelper::err instead of this
// class's err.
CompressHelper::DeviceOutcome shortWrite(const QIODevice &dst)
{
    logWarning() << "[CompressHelper::uncompress] Failed to write data to the file"
                 << fileNameOf(dst);
    CompressHelper::DeviceOutcome outcome;
    outcome.fsErr = ZoShortWrite;
    return outcome;
}

// For 100 compressed bytes the bound is 100 * 1032 + 65536 = 168736, so a field claiming
// 4000000000 reserves 168736 bytes, and one claiming 500 reserves 500. The first test keeps the
// multiplication from overflowing. The result is at least 1, since malloc(0) may return null,
// which would look like a lack of memory.
qint64 firstReservation(quint32 expected, qint64 compressedLength)
{
    const qint64 bound = compressedLength > (LLONG_MAX - kSlack) / kMaxRatio
                             ? LLONG_MAX
                             : compressedLength * kMaxRatio + kSlack;
    return qMax<qint64>(1, qMin<qint64>(expected, bound));
}

} // namespace

// Returns -1 when there is no complete length field, so that it differs from an announced length
// of 0. The bytes 00 00 01 00 give 256.
qint64 CompressHelper::announced_length(const char *block, qint64 length)
{
    if (!block || length < kLengthField)
        return -1;
    return qFromBigEndian<quint32>(block);
}

bool CompressHelper::uncompress(QDataStream &dst, const char *block, qint64 length)
{
    // A bare length field has no stream behind it, so the 4-byte block that compress() writes for
    // empty data ends here with ZoNoData.
    if (!block || length <= kLengthField)
        return failUncompress();
    // The field only guides the first reservation; what gets written is the size the stream really
    // yields.
    const quint32 expected = qFromBigEndian<quint32>(block);
    qint64 capacity = firstReservation(expected, length - kLengthField);
    MallocBlock out(static_cast<char *>(std::malloc(static_cast<size_t>(capacity))));
    if (!out)
        return noMemory("[CompressHelper::uncompress]");

    Inflater inflater(block + kLengthField, length - kLengthField);
    if (!inflater.started())
        return noMemory("[CompressHelper::uncompress]");
    qint64 size = 0;
    for (;;) {
        if (size == capacity) {
            // The data turned out longer than the field said: grow as they arrive.
            const qint64 grown = capacity + qMax(capacity, kSlack);
            char *bigger = static_cast<char *>(std::realloc(out.get(), static_cast<size_t>(grown)));
            if (!bigger)
                return noMemory("[CompressHelper::uncompress]");
            // realloc() has already disposed of the old block, so the pointer is released first;
            // reset() alone would free it a second time. If realloc() fails, the old block still
            // belongs to `out` and is freed on return.
            out.release();
            out.reset(bigger);
            capacity = grown;
        }
        qint64 produced = 0;
        const Inflater::Result result = inflater.step(out.get() + size, capacity - size, produced);
        // Added before the result is looked at, because the step that reports the end may also
        // have produced bytes.
        size += produced;
        if (result == Inflater::End)
            break;
        if (result == Inflater::NoMemory)
            return noMemory("[CompressHelper::uncompress]");
        if (result == Inflater::Corrupt)
            return failUncompress();
    }
    if (size == 0)
        return failUncompress();
    return FSHelper::data2stream(dst, out.get(), size);
}

// Copies only real failures, so a success does not wipe out the code of an earlier one.
void CompressHelper::DeviceOutcome::apply() const
{
    if (err != ZoOk)
        CompressHelper::err = err;
    if (fsErr != ZoOk)
        FSHelper::err = fsErr;
}

bool CompressHelper::uncompress_to_device(QIODevice &dst, const char *block, qint64 length,
                                          const std::atomic<bool> *stop)
{
    const DeviceOutcome outcome = inflate_to_device(dst, block, length, stop);
    outcome.apply();
    return outcome.ok;
}

CompressHelper::DeviceOutcome CompressHelper::inflate_to_device(QIODevice &dst, const char *block,
                                                                qint64 length,
                                                                const std::atomic<bool> *stop,
                                                                FileGrowth *growth)
{
    DeviceOutcome outcome;
    if (!block || length <= kLengthField)
        return failedOutcome(failUncompressCode());
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kDeviceBuffer]);
    InflateDevice payload(block, length);
    if (!buffer || payload.problem() == InflateDevice::NoMemory)
        return failedOutcome(noMemoryCode("[CompressHelper::uncompress]"));
    payload.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    qint64 total = 0;
    qint64 n = 0;
    while ((n = payload.read(buffer.get(), kDeviceBuffer)) > 0) {
        // A stop discards the piece just read and returns with no error code filled in, so the
        // caller has to recognise it by its own flag. Relaxed order is enough because the flag
        // guards no other data.
        if (stop && stop->load(std::memory_order_relaxed))
            return outcome;
        if (dst.write(buffer.get(), n) != n)
            return shortWrite(dst);
        total += n;
        // Receives the running total, not the size of the last piece, and only after the write has
        // succeeded.
        if (growth)
            growth->grewTo(total);
    }
    // The loop ends in the same way at the end of the data and on an error, so the cause is looked
    // up here. Lack of memory is tested first to keep its own code.
    if (payload.problem() == InflateDevice::NoMemory)
        return failedOutcome(noMemoryCode("[CompressHelper::uncompress]"));
    if (payload.failed() || total == 0)
        return failedOutcome(failUncompressCode());
    // A buffered file keeps the last writes in memory; their failure shows here.
    QFileDevice *file = qobject_cast<QFileDevice *>(&dst);
    if (file && !file->flush())
        return shortWrite(dst);
    outcome.ok = true;
    return outcome;
}

bool CompressHelper::uncompress(QDataStream &dst, QDataStream &src, qint64 length)
{
    // stream2data allocates the block itself, after making sure that a file or
    // buffer holds that many bytes, so a hostile length costs no memory.
    char *block = nullptr;
    if (!FSHelper::stream2data(block, src, length))
        return false;
    // The block now belongs to this function, and the owner frees it on return, whether or not
    // uncompressing succeeds.
    std::unique_ptr<char[]> owner(block);
    return uncompress(dst, block, length);
}

bool CompressHelper::uncompress(QDataStream &dst, const QString &srcPath)
{
    char *block = nullptr;
    qint64 size = 0;
    if (!FSHelper::file2data(block, srcPath, size))
        return false;
    std::unique_ptr<char[]> owner(block);
    return uncompress(dst, block, size);
}

bool CompressHelper::uncompress(const QString &dstPath, const QString &srcPath)
{
    // Unbuffered: the data go out in large raw writes, whose failure is then
    // seen by the write itself instead of being lost in a final flush.
    QFile file(dstPath);
    // Opening truncates the destination before the source is read. The two paths must therefore
    // not name the same file, and a later failure leaves an empty or partial file behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        logWarning() << "[CompressHelper::uncompress] Failed to open the file" << dstPath;
        err = ZoOpenFailed;
        return false;
    }
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    return uncompress(stream, srcPath);
}

bool CompressHelper::compress(QDataStream &dst, const char *data, qint64 length)
{
    // The length field holds 32 bits; larger data could not be read back as
    // what they are.
    if (length < 0 || length > qint64(0xFFFFFFFFu) || (!data && length > 0))
        return noBlock();
    // No data gives the four zero bytes alone, without a zlib stream.
    if (length == 0) {
        const char empty[kLengthField] = {0, 0, 0, 0};
        return FSHelper::data2stream(dst, empty, kLengthField);
    }

    // compressBound() is the worst case for a stream with default settings, so the block needs no
    // growing.
    const qint64 bound =
        kLengthField + static_cast<qint64>(compressBound(static_cast<uLong>(length)));
    MallocBlock block(static_cast<char *>(std::malloc(static_cast<size_t>(bound))));
    if (!block)
        return noMemory("[CompressHelper::compress]");
    qToBigEndian<quint32>(static_cast<quint32>(length), block.get());

    // The same stream as zlib's compress2() gives, and therefore qCompress.
    z_stream stream = {};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return noBlock();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    // The input fits in one piece because the length was limited to 32 bits above. The output
    // bound can exceed that, so only avail_out is refilled in pieces.
    stream.avail_in = static_cast<uInt>(length);
    qint64 outLeft = bound - kLengthField;
    stream.next_out = reinterpret_cast<Bytef *>(block.get() + kLengthField);
    int rc = Z_OK;
    // Z_OK under Z_FINISH means that the output piece is full and the stream not yet complete. For
    // the largest input the bound passes 4 GiB, which makes four pieces of 1 GiB and a small rest;
    // next_out moves on by itself, so they join up. With no space left deflate() would return
    // Z_BUF_ERROR, which ends the loop and fails below.
    while (rc == Z_OK) {
        if (stream.avail_out == 0) {
            const qint64 piece = qMin(outLeft, kZlibPiece);
            stream.avail_out = static_cast<uInt>(piece);
            outLeft -= piece;
        }
        rc = deflate(&stream, Z_FINISH);
    }
    // total_out counts the zlib stream alone, so the length field is added.
    const qint64 size = kLengthField + static_cast<qint64>(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return noBlock();
    return FSHelper::data2stream(dst, block.get(), size);
}

bool CompressHelper::compress(QDataStream &dst, QDataStream &src, qint64 length)
{
    char *data = nullptr;
    if (!FSHelper::stream2data(data, src, length))
        return false;
    std::unique_ptr<char[]> owner(data);
    return compress(dst, data, length);
}

bool CompressHelper::compress(QDataStream &dst, const QString &srcPath)
{
    char *data = nullptr;
    qint64 size = 0;
    if (!FSHelper::file2data(data, srcPath, size))
        return false;
    std::unique_ptr<char[]> owner(data);
    return compress(dst, data, size);
}

bool CompressHelper::compress(const QString &dstPath, const QString &srcPath)
{
    QFile file(dstPath);
    // As when uncompressing, the destination is emptied before the source is read, so the paths
    // must differ.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        logWarning() << "[CompressHelper::compress] Failed to open the file" << dstPath;
        err = ZoOpenFailed;
        return false;
    }
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    return compress(stream, srcPath);
}
