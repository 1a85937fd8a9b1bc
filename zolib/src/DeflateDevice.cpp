// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Streaming deflate into a compressed block, counting and summing what reaches the sink.
#include "DeflateDevice.h"

#include "FileCheckSumHelper.h"
#include "LogMessage.h"

#include <QFile>
#include <QtEndian>

#include <new>

#include <zlib.h>

namespace {

// Compresses the data written to it into one block, a 4-byte length and then a zlib stream, and
// passes it to a sink device. open() puts the length field into the buffer, writeData() feeds
// zlib, deflateStep() collects the output behind what is already there, and emitBuffer() writes it
// out and updates size and checksum. finish() ends the stream and compares the bytes received with
// the length announced at construction. A failure is remembered, so later writes are refused, and
// a finished device cannot be opened again.
constexpr qint64 kBuffer = 256 * 1024;
constexpr qint64 kLengthField = 4;
// zlib counts in uInt; larger writes are handed over in pieces of this size.
constexpr qint64 kZlibPiece = qint64(1) << 30;

} // namespace

// `consumed` counts uncompressed bytes accepted from the caller, while `emitted` and `sum` cover
// what the sink has taken, length field included. `filled` is the number of bytes waiting in the
// buffer.
struct DeflateDevice::Private
{
    QIODevice *sink = nullptr;
    quint32 expected = 0;
    // Zeroed because deflateInit() reads the allocator fields, where null selects zlib's default
    // allocator.
    z_stream stream = {};
    bool zlibReady = false;
    bool failed = false;
    bool finished = false;
    quint64 consumed = 0;
    quint64 emitted = 0;
    quint64 sum = 0;
    std::unique_ptr<char[]> buffer;
    qint64 filled = 0;
};

DeflateDevice::DeflateDevice(QIODevice *sink, quint32 expectedLength, QObject *parent)
    : QIODevice(parent), d(new Private)
{
    d->sink = sink;
    d->expected = expectedLength;
}

DeflateDevice::~DeflateDevice()
{
    close();
    // Applies only if finish() has not already released the zlib state.
    if (d->zlibReady)
        deflateEnd(&d->stream);
}

