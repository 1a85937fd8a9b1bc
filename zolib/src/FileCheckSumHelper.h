// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The library's checksum: the 64-bit sum of all bytes, and the file trailer that carries it.
#pragma once

#include <QString>

class QDataStream;

class FileCheckSumHelper
{
public:
    static bool countCheckSum(QDataStream &src, qint64 length, quint64 &sum);
    static bool addCheckSum(const QString &filePath);
    static bool checkCheckSum(const QString &filePath);

    static int err;

private:
    FileCheckSumHelper() = delete;
};
