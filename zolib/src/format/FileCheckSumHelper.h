// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The library's checksum: the 64-bit sum of all bytes, and the file trailer that carries it.
#pragma once

#include <QString>

class QDataStream;

class FileCheckSumHelper
{
public:
    /// Sum of the next `length` bytes of `src`, read in 4096-byte chunks; a
    /// length of 0 or less gives 0. On a short read `sum` must not be used.
    static bool countCheckSum(QDataStream &src, qint64 length, quint64 &sum);
    /// Appends the 8-byte big-endian trailer; a failed write of it is reported (code 9).
    static bool addCheckSum(const QString &filePath);
    static bool checkCheckSum(const QString &filePath);

    /// The checksum of a block in memory (a mapped package, a compressor's
    /// output): the sum modulo 2^64 of every byte taken as 0..255.
    static quint64 sum_bytes(const char *data, qint64 length);

    static int err;

private:
    FileCheckSumHelper() = delete;
};