bool DeflateDevice::open(OpenMode mode)
{
    // Unbuffered is masked out, so WriteOnly passes with or without it, while ReadWrite or Append
    // is refused.
    if (isOpen() || d->finished || (mode & ~Unbuffered) != WriteOnly || !d->sink ||
        !d->sink->isWritable()) {
        setErrorString(QStringLiteral("A compressed block is written only, into an open device"));
        return false;
    }
    d->buffer.reset(new (std::nothrow) char[kBuffer]);
    if (!d->buffer || deflateInit(&d->stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        logWarning() << "[DeflateDevice::open] Not enough memory!";
        setErrorString(QStringLiteral("Not enough memory"));
        return false;
    }
    d->zlibReady = true;
    qToBigEndian<quint32>(d->expected, d->buffer.get());
    // zlib's output starts behind the length field, which thus leaves with the first emitted
    // buffer and is counted and summed like the rest.
    d->filled = kLengthField;
    return QIODevice::open(WriteOnly | Unbuffered);
}

void DeflateDevice::close()
{
    if (!isOpen())
        return;
    // The result of finish() is dropped here, so a caller who needs to know whether the block is
    // complete must call finish() before closing.
    if (!d->finished)
        finish();
    QIODevice::close();
}

quint64 DeflateDevice::compressedSize() const
{
    return d->emitted;
}

quint64 DeflateDevice::checkSum() const
{
    return d->sum;
}

qint64 DeflateDevice::readData(char *, qint64)
{
    return -1;
}

bool DeflateDevice::fail(const QString &why)
{
    d->failed = true;
    setErrorString(why);
    return false;
}

// The buffer goes to the sink only when full (or at the end), so that the sink
// sees a few large writes instead of zlib's many small outputs.
bool DeflateDevice::emitBuffer()
{
    if (d->sink->write(d->buffer.get(), d->filled) != d->filled) {
        const QFile *file = qobject_cast<const QFile *>(d->sink);
        logWarning() << "[DeflateDevice] Failed to write data to the file"
                     << (file ? file->fileName() : QString());
        return fail(d->sink->errorString());
    }
    // Size and checksum change only after a complete write, so a refused buffer is not counted.
    d->emitted += quint64(d->filled);
    d->sum += FileCheckSumHelper::sum_bytes(d->buffer.get(), d->filled);
    d->filled = 0;
    return true;
}

bool DeflateDevice::deflateStep(int flush, int &result)
{
    // There is room for output on every call, because a full buffer is emitted before the previous
    // step returns. Z_BUF_ERROR under Z_FINISH thus means that zlib made no progress, not that
    // space ran out.
    d->stream.next_out = reinterpret_cast<Bytef *>(d->buffer.get() + d->filled);
    d->stream.avail_out = static_cast<uInt>(kBuffer - d->filled);
    result = deflate(&d->stream, flush);
    d->filled = kBuffer - d->stream.avail_out;
    if (result == Z_STREAM_ERROR || (flush == Z_FINISH && result == Z_BUF_ERROR)) {
        logWarning() << "[DeflateDevice] Failed to compress the data!";
        return fail(QStringLiteral("The compressor failed"));
    }
    if (d->filled == kBuffer || result == Z_STREAM_END)
        return emitBuffer();
    return true;
}

// With 10 bytes announced and 7 consumed, a write of 3 is taken and a write of 4 fails the device.
// As consumed cannot pass expected, the subtraction does not wrap around.
qint64 DeflateDevice::writeData(const char *data, qint64 length)
{
    if (d->failed || d->finished || !d->zlibReady)
        return -1;
    // Too much data is refused at once rather than compressed for nothing.
    if (quint64(length) > d->expected - d->consumed) {
        logWarning() << "[DeflateDevice] More data than the announced length:"
                     << d->consumed + quint64(length) << d->expected;
        fail(QStringLiteral("More data than the announced length"));
        return -1;
    }
    d->consumed += quint64(length);
    qint64 left = length;
    while (left > 0) {
        const qint64 piece = qMin(left, kZlibPiece);
        d->stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        d->stream.avail_in = static_cast<uInt>(piece);
        data += piece;
        left -= piece;
        int result = Z_OK;
        // One step may stop at a full buffer with input left over, so it repeats until zlib has
        // taken the whole piece.
        while (d->stream.avail_in > 0)
            if (!deflateStep(Z_NO_FLUSH, result))
                return -1;
    }
    return length;
}

bool DeflateDevice::finish()
{
    if (d->finished || !d->zlibReady)
        return d->finished && !d->failed;
    // Set before the work, so that a second call returns the first one's result instead of ending
    // the stream again.
    d->finished = true;
    if (!d->failed) {
        if (d->consumed > 0) {
            int result = Z_OK;
            // A failed step ends the loop through its false result, and a failure on the very last
            // write shows in d->failed.
            while (result != Z_STREAM_END && deflateStep(Z_FINISH, result)) {
            }
        } else {
            // No data: the bare length field, as qCompress gives for nothing.
            emitBuffer();
        }
    }
    deflateEnd(&d->stream);
    d->zlibReady = false;

    // If 10 bytes were announced and 7 written, the stream itself is complete but its length field
    // is wrong, so the block counts as failed.
    if (!d->failed && d->consumed != d->expected) {
        logWarning() << "[DeflateDevice] The data do not match the announced length:" << d->consumed
                     << d->expected;
        fail(QStringLiteral("The data do not match the announced length"));
    }
    // A file sink may still hold the end of the block in its buffer.
    QFileDevice *file = qobject_cast<QFileDevice *>(d->sink);
    if (!d->failed && file && !file->flush()) {
        logWarning() << "[DeflateDevice] Failed to write data to the file" << file->fileName();
        fail(file->errorString());
    }
    return !d->failed;
}
