// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The package header: where and how to install, and the compressed block's length and checksum.
#pragma once

#include <QString>

class QDataStream;

class ExHeader
{
public:
    ExHeader();

    qint8 marker[4];
    QString targetDirPath;
    QString versionName;
    QString versionNumber;
    QString configFileRelativePath;
    QString autoExecFile;
    QString autoExecArgs;
    qint64 dataLength = 0;
    qint64 dataCheckSum = 0;
};

/// Reads the fields in order, with no check of the marker, strings or status.
QDataStream &operator>>(QDataStream &in, ExHeader &header);
/// Writes exactly the bytes that operator>> reads.
QDataStream &operator<<(QDataStream &out, const ExHeader &header);
