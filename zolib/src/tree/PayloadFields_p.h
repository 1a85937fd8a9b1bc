// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The bytes of the payload's fields, shared by the record's stream operators, storing and building.
#pragma once

#include <QByteArray>

class KFileInfo;
class QDataStream;

/**
 * The fields are written by hand rather than through QDataStream's typed
 * operators: the payload keeps the Qt 4.6 bytes (QDateTime above all, whose
 * Qt 6 encoding differs), and a reader working on raw bytes can refuse to
 * allocate what a hostile length asks for.
 */
namespace PayloadFields {

/// A present link marker is a zero-terminated empty text, as Qt 4 wrote "".
void appendMarker(QByteArray &out, bool present);
/// False when the name is too long for the payload's length field.
bool appendInfo(QByteArray &out, const KFileInfo &info);

/// Whether a marker is present; its content is skipped, never held.
bool readMarker(QDataStream &in);
void readInfo(QDataStream &in, KFileInfo &info);

} // namespace PayloadFields
