// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The compressed block: a 4-byte big-endian length, then one zlib stream.
#pragma once

#include <QString>

class QDataStream;

class CompressHelper
{
public:
    static bool uncompress(QDataStream &dst, const char *block, qint64 length);
    static bool uncompress(QDataStream &dst, QDataStream &src, qint64 length);
    static bool uncompress(QDataStream &dst, const QString &srcPath);
    static bool uncompress(const QString &dstPath, const QString &srcPath);

    static bool compress(QDataStream &dst, const char *data, qint64 length);
    static bool compress(QDataStream &dst, QDataStream &src, qint64 length);
    static bool compress(QDataStream &dst, const QString &srcPath);
    static bool compress(const QString &dstPath, const QString &srcPath);

    static int err;

private:
    CompressHelper() = delete;
};
