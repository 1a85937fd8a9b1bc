// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The compressed block: a 4-byte big-endian length, then one zlib stream.
#pragma once

#include <QString>

#include <atomic>

class FileGrowth;
class QDataStream;
class QIODevice;

/**
 * Static operations only; each returns true on success. Failures detected here
 * leave ZoNoMemory, ZoOpenFailed or ZoNoData in `err`; failures of the
 * transfers underneath stay in FSHelper::err. The length field of a block is
 * only the expected size: it never decides how much memory is taken. Data of
 * 2^32 bytes or more cannot be described by that field and are refused by
 * compress (code 1, as any block that cannot be made).
 */
class CompressHelper
{
public:
    static bool uncompress(QDataStream &dst, const char *block, qint64 length);
    static bool uncompress(QDataStream &dst, QDataStream &src, qint64 length);
    static bool uncompress(QDataStream &dst, const QString &srcPath);
    static bool uncompress(const QString &dstPath, const QString &srcPath);

    /// Inflates a block held in memory (a mapped package) straight into `dst`
    /// through a fixed buffer, so memory stays bounded whatever the size. Same
    /// outcome as the memory form (a cut or corrupt stream, a block of 4 bytes
    /// or fewer, or no data: code 14), but a failure may come after some data
    /// reached `dst`, and a failed write leaves FSHelper::err = 9: the caller
    /// deletes whatever it was writing into. When `stop` is given and turns
    /// true, it returns false before its next write, with no message.
    static bool uncompress_to_device(QIODevice &dst, const char *block, qint64 length,
                                     const std::atomic<bool> *stop = nullptr);

    /// What uncompress_to_device does, but the codes it would leave are handed
    /// back instead, so that work on another thread touches no shared state.
    /// When `growth` is given, it hears how many bytes `dst` holds after each
    /// write (which needs an unbuffered `dst`), so that a reader can follow;
    /// the caller tells it the end.
    struct DeviceOutcome
    {
        bool ok = false;
        /// ZoOk where the codes were left alone.
        int err = 0;
        int fsErr = 0;
        /// Leaves the codes as uncompress_to_device would have.
        void apply() const;
    };
    static DeviceOutcome inflate_to_device(QIODevice &dst, const char *block, qint64 length,
                                           const std::atomic<bool> *stop = nullptr,
                                           FileGrowth *growth = nullptr);

    /// The data's length as the block's length field announces it, a promise
    /// only (see above); -1 for a block too short to hold the field.
    static qint64 announced_length(const char *block, qint64 length);

    static bool compress(QDataStream &dst, const char *data, qint64 length);
    static bool compress(QDataStream &dst, QDataStream &src, qint64 length);
    static bool compress(QDataStream &dst, const QString &srcPath);
    static bool compress(const QString &dstPath, const QString &srcPath);

    static int err;

private:
    CompressHelper() = delete;
};
