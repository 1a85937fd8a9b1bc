// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The one place that fixes how every data stream of the system encodes its fields.
#pragma once

#include <QDataStream>

class StreamFormat
{
public:
    /// Packages and payloads are Qt 4.6 streams in big-endian order; nothing in
    /// them records this, so every stream must be set the same way.
    static void apply(QDataStream &stream)
    {
        stream.setVersion(QDataStream::Qt_4_6);
        stream.setByteOrder(QDataStream::BigEndian);
    }

private:
    StreamFormat() = delete;
};
