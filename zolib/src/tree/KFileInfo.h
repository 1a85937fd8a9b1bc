// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The record of one folder or file of the tree, and its bytes in a payload.
#pragma once

#include <QDateTime>
#include <QString>

class QDataStream;

/// The record of one folder or file.
class KFileInfo
{
public:
    bool is_dir = false;
    QString name;
    QDateTime created;
    QDateTime last_modified;
    QDateTime last_read;
    QString abs_path;
    qint64 size = 0;
};

QDataStream &operator<<(QDataStream &out, const KFileInfo &info);
QDataStream &operator>>(QDataStream &in, KFileInfo &info);
