// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The link times section: a count, then two big-endian 64-bit millisecond counts a link.
#include "TrailerLinkTimes.h"

#include "PackageTrailer.h"

#include <QtEndian>

namespace {

// Packs the modification and access time of each symbolic link into one section and unpacks them
// again. A record carries no link name: its position alone ties it to a link, so the writer's
// caller must pass the times in link order, and the reader gives up the whole section when the
// counts differ. An invalid time is stored as a reserved number and comes back invalid.
constexpr int kCountSize = 4;

void appendTime(QByteArray &out, const QDateTime &time)
{
    char bytes[8];
    qToBigEndian<qint64>(time.isValid() ? time.toMSecsSinceEpoch() : TrailerLinkTimes::noTime,
                         bytes);
    out.append(bytes, 8);
}

QDateTime timeAt(const char *bytes)
{
    const qint64 msecs = qFromBigEndian<qint64>(bytes);
    return msecs == TrailerLinkTimes::noTime ? QDateTime()
                                             : QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

QList<TrailerLinkTimes::Times> TrailerLinkTimes::read(const PackageTrailer &trailer)
{
    const std::optional<QByteArray> body = trailer.sectionBody(sectionType);
    if (!body || body->size() < kCountSize)
        return {};
    const quint32 count = qFromBigEndian<quint32>(body->constData());
    // For 3 links the body must be 4 + 3 * 16 = 52 bytes. A mismatch gives the same empty list as
    // an absent section.
    if (qint64(count) != trailer.links.size() ||
        body->size() - kCountSize != qint64(count) * recordSize)
        return {};
    QList<Times> times;
    times.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        const char *record = body->constData() + kCountSize + qint64(i) * recordSize;
        times.append(Times{timeAt(record), timeAt(record + 8)});
    }
    return times;
}

void TrailerLinkTimes::write(PackageTrailer &trailer, const QList<Times> &times)
{
    if (times.isEmpty()) {
        trailer.setSection(sectionType, std::nullopt);
        return;
    }
    QByteArray body(kCountSize, '\0');
    qToBigEndian<quint32>(quint32(times.size()), body.data());
    // The order within a record is fixed: `read` takes the modified time from byte 0 and the
    // accessed time from byte 8.
    for (const Times &t : times) {
        appendTime(body, t.modified);
        appendTime(body, t.accessed);
    }
    trailer.setSection(sectionType, body);
}
