// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The bytes of the payload's fields, shared by the record's stream operators, storing and building.
#include "PayloadFields_p.h"

#include "KFileInfo.h"

#include <QDataStream>
#include <QDateTime>

#include <algorithm>

namespace {

constexpr quint32 kNullString = 0xFFFFFFFFu;
constexpr quint32 kNullTime = 0xFFFFFFFFu;
constexpr quint32 kMsecsPerDay = 86400000u;
constexpr int kDateTimeBytes = 9;
// Units read per step of a string: a hostile byte count never reserves more
// than one step beyond the bytes that really arrived.
constexpr quint32 kStringStep = 64 * 1024;

enum SpecByte : qint8
{
    SpecLocalUnknown = -1,
    SpecLocalStandard = 0,
    SpecLocalDaylight = 1,
    SpecUtc = 2,
    SpecOffset = 3,
};

void appendU32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendI64(QByteArray &out, qint64 value)
{
    const quint64 bits = quint64(value);
    appendU32(out, quint32(bits >> 32));
    appendU32(out, quint32(bits));
}

bool appendString(QByteArray &out, const QString &text)
{
    if (text.isNull()) {
        appendU32(out, kNullString);
        return true;
    }
    // The count is in bytes and FFFFFFFF means null.
    if (quint64(text.size()) * 2 >= kNullString)
        return false;
    appendU32(out, quint32(text.size() * 2));
    const qsizetype start = out.size();
    out.resize(start + text.size() * 2);
    char *dst = out.data() + start;
    for (const QChar c : text) {
        *dst++ = char(c.unicode() >> 8);
        *dst++ = char(c.unicode());
    }
    return true;
}

void appendDateTime(QByteArray &out, const QDateTime &value)
{
    QDate date;
    QTime time;
    qint8 spec = SpecLocalUnknown;
    if (value.isValid()) {
        switch (value.timeSpec()) {
        case Qt::LocalTime:
            date = value.date();
            time = value.time();
            spec = value.isDaylightTime() ? SpecLocalDaylight : SpecLocalStandard;
            break;
        case Qt::UTC:
            date = value.date();
            time = value.time();
            spec = SpecUtc;
            break;
        case Qt::OffsetFromUTC: {
            // Qt 4 streams carry no offset, so readers take it as zero: hand
            // them the UTC clock, which keeps the moment.
            const QDateTime utc = value.toUTC();
            date = utc.date();
            time = utc.time();
            spec = SpecOffset;
            break;
        }
        case Qt::TimeZone: {
            const QDateTime utc = value.toUTC();
            date = utc.date();
            time = utc.time();
            spec = SpecUtc;
            break;
        }
        }
    }
    const qint64 day = date.isValid() ? date.toJulianDay() : 0;
    appendU32(out, day > 0 && day < 0x100000000LL ? quint32(day) : 0);
    appendU32(out, time.isValid() ? quint32(time.msecsSinceStartOfDay()) : kNullTime);
    out.append(char(spec));
}

/**
 * Decodes fixed-size fields from bytes read in one go. A field that the bytes
 * do not hold completely reads as zero, exactly as reading it on its own past
 * the end of the stream would.
 */
class FieldCursor
{
public:
    // `available` may be the -1 of a failed read.
    FieldCursor(const uchar *bytes, int available) : m_bytes(bytes), m_left(std::max(0, available))
    {
    }

    quint32 u32()
    {
        if (!take(4))
            return 0;
        const uchar *b = m_bytes - 4;
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    }

    qint64 i64()
    {
        if (!take(8))
            return 0;
        const uchar *b = m_bytes - 8;
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | b[i];
        return qint64(bits);
    }

    qint8 i8() { return take(1) ? qint8(m_bytes[-1]) : 0; }

private:
    bool take(int n)
    {
        if (m_left < n) {
            m_bytes += m_left;
            m_left = 0;
            return false;
        }
        m_bytes += n;
        m_left -= n;
        return true;
    }

