// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The record of one folder or file of the tree, and its bytes in a payload.
#include "KFileInfo.h"

#include "PayloadFields_p.h"

#include <QDataStream>

QDataStream &operator<<(QDataStream &out, const KFileInfo &info)
{
    QByteArray bytes;
    if (!PayloadFields::appendInfo(bytes, info) ||
        out.writeRawData(bytes.constData(), int(bytes.size())) != bytes.size())
        out.setStatus(QDataStream::WriteFailed);
    return out;
}

QDataStream &operator>>(QDataStream &in, KFileInfo &info)
{
    PayloadFields::readInfo(in, info);
    return in;
}
