// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Deflating a compressed block in pieces on several threads, written out in order.
#include "ParallelDeflater.h"

#include "FileCheckSumHelper.h"
#include "LogMessage.h"

#include <QFile>
#include <QtEndian>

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

// Deflate reaches back at most this far: all a piece needs of the data before it.
constexpr qint64 kWindow = 32 * 1024;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr qint64 kLengthField = 4;
constexpr qint64 kZlibHeader = 2;
// Two pieces a thread: one being deflated, one waiting, so that no thread idles while the
// writer fills the next.
constexpr int kPiecesPerJob = 2;
// A sync flush adds an empty stored block to what deflateBound() allows for a piece.
constexpr qint64 kFlushRoom = 64;

/// One piece of the data and what deflate made of it. A worker owns it from the moment it is
/// queued until it is done; the writer owns it otherwise.
struct Piece
{
    /// The dictionary (the kWindow bytes before the piece, none for the first), then the data.
    std::unique_ptr<char[]> input;
    qint64 length = 0;
    bool primed = false;
    bool last = false;
    std::unique_ptr<char[]> output;
    qint64 produced = 0;
    uLong adler = 0;
    quint64 sum = 0;
    bool failed = false;
    /// Guarded by the lock of Private.
    bool done = false;

    char *data() { return input.get() + kWindow; }
};

/// zlib's own level hint in the header (RFC 1950's FLEVEL), so that data within one piece
/// give the very bytes of compress2().
QByteArray zlibHeader(int level)
{
    const int hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    // 0x78: deflate with a 32 KiB window; the check bits make the pair a multiple of 31.
    unsigned header = 0x7800u | unsigned(hint << 6);
    header += 31 - header % 31;
    char bytes[kZlibHeader];
    qToBigEndian<quint16>(quint16(header), bytes);
    return QByteArray(bytes, kZlibHeader);
}

qint64 outputRoom()
{
    return qint64(deflateBound(nullptr, uLong(ParallelDeflater::pieceSize))) + kFlushRoom;
}

/// Deflates one piece with a stream of the worker's (raw deflate, the right level).
void deflatePiece(z_stream &stream, Piece &piece)
{
    const qint64 room = outputRoom();
    bool ok = deflateReset(&stream) == Z_OK;
    if (ok && piece.primed)
        ok = deflateSetDictionary(&stream, reinterpret_cast<const Bytef *>(piece.input.get()),
                                  uInt(kWindow)) == Z_OK;
    if (ok) {
        stream.next_in = reinterpret_cast<Bytef *>(piece.data());
        stream.avail_in = uInt(piece.length);
        stream.next_out = reinterpret_cast<Bytef *>(piece.output.get());
        stream.avail_out = uInt(room);
        const int result = deflate(&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
        // Room left over is the sign that the flush was written whole.
        ok = piece.last ? result == Z_STREAM_END
                        : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    }
    piece.produced = ok ? room - qint64(stream.avail_out) : 0;
    piece.adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(piece.data()),
                          uInt(piece.length));
    piece.sum = FileCheckSumHelper::sum_bytes(piece.output.get(), piece.produced);
    piece.failed = !ok;
}

} // namespace

struct ParallelDeflater::Private
{
    QIODevice *sink = nullptr;
    QString sinkName;
    quint32 expected = 0;
    int jobs = 1;
    int level = defaultLevel;
    bool opened = false;
    bool finished = false;
    Problem problem = Problem::None;
    QString sinkError;

    // Piece number k lives in pieces[k % pieces.size()]: the writer reuses a slot only
    // after the piece before in it went out, and pieces go out in order.
    std::vector<Piece> pieces;
    std::vector<z_stream> streams;
    int streamsReady = 0;
    quint64 started = 0;
    quint64 submitted = 0;
    quint64 written = 0;
    Piece *filling = nullptr;
    quint64 consumed = 0;
    QByteArray head;
    uLong adler = adler32(0, nullptr, 0);
    quint64 emitted = 0;
    quint64 sum = 0;

    // The threads and the pieces queued for them; guarded by `lock`.
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable pieceDone;
    std::deque<Piece *> queue;
    bool stopping = false;

    Piece &slot(quint64 k) { return pieces[size_t(k % pieces.size())]; }

    bool allocate()
    {
        pieces.resize(size_t(jobs) * kPiecesPerJob);
        for (Piece &piece : pieces) {
            piece.input.reset(new (std::nothrow) char[size_t(kWindow + pieceSize)]);
            piece.output.reset(new (std::nothrow) char[size_t(outputRoom())]);
            if (!piece.input || !piece.output)
                return false;
        }
        streams.resize(size_t(jobs));
        for (z_stream &stream : streams) {
            stream = z_stream();
            if (deflateInit2(&stream, level, Z_DEFLATED, -kWindowBits, kMemLevel,
                             Z_DEFAULT_STRATEGY) != Z_OK)
                return false;
            ++streamsReady;
        }
        return true;
    }

    void startWorkers()
    {
        for (int i = 0; i < jobs; ++i) {
            try {
                workers.emplace_back([this, i] { work(streams[size_t(i)]); });
            } catch (const std::system_error &) {
                // Fewer threads deflate at the same pace each; with none, the caller does.
                break;
            }
        }
    }