    const uchar *m_bytes;
    int m_left;
};

quint32 readU32(QDataStream &in)
{
    uchar bytes[4];
    return FieldCursor(bytes, in.readRawData(reinterpret_cast<char *>(bytes), 4)).u32();
}

bool skipBytes(QDataStream &in, quint32 length)
{
    // Read rather than sought past: a payload still being written has no end
    // yet to seek against, and a marker is a few bytes.
    char scratch[4096];
    while (length > 0) {
        const int step = int(std::min<quint32>(length, sizeof scratch));
        if (in.readRawData(scratch, step) != step)
            return false;
        length -= quint32(step);
    }
    return true;
}

QString readString(QDataStream &in)
{
    const quint32 bytes = readU32(in);
    if (bytes == kNullString)
        return QString();
    if (bytes == 0)
        return QString(QLatin1String(""));
    if (bytes & 1) {
        in.setStatus(QDataStream::ReadCorruptData);
        return QString();
    }
    const quint32 units = bytes / 2;
    QString text;
    quint32 done = 0;
    while (done < units) {
        const quint32 n = std::min(kStringStep, units - done);
        text.resize(qsizetype(done) + n);
        char16_t *dst = reinterpret_cast<char16_t *>(text.data()) + done;
        if (in.readRawData(reinterpret_cast<char *>(dst), int(n * 2)) != int(n * 2))
            return QString();
        for (quint32 i = 0; i < n; ++i) {
            const uchar *b = reinterpret_cast<const uchar *>(dst + i);
            dst[i] = char16_t(b[0] << 8 | b[1]);
        }
        done += n;
    }
    return text;
}

QDateTime readDateTime(FieldCursor &cursor)
{
    const quint32 day = cursor.u32();
    const quint32 msecs = cursor.u32();
    const qint8 spec = cursor.i8();
    // Day 0 is how a null date travels; Qt 6 would take it for a real day in 4714 BC.
    const QDate date = day == 0 ? QDate() : QDate::fromJulianDay(day);
    const QTime time = msecs < kMsecsPerDay ? QTime::fromMSecsSinceStartOfDay(int(msecs)) : QTime();
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    switch (spec) {
    case SpecUtc:
    case SpecOffset: // the offset does not travel: zero, that is UTC
        return QDateTime(date, time, Qt::UTC);
    default:
        return QDateTime(date, time, Qt::LocalTime);
    }
}

} // namespace

void PayloadFields::appendMarker(QByteArray &out, bool present)
{
    appendU32(out, present ? 1 : 0);
    if (present)
        out.append('\0');
}

bool PayloadFields::appendInfo(QByteArray &out, const KFileInfo &info)
{
    out.append(info.is_dir ? '\1' : '\0');
    if (!appendString(out, info.name))
        return false;
    appendDateTime(out, info.created);
    appendDateTime(out, info.last_modified);
    appendDateTime(out, info.last_read);
    appendI64(out, info.size);
    return true;
}

// A marker whose content is cut off reads as absent, as the toolkit's reader
// gives a null text for it.
bool PayloadFields::readMarker(QDataStream &in)
{
    const quint32 length = readU32(in);
    return length != 0 && skipBytes(in, length);
}

void PayloadFields::readInfo(QDataStream &in, KFileInfo &info)
{
    uchar flag = 0;
    info.is_dir = in.readRawData(reinterpret_cast<char *>(&flag), 1) == 1 && flag != 0;
    info.name = readString(in);
    uchar bytes[3 * kDateTimeBytes + 8];
    FieldCursor cursor(bytes, in.readRawData(reinterpret_cast<char *>(bytes), int(sizeof bytes)));
    info.created = readDateTime(cursor);
    info.last_modified = readDateTime(cursor);
    info.last_read = readDateTime(cursor);
    info.size = cursor.i64();
}
