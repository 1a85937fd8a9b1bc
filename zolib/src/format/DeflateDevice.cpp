// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Streaming deflate into a compressed block, counting and summing what reaches the sink.
#include "DeflateDevice.h"

#include "FileCheckSumHelper.h"
#include "LogMessage.h"

#include <QFile>
#include <QtEndian>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace {

constexpr qint64 kBuffer = 256 * 1024;
constexpr qint64 kLengthField = 4;
// zlib counts in uInt; larger writes are handed over in pieces of this size.
constexpr qint64 kZlibPiece = qint64(1) << 30;

// With a worker thread, the data wait in a few blocks of this size: enough
// for the writer and the compressor never to wait on each other for long,
// little enough to keep memory bounded.
constexpr qint64 kBlock = 512 * 1024;
constexpr int kBlocks = 4;

} // namespace

struct DeflateDevice::Private
{
    QIODevice *sink = nullptr;
    QString sinkName;
    quint32 expected = 0;
    int level = Z_DEFAULT_COMPRESSION;
    z_stream stream = {};
    bool zlibReady = false;
    bool finished = false;
    quint64 consumed = 0;
    std::atomic<quint64> emitted{0};
    quint64 sum = 0;
    std::unique_ptr<char[]> buffer;
    qint64 filled = 0;
    Problem problem = Problem::None;
    QString sinkError;

    // The worker thread and the blocks it is handed; all below `lock` is
    // guarded by it. The zlib stream, the buffer and the sink belong to the
    // worker while it runs.
    bool threaded = false;
    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<char *> freeBlocks;
    std::deque<std::pair<char *, qint64>> queue;
    bool ending = false;
    bool cancelled = false;
    std::atomic<bool> workerFailed{false};
    char *filling = nullptr;
    qint64 fillingSize = 0;

    // The buffer goes to the sink only when full (or at the end), so that the
    // sink sees a few large writes instead of zlib's many small outputs.
    bool emitBuffer()
    {
        if (sink->write(buffer.get(), filled) != filled) {
            problem = Problem::SinkRefused;
            sinkError = sink->errorString();
            return false;
        }
        sum += FileCheckSumHelper::sum_bytes(buffer.get(), filled);
        emitted += quint64(filled);
        filled = 0;
        return true;
    }

    bool deflateStep(int flush, int &result)
    {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.get() + filled);
        stream.avail_out = static_cast<uInt>(kBuffer - filled);
        result = deflate(&stream, flush);
        filled = kBuffer - stream.avail_out;
        if (result == Z_STREAM_ERROR || (flush == Z_FINISH && result == Z_BUF_ERROR)) {
            problem = Problem::Compressor;
            return false;
        }
        if (filled == kBuffer || result == Z_STREAM_END)
            return emitBuffer();
        return true;
    }

    bool compress(const char *data, qint64 length)
    {
        while (length > 0) {
            const qint64 piece = qMin(length, kZlibPiece);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            stream.avail_in = static_cast<uInt>(piece);
            data += piece;
            length -= piece;
            int result = Z_OK;
            while (stream.avail_in > 0)
                if (!deflateStep(Z_NO_FLUSH, result))
                    return false;
        }
        return true;
    }

    bool end(bool anyData)
    {
        // No data: the bare length field, as qCompress gives for nothing.
        if (!anyData)
            return emitBuffer();
        int result = Z_OK;
        while (result != Z_STREAM_END)
            if (!deflateStep(Z_FINISH, result))
                return false;
        return true;
    }

    void work()
    {
        bool ok = true;
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [this] { return !queue.empty() || ending || cancelled; });
            if (cancelled || (queue.empty() && ending))
                break;
            const std::pair<char *, qint64> block = queue.front();
            queue.pop_front();
            guard.unlock();
            if (ok && !compress(block.first, block.second)) {
                ok = false;
                workerFailed = true;
            }
            guard.lock();
            freeBlocks.push_back(block.first);
            changed.notify_all();
        }
        if (ok && !cancelled && !end(consumed > 0))
            workerFailed = true;
    }

    // Hands the block being filled to the worker and takes a free one; false
    // when the worker has failed.
    bool submit()
    {
        std::unique_lock<std::mutex> guard(lock);
        queue.emplace_back(filling, fillingSize);
        filling = nullptr;
        fillingSize = 0;
        changed.notify_all();
        changed.wait(guard, [this] { return !freeBlocks.empty() || workerFailed; });
        if (workerFailed)
            return false;
        filling = freeBlocks.back();
        freeBlocks.pop_back();
        return true;
    }

    // Lets the worker end, after it has compressed what it holds unless
    // `cancel`, and waits for it.
    void stopWorker(bool cancel)
    {
        if (!worker.joinable())
            return;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (filling && fillingSize > 0 && !cancel) {
                queue.emplace_back(filling, fillingSize);
                filling = nullptr;
                fillingSize = 0;
            }
            ending = true;
            cancelled = cancel;
        }
        changed.notify_all();
        worker.join();
    }
};

