// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The package header: where and how to install, and the compressed block's length and checksum.
#pragma once

#include <QByteArray>
#include <QString>

class QDataStream;

class ExHeader
{
public:
    /// Presets the marker; the strings stay null.
    ExHeader();

    /// The four marker bytes, composed at run time: the installer finds its package by
    /// the first marker in its own file, so no image of ours may hold them in a row.
    static QByteArray markerBytes();
    /// Offset of the first marker in the span, or -1 when there is none.
    static qint64 findMarker(const char *data, qint64 size);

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
