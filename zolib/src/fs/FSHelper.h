// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Byte transfers between streams, files and memory, and folder chores.
#pragma once

#include "platform/SysCalls.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QDataStream;

/**
 * Static operations only. Each returns true on success; on failure it logs one
 * warning and leaves a ZoError code in `err`. The destination is always the
 * first argument.
 */
class FSHelper
{
public:
    // Transfers. Copies go through a 4096-byte stack buffer. A negative length is
    // refused before anything is touched (code 8, or 9 for data2stream). Blocks of
    // 2^31 bytes or more move in pieces, since the stream's raw calls count in int.
    // stream2data refuses, before allocating, a length beyond what a file or
    // buffer still holds (code 8). stream2file and the path form of
    // combine_files write only into a regular file, never through a link; a
    // failed write shows at the write itself or at the final flush. combine_files refuses lists
    // that are empty or differ in size (code 5) before touching anything.
    //
    // stream2file ends as the chunked copy would (the complete 4096-byte chunks
    // of a source that runs out are written, with streamncopy's messages), but
    // writes straight to the file's descriptor in 64 KiB steps, and takes large
    // spans of a plain file source inside the kernel.
    // export_file is stream2file followed by what the export sets on each file,
    // done on the open file: `mode` (0777 unless a recorded one is given; result
    // ignored) and the access and modification times to the millisecond the
    // payload carries (set_file_time keeps to whole seconds), refused and logged
    // as set_file_time does (code 10), without failing the call.
    static bool streamncopy(QDataStream &dst, QDataStream &src, qint64 length);
    static bool stream2file(const QString &filePath, QDataStream &src, qint64 length);
    static bool export_file(const QString &filePath, QDataStream &src, qint64 length,
                            const QDateTime &lastModified, const QDateTime &lastRead,
                            mode_t mode = 0777);
    // replace_file is export_file into the file's staging name beside it, then
    // renamed over the path: the path holds the old file or the new one, whole,
    // never one half-written, and a file that has other names keeps them.
    static bool replace_file(const QString &filePath, QDataStream &src, qint64 length,
                             const QDateTime &lastModified, const QDateTime &lastRead,
                             mode_t mode = 0777);
    // A file's bytes and finish handed to another thread, for the export's files
    // that can be written in place. read_file_data takes the next `length` bytes of
    // `src` into `data` only when its file or buffer already holds them all
    // (a payload still inflating is waited for); otherwise it takes nothing and
    // answers NotHeld, and the file goes through export_file, which ends a short
    // source as it always has. A read that fails all the same logs as streamncopy
    // does (code 8). export_times gives the times export_file sets, or false for
    // a time it refuses.
    enum class ReadOutcome
    {
        Read,
        NotHeld,
        Failed
    };
    static ReadOutcome read_file_data(QDataStream &src, qint64 length, QByteArray &data);
    static bool export_times(const QDateTime &lastModified, const QDateTime &lastRead,
                             struct timespec times[2]);
    // write_file_data is export_file's write from memory, safe on any thread: it
    // logs nothing and leaves `err` alone (times null: none to set), and its
    // outcome goes to report_write on the thread that logs, which logs and codes
    // it as export_file would have and answers whether the file is written.
    enum class WriteOutcome
    {
        Written,
        TimesNotSet,
        OpenFailed,
        WriteFailed
    };
    static WriteOutcome write_file_data(const QByteArray &nativePath, const char *data,
                                        qint64 length, mode_t mode, const struct timespec *times);
    static bool report_write(const QString &filePath, WriteOutcome outcome);
    // The name beside `filePath` where replace_file writes: hidden, of a fixed
    // length whatever the name's, and the same for the same path in every run,
    // so that a run after a crash knows what to remove.
    static QString staging_path(const QString &filePath);
    // Writes all `length` bytes to `fd`, again after EINTR and short writes;
    // false, with errno set, on the first failure. Through the table in force
    // unless another is given (the log writes through the system's own).
    static bool write_all(int fd, const char *data, qint64 length);
    static bool write_all(const SysCalls::Table &sys, int fd, const char *data, qint64 length);
    static bool file2stream(QDataStream &dst, const QString &filePath, qint64 length);
    static bool file2stream(QDataStream &dst, const QString &filePath);
    static bool data2stream(QDataStream &dst, const char *data, qint64 length);
    static bool stream2data(char *&data, QDataStream &src, qint64 length);
    static bool file2data(char *&data, const QString &filePath, qint64 &size);
    static bool combine_files(const QStringList &filePathList, QList<int> &offList,
                              QList<qint64> &lenList, QDataStream &dst);
    static bool combine_files(const QStringList &filePathList, QList<int> &offList,
                              QList<qint64> &lenList, const QString &dstPath);

    // Folder operations. set_file_time refuses (code 10) a time that 32-bit
    // seconds since 1970 cannot hold; copy_file refuses a folder destination
    // (code 12) without touching it.
    static bool dir_rm_sub(const QString &dirPath);
    static bool copy_file(const QString &dstFilePath, const QString &srcFilePath);
    static bool dir_cp_sub(const QString &dstDirPath, const QString &srcDirPath);
    static bool set_file_time(const QString &filePath, const QDateTime &created,
                              const QDateTime &lastModified, const QDateTime &lastRead);

    static int err;

private:
    FSHelper() = delete;
};