    void work(z_stream &stream)
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            Piece *piece = queue.front();
            queue.pop_front();
            guard.unlock();
            deflatePiece(stream, *piece);
            guard.lock();
            piece->done = true;
            pieceDone.notify_all();
        }
    }

    // Drops what is queued and waits for the threads to end the piece each is on.
    void stopWorkers()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        for (std::thread &worker : workers)
            worker.join();
        workers.clear();
    }

    bool writeOut(const char *bytes, qint64 length)
    {
        if (sink->write(bytes, length) != length) {
            problem = Problem::SinkRefused;
            sinkError = sink->errorString();
            return false;
        }
        sum += FileCheckSumHelper::sum_bytes(bytes, length);
        emitted += quint64(length);
        return true;
    }

    // Writes the finished pieces before number `end`, in order; waits for them when `wait`,
    // else stops at the first one still being deflated.
    bool writePieces(quint64 end, bool wait)
    {
        while (written < end) {
            Piece &piece = slot(written);
            {
                std::unique_lock<std::mutex> guard(lock);
                if (wait)
                    pieceDone.wait(guard, [&piece] { return piece.done; });
                else if (!piece.done)
                    return true;
            }
            if (piece.failed) {
                problem = Problem::Compressor;
                return false;
            }
            if (!head.isEmpty() && !writeOut(head.constData(), head.size()))
                return false;
            head.clear();
            if (!writeOut(piece.output.get(), piece.produced))
                return false;
            adler = adler32_combine(adler, piece.adler, z_off_t(piece.length));
            ++written;
        }
        return true;
    }

    // Takes the next slot for filling, once the piece that held it has gone out, with the
    // end of the piece before as its dictionary.
    bool startPiece()
    {
        const quint64 k = started;
        if (k >= pieces.size() && !writePieces(k - pieces.size() + 1, true))
            return false;
        Piece &piece = slot(k);
        piece.length = 0;
        piece.last = false;
        piece.done = false;
        piece.primed = k > 0;
        if (piece.primed) {
            // The piece before is full: only a full piece is ever followed by another.
            std::memcpy(piece.input.get(), slot(k - 1).data() + pieceSize - kWindow,
                        size_t(kWindow));
        }
        filling = &piece;
        ++started;
        return true;
    }

    bool submit(bool last)
    {
        Piece *piece = filling;
        filling = nullptr;
        piece->last = last;
        if (workers.empty()) {
            deflatePiece(streams.front(), *piece);
            piece->done = true;
        } else {
            {
                const std::lock_guard<std::mutex> guard(lock);
                queue.push_back(piece);
            }
            wake.notify_one();
        }
        ++submitted;
        return writePieces(submitted, false);
    }

    bool end()
    {
        if (!submit(true) || !writePieces(submitted, true))
            return false;
        char trailer[4];
        qToBigEndian<quint32>(quint32(adler), trailer);
        return writeOut(trailer, sizeof trailer);
    }
};

ParallelDeflater::ParallelDeflater(QIODevice *sink, quint32 expectedLength, int jobs, int level,
                                   QObject *parent)
    : BlockDeflater("[ParallelDeflater]", parent), d(new Private)
{
    d->sink = sink;
    d->expected = expectedLength;
    d->jobs = jobs;
    d->level = level;
}

ParallelDeflater::~ParallelDeflater()
{
    close();
    d->stopWorkers();
    for (int i = 0; i < d->streamsReady; ++i)
        deflateEnd(&d->streams[size_t(i)]);
}

bool ParallelDeflater::open(OpenMode mode)
{
    if (isOpen() || d->opened || (mode & ~Unbuffered) != WriteOnly || !d->sink ||
        !d->sink->isWritable()) {
        setErrorString(QStringLiteral("A compressed block is written only, into an open device"));
        return false;
    }
    if (d->jobs < 1 || d->jobs > maxJobs || d->level < 1 || d->level > 9) {
        setErrorString(
            QStringLiteral("Threads from 1 to %1 and a level from 1 to 9 are needed").arg(maxJobs));
        return false;
    }
    if (!d->allocate()) {
        logWarning() << "[ParallelDeflater::open] Not enough memory!";
        setErrorString(QStringLiteral("Not enough memory"));
        return false;
    }
    d->opened = true;
    const QFile *file = qobject_cast<const QFile *>(d->sink);
    d->sinkName = file ? file->fileName() : QString();
    char lengthField[kLengthField];
    qToBigEndian<quint32>(d->expected, lengthField);
    d->head = QByteArray(lengthField, kLengthField) + zlibHeader(d->level);
    d->startWorkers();
    d->startPiece();
    return QIODevice::open(WriteOnly | Unbuffered);
}

void ParallelDeflater::close()
{
    if (!isOpen())
        return;
    if (!d->finished)
        finish();
    QIODevice::close();
}

quint64 ParallelDeflater::compressedSize() const
{
    return d->emitted;
}

quint64 ParallelDeflater::checkSum() const
{
    return d->sum;
}

bool ParallelDeflater::report()
{
    return reportProblem(d->problem, d->sinkName, d->sinkError);
}

qint64 ParallelDeflater::writeData(const char *data, qint64 length)
{
    if (failed() || d->finished || !d->opened || beyondAnnounced(d->consumed, length, d->expected))
        return -1;
    d->consumed += quint64(length);
    for (qint64 left = length; left > 0;) {
        // A full piece is handed over only when more data come: the last one ends the stream.
        if (d->filling->length == pieceSize && (!d->submit(false) || !d->startPiece())) {
            d->stopWorkers();
            report();
            return -1;
        }
        const qint64 n = qMin(left, pieceSize - d->filling->length);
        std::memcpy(d->filling->data() + d->filling->length, data, size_t(n));
        d->filling->length += n;
        data += n;
        left -= n;
    }
    return length;
}

void ParallelDeflater::cancel()
{
    d->stopWorkers();
    if (d->problem != Problem::None)
        report();
    fail(errorString());
}

bool ParallelDeflater::finish()
{
    if (d->finished || !d->opened) {
        d->stopWorkers();
        return d->finished && !failed();
    }
    d->finished = true;
    if (!failed() && !d->end())
        report();
    d->stopWorkers();
    return checkEnd(d->sink, d->consumed, d->expected);
}