DeflateDevice::DeflateDevice(QIODevice *sink, quint32 expectedLength, QObject *parent)
    : BlockDeflater("[DeflateDevice]", parent), d(new Private)
{
    d->sink = sink;
    d->expected = expectedLength;
}

DeflateDevice::~DeflateDevice()
{
    close();
    d->stopWorker(true);
    if (d->zlibReady)
        deflateEnd(&d->stream);
}

void DeflateDevice::setWorkerThread(bool on)
{
    if (!isOpen() && !d->finished)
        d->threaded = on;
}

void DeflateDevice::setLevel(int level)
{
    if (!isOpen() && !d->finished)
        d->level = level;
}

bool DeflateDevice::open(OpenMode mode)
{
    if (isOpen() || d->finished || (mode & ~Unbuffered) != WriteOnly || !d->sink ||
        !d->sink->isWritable()) {
        setErrorString(QStringLiteral("A compressed block is written only, into an open device"));
        return false;
    }
    d->buffer.reset(new (std::nothrow) char[kBuffer]);
    bool ready = d->buffer != nullptr;
    if (ready && d->threaded) {
        for (int i = 0; i < kBlocks && ready; ++i) {
            d->storage.emplace_back(new (std::nothrow) char[kBlock]);
            ready = d->storage.back() != nullptr;
            d->freeBlocks.push_back(d->storage.back().get());
        }
    }
    if (!ready || deflateInit(&d->stream, d->level) != Z_OK) {
        logWarning() << "[DeflateDevice::open] Not enough memory!";
        setErrorString(QStringLiteral("Not enough memory"));
        return false;
    }
    d->zlibReady = true;
    const QFile *file = qobject_cast<const QFile *>(d->sink);
    d->sinkName = file ? file->fileName() : QString();
    qToBigEndian<quint32>(d->expected, d->buffer.get());
    d->filled = kLengthField;
    if (d->threaded) {
        d->filling = d->freeBlocks.back();
        d->freeBlocks.pop_back();
        try {
            d->worker = std::thread([this] { d->work(); });
        } catch (const std::system_error &) {
            // No thread to be had: the data are compressed as they come.
            d->freeBlocks.push_back(d->filling);
            d->filling = nullptr;
            d->threaded = false;
        }
    }
    return QIODevice::open(WriteOnly | Unbuffered);
}

void DeflateDevice::close()
{
    if (!isOpen())
        return;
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

bool DeflateDevice::report()
{
    return reportProblem(d->problem, d->sinkName, d->sinkError);
}

qint64 DeflateDevice::writeData(const char *data, qint64 length)
{
    if (failed() || d->finished || !d->zlibReady ||
        beyondAnnounced(d->consumed, length, d->expected))
        return -1;
    if (!d->threaded) {
        d->consumed += quint64(length);
        if (!d->compress(data, length)) {
            report();
            return -1;
        }
        return length;
    }
    if (d->workerFailed) {
        d->stopWorker(true);
        report();
        return -1;
    }
    d->consumed += quint64(length);
    for (qint64 left = length; left > 0;) {
        const qint64 n = qMin(left, kBlock - d->fillingSize);
        std::memcpy(d->filling + d->fillingSize, data, size_t(n));
        d->fillingSize += n;
        data += n;
        left -= n;
        if (d->fillingSize == kBlock && !d->submit()) {
            d->stopWorker(true);
            report();
            return -1;
        }
    }
    return length;
}

void DeflateDevice::cancel()
{
    d->stopWorker(true);
    if (d->workerFailed)
        report();
    fail(errorString());
}

bool DeflateDevice::finish()
{
    if (d->finished || !d->zlibReady) {
        d->stopWorker(true);
        return d->finished && !failed();
    }
    d->finished = true;
    if (d->threaded) {
        d->stopWorker(failed());
        if (d->workerFailed && !failed())
            report();
    } else if (!failed() && !d->end(d->consumed > 0)) {
        report();
    }
    deflateEnd(&d->stream);
    d->zlibReady = false;
    return checkEnd(d->sink, d->consumed, d->expected);
}
