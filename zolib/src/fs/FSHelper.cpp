// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Byte transfers between streams, files and memory, and the folder chores built on files.
#include "FSHelper.h"

#include "DirWalker.h"
#include "GrowingFile.h"
#include "LogMessage.h"
#include "StreamFormat.h"
#include "ZoError.h"
#include "platform/SysCalls.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

int FSHelper::err = ZoOk;

namespace {

// QDataStream's raw calls count in int; larger blocks move in pieces of this size.
constexpr qint64 kRawPiece = qint64(1) << 30;

constexpr int kChunk = 4096;
// A multiple of kChunk, so that a source ending inside a piece leaves the same
// complete chunks written as one long copy would.
constexpr qint64 kGrowingPiece = 1024 * 1024;

// stream2file reads a file or a buffer in steps of this size: the same bytes
// as 4096-byte chunks, in a sixteenth of the calls.
constexpr int kFileStep = 64 * 1024;

// From this length on, the bytes of a file source go to the destination file
// inside the kernel, without a pass through our memory.
constexpr qint64 kKernelCopyMin = 256 * 1024;

constexpr quint32 kNoTime = 0xFFFFFFFFu;

// The messages name the file behind a stream: its file name, or the object
// name under which openForWriting() keeps the path of a file opened on a descriptor.
QString fileNameOf(const QDataStream &stream)
{
    const QFile *file = qobject_cast<const QFile *>(stream.device());
    if (!file)
        return QString();
    const QString name = file->fileName();
    return name.isEmpty() ? file->objectName() : name;
}

bool isRegularFileAt(const QByteArray &path, bool *exists, nlink_t *links)
{
    struct stat st;
    *exists = SysCalls::get().lstat(path.constData(), &st) == 0;
    *links = *exists ? st.st_nlink : 0;
    return *exists && S_ISREG(st.st_mode);
}

// Creates or truncates the file for writing, the way QFile does (mode 0666
// less the umask), but never through a symbolic link, never through a file
// that has other names, and never on anything but a regular file: a link, a
// folder or a pipe at the path stays untouched.
// An existing read-only file of ours is made writable (0600) first. Returns
// the descriptor, or -1.
int openFileForWriting(const QByteArray &native)
{
    // Most files are new. An exclusive create needs no look first, and what it
    // opens can only be the regular file it has just made: a link or anything
    // else at the path makes it fail with EEXIST.
    int fd = SysCalls::get().open(native.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
        return fd;

    bool exists = false;
    nlink_t links = 0;
    if (!isRegularFileAt(native, &exists, &links) && exists)
        return -1;
    // Another name shares the file: writing through it would change that
    // name too. The path gets a file of its own; the other keeps the old one.
    if (links > 1) {
        if (SysCalls::get().unlink(native.constData()) != 0)
            return -1;
        return SysCalls::get().open(native.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (exists)
        SysCalls::get().fchmodat(AT_FDCWD, native.constData(), S_IRUSR | S_IWUSR,
                                 AT_SYMLINK_NOFOLLOW);
    // O_NONBLOCK keeps a pipe swapped in after the check from blocking the open.
    fd = SysCalls::get().open(native.constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                              0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (SysCalls::get().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SysCalls::get().close(fd);
        return -1;
    }
    // Flags that cannot be read are not written back: -1 with O_NONBLOCK
    // cleared would turn on O_APPEND, O_DIRECT and O_NOATIME. A regular file
    // ignores O_NONBLOCK anyway.
    const int flags = SysCalls::get().fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        SysCalls::get().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int openFileForWriting(const QString &path)
{
    return openFileForWriting(QFile::encodeName(path));
}

// A QFile opened on a descriptor forgets its name, so the path is kept in the
// object name for the messages that name the file.
bool openForWriting(QFile &file, const QString &path)
{
    const int fd = openFileForWriting(path);
    if (fd < 0)
        return false;
    file.setObjectName(path);
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        SysCalls::get().close(fd);
        return false;
    }
    return true;
}

// QFile keeps up to 16 KiB of writes in memory; their failure shows only here.
bool flushed(QFile &file, const char *operation)
{
    if (file.flush())
        return true;
    logWarning() << operation << "Failed to write data to the file" << file.objectName();
    FSHelper::err = ZoShortWrite;
    return false;
}

bool refuseNegative(const char *operation, qint64 length, int code)
{
    if (length >= 0)
        return false;
    logWarning() << operation << "Refused a negative length:" << length;
    FSHelper::err = code;
    return true;
}

bool writeRaw(QDataStream &dst, const char *data, qint64 length)
{
    while (length > 0) {
        const int n = static_cast<int>(qMin(length, kRawPiece));
        if (dst.writeRawData(data, n) != n)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool readRaw(QDataStream &src, char *data, qint64 length)
{
    while (length > 0) {
        const int n = static_cast<int>(qMin(length, kRawPiece));
        if (src.readRawData(data, n) != n)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// A file or buffer that holds fewer bytes than asked can be refused before a
// hostile length makes us allocate for it.
bool holdsFewerThan(const QDataStream &src, qint64 length)
{
    const QIODevice *device = src.device();
    return device && !device->isSequential() && device->bytesAvailable() < length;
}

quint32 qdatetime2time_t(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return kNoTime;
    // The package keeps its times in UTC; the date and clock time are taken as
    // they stand, whatever time spec the value carries.
    const qint64 days = QDate(1970, 1, 1).daysTo(dateTime.date());
    const qint64 seconds = dateTime.time().msecsSinceStartOfDay() / 1000;
    if (days < 0 || (days == 0 && seconds < 0))
        return kNoTime;
    const qint64 total = days * 86400 + seconds;
    if (total > qint64(0xFFFFFFFE))
        return kNoTime;
    return static_cast<quint32>(total);
}

enum class Precision
{
    // What set_file_time has always set, for callers that count on it.
    WholeSeconds,
    // What the payload carries: an exported file gets its times to the millisecond.
    Milliseconds
};

long nanosecondsOf(const QDateTime &dateTime, Precision precision)
{
    if (precision == Precision::WholeSeconds)
        return 0;
    return long(dateTime.time().msecsSinceStartOfDay() % 1000) * 1000000L;
}

// Both times as set_file_time (whole seconds) or the export (milliseconds) sets them,
// or false when one cannot be set.
bool fileTimes(const QDateTime &lastModified, const QDateTime &lastRead, struct timespec times[2],
               Precision precision = Precision::WholeSeconds)
{
    const quint32 accessed = qdatetime2time_t(lastRead);
    const quint32 modified = qdatetime2time_t(lastModified);
    // A time that seconds since 1970 in 32 bits cannot hold is refused rather
    // than set as 2106.
    if (accessed == kNoTime || modified == kNoTime)
        return false;
    times[0].tv_sec = static_cast<time_t>(accessed);
    times[0].tv_nsec = nanosecondsOf(lastRead, precision);
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = nanosecondsOf(lastModified, precision);
    return true;
}

bool failTimes(const QString &filePath)
{
    logWarning() << "[FSHelper::set_file_time] Failed to set time for the file" << filePath;
    FSHelper::err = ZoTimeFailed;
    return false;
}

bool failRead(const QDataStream &src)
{
    logWarning() << "[FSHelper::streamncopy] Failed to read data from the file" << fileNameOf(src);
    FSHelper::err = ZoShortRead;
    return false;
}

bool failWrite(const QString &name)
{
    logWarning() << "[FSHelper::streamncopy] Failed to write data to the file" << name;
    FSHelper::err = ZoShortWrite;
    return false;
}

} // namespace

bool FSHelper::write_all(int fd, const char *data, qint64 length)
{
    return write_all(SysCalls::get(), fd, data, length);
}

bool FSHelper::write_all(const SysCalls::Table &sys, int fd, const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t n = sys.write(fd, data, static_cast<size_t>(qMin(length, kRawPiece)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

namespace {

// The file behind a stream whose bytes can be taken straight from its
// descriptor: a plain file read as raw bytes, with no writes of its own
// waiting in its buffer. Null otherwise.
QFile *kernelCopySource(const QDataStream &src)
{
    QFile *file = qobject_cast<QFile *>(src.device());
    if (!file || file->handle() < 0 || file->isSequential() || file->isTransactionStarted() ||
        (file->openMode() & (QIODevice::WriteOnly | QIODevice::Text)) != 0)
        return nullptr;
    return file;
}

// How many bytes the source file holds: a file still being written is first
// waited for until it holds `end` bytes or its writer has ended.
qint64 bytesHeld(const QFile &source, qint64 end)
{
    if (const auto *growing = dynamic_cast<const GrowingFile *>(&source))
        return growing->waitFor(end);
    return source.size();
}

// Moves what it can of `length` bytes from the source file to `fd` inside the
// kernel, and moves the file's position past them. Stops early, leaving the
// rest to the caller, when the source ends within the length (only its
// complete 4096-byte chunks are taken then) or the kernel refuses.
qint64 copyInKernel(int fd, QFile &source, qint64 length)
{
    const qint64 start = source.pos();
    const qint64 available = qMax<qint64>(0, bytesHeld(source, start + length) - start);
    qint64 left = available >= length ? length : available / kChunk * kChunk;
    off_t offset = static_cast<off_t>(start);
    while (left > 0) {
        const ssize_t n = SysCalls::get().sendfile(fd, source.handle(), &offset,
                                                   static_cast<size_t>(qMin(left, kRawPiece)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        left -= n;
    }
    const qint64 copied = qint64(offset) - start;
    if (copied > 0 && !source.seek(start + copied))
        return -1;
    return copied;
}

// Copies exactly `length` bytes from the source to the file open on `fd`:
// the bytes, the outcome and the messages of streamncopy into that file, but
// in large steps. A source that ends early leaves the complete 4096-byte
// chunks before the shortfall written, as the chunked copy does.
bool copyIntoFile(int fd, const QString &filePath, QDataStream &src, qint64 length)
{
    qint64 remaining = length;
    if (length >= kKernelCopyMin) {
        if (QFile *file = kernelCopySource(src)) {
            // A file still being written goes over piece by piece, each as soon as
            // its writer has got that far.
            const qint64 piece = dynamic_cast<GrowingFile *>(file) ? kGrowingPiece : length;
            while (remaining > 0) {
                const qint64 wanted = qMin(remaining, piece);
                const qint64 copied = copyInKernel(fd, *file, wanted);
                if (copied < 0)
                    return failRead(src);
                remaining -= copied;
                if (copied < wanted)
                    break;
            }
        }
    }
    // A sequential device may deliver less than asked before its end; it keeps
    // the chunk size, so that such a delivery ends the copy where the chunked
    // copy would.
    const QIODevice *device = src.device();
    const int step = device && !device->isSequential() ? kFileStep : kChunk;
    char buffer[kFileStep];
    while (remaining > 0) {
        const int n = static_cast<int>(qMin<qint64>(remaining, step));
        const int got = src.readRawData(buffer, n);
        const qint64 whole = got == n ? n : qMax(got, 0) / kChunk * kChunk;
        if (whole > 0 && !FSHelper::write_all(fd, buffer, whole))
            return failWrite(filePath);
        if (got != n)
            return failRead(src);
        remaining -= n;
    }
    return true;
}

// The export's last touches, on the open file: mode 0777, as
// QFile::setPermissions with every flag gives, and the two times.
struct FileFinish
{
    const QDateTime &lastModified;
    const QDateTime &lastRead;
    mode_t mode;
};

// stream2file, and the export's form of it when `finish` is given.
bool writeFile(const QString &filePath, QDataStream &src, qint64 length, const FileFinish *finish)
{
    // Refused before the file is truncated, so a bad call loses nothing.
    if (refuseNegative("[FSHelper::stream2file]", length, ZoShortRead))
        return false;
    const int fd = openFileForWriting(filePath);
    if (fd < 0) {
        logWarning() << "[FSHelper::stream2file] Failed to open the file" << filePath;
        FSHelper::err = ZoOpenFailed;
        return false;
    }
    bool ok = copyIntoFile(fd, filePath, src, length);
    if (ok && finish) {
        SysCalls::get().fchmod(fd, finish->mode);
        struct timespec times[2];
        if (!fileTimes(finish->lastModified, finish->lastRead, times, Precision::Milliseconds) ||
            SysCalls::get().futimens(fd, times) != 0)
            failTimes(filePath);
    }
    // A regular file reports its write errors at the write itself.
    SysCalls::get().close(fd);
    return ok;
}

// Links of every kind and special files are left out on purpose: a link must
// never lead the removal or the copy outside the folder.
constexpr QDir::Filters kWalked =
    QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot;
constexpr QDir::SortFlags kWalkOrder = QDir::Name | QDir::IgnoreCase;

// By the walk's own spelling, so that a folder confined under it is removed beneath its
// handle, never through a link swapped in since the listing.
bool removeEntry(const QFileInfo &entry)
{
    const QString path = entry.filePath();
    const QByteArray native = QFile::encodeName(path);
    if (entry.isDir()) {
        if (SysCalls::get().rmdir(native.constData()) == 0)
            return true;
        logWarning() << "[FSHelper::dir_rm_sub] Failed to remove the directory" << path;
        FSHelper::err = ZoRmdirFailed;
        return false;
    }
    // Removing a name needs leave of its folder, not of the file: the file's mode is left
    // as it is, also for another name it may have elsewhere.
    if (SysCalls::get().unlink(native.constData()) == 0)
        return true;
    logWarning() << "[FSHelper::dir_rm_sub] Failed to remove the file" << path;
    FSHelper::err = ZoRemoveFailed;
    return false;
}

bool makeCopyFolder(const QString &dstDirPath, const QString &srcDirPath)
{
    if (!QFileInfo(srcDirPath).isDir()) {
        logWarning() << "[FSHelper::dir_cp_sub] Failed to find the source directory" << srcDirPath;
        FSHelper::err = ZoNoSourceDir;
        return false;
    }
    if (!QFileInfo(dstDirPath).isDir() && !QDir().mkpath(dstDirPath)) {
        logWarning() << "[FSHelper::dir_cp_sub] Failed to make the destination directory path"
                     << dstDirPath;
        FSHelper::err = ZoMkdirFailed;
        return false;
    }
    return true;
}

// Lists that do not pair every file with an offset and a length are a
// caller's mistake; they are refused without ending the process.
bool listsMatch(const QStringList &filePathList, const QList<int> &offList,
                const QList<qint64> &lenList, const char *operation)
{
    const qsizetype count = filePathList.size();
    if (count == 0 || offList.size() != count || lenList.size() != count) {
        logWarning() << operation
                     << "The file, offset and length lists are empty or differ in size:"
                     << qint64(count) << qint64(offList.size()) << qint64(lenList.size());
        FSHelper::err = ZoNotFound;
        return false;
    }
    return true;
}

} // namespace

bool FSHelper::streamncopy(QDataStream &dst, QDataStream &src, qint64 length)
{
    if (refuseNegative("[FSHelper::streamncopy]", length, ZoShortRead))
        return false;
    char buffer[kChunk];
    qint64 remaining = length;
    while (remaining != 0) {
        const int n = static_cast<int>(qMin<qint64>(remaining, kChunk));
        if (src.readRawData(buffer, n) != n) {
            logWarning() << "[FSHelper::streamncopy] Failed to read data from the file"
                         << fileNameOf(src);
            err = ZoShortRead;
            return false;
        }
        remaining -= n;
        if (dst.writeRawData(buffer, n) != n) {
            logWarning() << "[FSHelper::streamncopy] Failed to write data to the file"
                         << fileNameOf(dst);
            err = ZoShortWrite;
            return false;
        }
    }
    return true;
}

bool FSHelper::stream2file(const QString &filePath, QDataStream &src, qint64 length)
{
    return writeFile(filePath, src, length, nullptr);
}

bool FSHelper::export_file(const QString &filePath, QDataStream &src, qint64 length,
                           const QDateTime &lastModified, const QDateTime &lastRead, mode_t mode)
{
    const FileFinish finish{lastModified, lastRead, mode};
    return writeFile(filePath, src, length, &finish);
}

FSHelper::ReadOutcome FSHelper::read_file_data(QDataStream &src, qint64 length, QByteArray &data)
{
    QIODevice *device = src.device();
    if (length < 0 || !device || device->isSequential() || src.status() != QDataStream::Ok)
        return ReadOutcome::NotHeld;
    const qint64 end = device->pos() + length;
    const auto *file = qobject_cast<const QFile *>(device);
    if ((file ? bytesHeld(*file, end) : device->pos() + device->bytesAvailable()) < end)
        return ReadOutcome::NotHeld;
    data.resize(length);
    if (!readRaw(src, data.data(), length)) {
        failRead(src);
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Read;
}

bool FSHelper::export_times(const QDateTime &lastModified, const QDateTime &lastRead,
                            struct timespec times[2])
{
    return fileTimes(lastModified, lastRead, times, Precision::Milliseconds);
}

FSHelper::WriteOutcome FSHelper::write_file_data(const QByteArray &nativePath, const char *data,
                                                 qint64 length, mode_t mode,
                                                 const struct timespec *times)
{
    const SysCalls::Table &sys = SysCalls::get();
    const int fd = openFileForWriting(nativePath);
    if (fd < 0)
        return WriteOutcome::OpenFailed;
    if (!write_all(sys, fd, data, length)) {
        sys.close(fd);
        return WriteOutcome::WriteFailed;
    }
    sys.fchmod(fd, mode);
    const bool timesSet = times && sys.futimens(fd, times) == 0;
    sys.close(fd);
    return timesSet ? WriteOutcome::Written : WriteOutcome::TimesNotSet;
}

bool FSHelper::report_write(const QString &filePath, WriteOutcome outcome)
{
    switch (outcome) {
    case WriteOutcome::Written:
        return true;
    case WriteOutcome::TimesNotSet:
        failTimes(filePath);
        return true;
    case WriteOutcome::OpenFailed:
        logWarning() << "[FSHelper::stream2file] Failed to open the file" << filePath;
        err = ZoOpenFailed;
        return false;
    case WriteOutcome::WriteFailed:
        return failWrite(filePath);
    }
    return false;
}

QString FSHelper::staging_path(const QString &filePath)
{
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    const QByteArray name = QFile::encodeName(filePath.mid(slash + 1));
    const QByteArray hash = QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex();
    return filePath.left(slash + 1) + QStringLiteral(".kiplo-new.") +
           QString::fromLatin1(hash.left(16));
}

bool FSHelper::replace_file(const QString &filePath, QDataStream &src, qint64 length,
                            const QDateTime &lastModified, const QDateTime &lastRead, mode_t mode)
{
    const QString staging = staging_path(filePath);
    const QByteArray native = QFile::encodeName(staging);
    // One left by a run that was stopped is written over (or, linked elsewhere, replaced).
    if (!export_file(staging, src, length, lastModified, lastRead, mode)) {
        SysCalls::get().unlink(native.constData());
        return false;
    }
    if (SysCalls::get().rename(native.constData(), QFile::encodeName(filePath).constData()) != 0) {
        logWarning() << "[FSHelper::replace_file] Failed to put the new file in place:" << filePath
                     << qt_error_string(errno);
        err = ZoOpenFailed;
        SysCalls::get().unlink(native.constData());
        return false;
    }
    return true;
}

bool FSHelper::file2stream(QDataStream &dst, const QString &filePath, qint64 length)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning() << "[FSHelper::file2stream] Failed to open the file" << filePath;
        err = ZoOpenFailed;
        return false;
    }
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    return streamncopy(dst, stream, length);
}

bool FSHelper::file2stream(QDataStream &dst, const QString &filePath)
{
    return file2stream(dst, filePath, QFile(filePath).size());
}

bool FSHelper::data2stream(QDataStream &dst, const char *data, qint64 length)
{
    if (refuseNegative("[FSHelper::data2stream]", length, ZoShortWrite))
        return false;
    if (!writeRaw(dst, data, length)) {
        logWarning() << "[FSHelper::data2stream] Failed to write data to the file"
                     << fileNameOf(dst);
        err = ZoShortWrite;
        return false;
    }
    return true;
}

bool FSHelper::stream2data(char *&data, QDataStream &src, qint64 length)
{
    if (refuseNegative("[FSHelper::stream2data]", length, ZoShortRead))
        return false;
    if (holdsFewerThan(src, length)) {
        logWarning() << "[FSHelper::stream2data] Failed to read data from the stream!";
        err = ZoShortRead;
        return false;
    }
    char *block = new (std::nothrow) char[static_cast<size_t>(length)];
    if (!block) {
        logWarning() << "[FSHelper::stream2data] Not enough memory!";
        err = ZoNoMemory;
        return false;
    }
    if (!readRaw(src, block, length)) {
        delete[] block;
        logWarning() << "[FSHelper::stream2data] Failed to read data from the stream!";
        err = ZoShortRead;
        return false;
    }
    data = block;
    return true;
}

bool FSHelper::file2data(char *&data, const QString &filePath, qint64 &size)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning() << "[FSHelper::file2data] Failed to open the file" << filePath;
        err = ZoOpenFailed;
        return false;
    }
    size = file.size();
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    return stream2data(data, stream, size);
}

bool FSHelper::combine_files(const QStringList &filePathList, QList<int> &offList,
                             QList<qint64> &lenList, QDataStream &dst)
{
    if (!listsMatch(filePathList, offList, lenList, "[FSHelper::combine_file]"))
        return false;
    for (qsizetype i = 0; i < filePathList.size(); ++i) {
        const QString &path = filePathList.at(i);
        const int offset = offList.at(i);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            logWarning() << "[FSHelper::combine_file] Failed to open the file" << path;
            err = ZoOpenFailed;
            return false;
        }
        QDataStream stream(&file);
        StreamFormat::apply(stream);
        // A negative offset could look skipped when the skip itself fails with -1.
        if (offset < 0 || stream.skipRawData(offset) != offset) {
            logWarning() << "[FSHelper::combine_file] Failed to seek the file" << path << "to"
                         << offset;
            err = ZoSeekFailed;
            return false;
        }
        if (!streamncopy(dst, stream, lenList.at(i)))
            return false;
    }
    return true;
}

bool FSHelper::combine_files(const QStringList &filePathList, QList<int> &offList,
                             QList<qint64> &lenList, const QString &dstPath)
{
    // Bad lists are refused before the destination is truncated.
    if (!listsMatch(filePathList, offList, lenList, "[FSHelper::combine_files]"))
        return false;
    QFile file;
    if (!openForWriting(file, dstPath)) {
        logWarning() << "[FSHelper::combine_files] Failed to open the file" << dstPath;
        err = ZoOpenFailed;
        return false;
    }
    QDataStream stream(&file);
    StreamFormat::apply(stream);
    return combine_files(filePathList, offList, lenList, stream) &&
           flushed(file, "[FSHelper::combine_files]");
}

bool FSHelper::dir_rm_sub(const QString &dirPath)
{
    if (!QFileInfo(dirPath).isDir()) {
        logWarning() << "[FSHelper::dir_rm_sub] Failed to find the directory" << dirPath;
        err = ZoNotFound;
        return false;
    }
    // A folder is emptied on the way in and removed on the way out; a file
    // goes on the way in.
    DirWalker walk(dirPath, kWalked, kWalkOrder);
    while (walk.next()) {
        const QFileInfo &entry = walk.entry();
        if (walk.entering() && entry.isDir()) {
            walk.descend();
            continue;
        }
        if (walk.entering() != entry.isDir() && !removeEntry(entry))
            return false;
    }
    return true;
}

bool FSHelper::copy_file(const QString &dstFilePath, const QString &srcFilePath)
{
    if (!QFile::exists(srcFilePath)) {
        logWarning() << "[FSHelper::copy_file] Failed to find the source file" << srcFilePath;
        err = ZoNotFound;
        return false;
    }

    // The destination is looked at without following a link: a link is
    // removed itself, and neither its target's mode nor a folder's is touched.
    const QByteArray native = QFile::encodeName(dstFilePath);
    struct stat st;
    if (SysCalls::get().lstat(native.constData(), &st) == 0) {
        if (S_ISREG(st.st_mode))
            SysCalls::get().fchmodat(AT_FDCWD, native.constData(), S_IRUSR | S_IWUSR,
                                     AT_SYMLINK_NOFOLLOW);
        if (S_ISDIR(st.st_mode) || SysCalls::get().unlink(native.constData()) != 0) {
            logWarning() << "[FSHelper::copy_file] Failed to remove the destination file"
                         << dstFilePath;
            err = ZoRemoveFailed;
            return false;
        }
    }

    const QString dstDir = QFileInfo(dstFilePath).absolutePath();
    if (!QFileInfo(dstDir).isDir() && !QDir().mkpath(dstDir)) {
        logWarning() << "[FSHelper::copy_file] Failed to make the destination directory path"
                     << dstDir;
        err = ZoMkdirFailed;
        return false;
    }

    if (!QFile::copy(srcFilePath, dstFilePath)) {
        logWarning() << "[FSHelper::copy_file] Failed to find the source file" << srcFilePath;
        err = ZoCopyFailed;
        return false;
    }
    return true;
}

bool FSHelper::dir_cp_sub(const QString &dstDirPath, const QString &srcDirPath)
{
    if (!makeCopyFolder(dstDirPath, srcDirPath))
        return false;
    // Where the copy of each depth's folder ends in `target`.
    QString target = dstDirPath;
    std::vector<qsizetype> folderEnds{target.size()};
    DirWalker walk(srcDirPath, kWalked, kWalkOrder);
    while (walk.next()) {
        if (!walk.entering())
            continue;
        const QFileInfo &entry = walk.entry();
        const size_t depth = size_t(walk.depth());
        folderEnds.resize(depth + 1);
        target.truncate(folderEnds[depth]);
        target += QLatin1Char('/') + entry.fileName();
        if (!entry.isDir()) {
            if (!copy_file(target, entry.absoluteFilePath()))
                return false;
            continue;
        }
        if (!makeCopyFolder(target, entry.absoluteFilePath()))
            return false;
        folderEnds.push_back(target.size());
        walk.descend();
    }
    return true;
}

bool FSHelper::set_file_time(const QString &filePath, const QDateTime &created,
                             const QDateTime &lastModified, const QDateTime &lastRead)
{
    Q_UNUSED(created);
    struct timespec times[2];
    if (!fileTimes(lastModified, lastRead, times) ||
        SysCalls::get().utimensat(AT_FDCWD, QFile::encodeName(filePath).constData(), times, 0) != 0)
        return failTimes(filePath);
    return true;
}
