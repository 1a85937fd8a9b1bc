// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What an installation is about to change in a host, as records on disk that outlive a crash.
#include "InstallJournal.h"

#include "NTreeUtil.h"

#include <QFile>

#include <zlib.h>

namespace {

// Turns an installation's plan into lines of text and back. Each line is a record of
// space-separated fields closed by a CRC-32. Writing goes from the record methods through
// withCheck; reading goes from read through checkedFields to readRecord, which fills one
// InstallJournal as it goes. The planned and written flags and the entries gathered so far decide
// which record may come next: header, plan entries, "P", links, then "C". Both directions share
// one field order, so a change to one needs the same change in the other.
constexpr char kVersion[] = "1";

// The checksum covers the record without the space before it. It is padded to eight digits because
// checkedFields accepts no other length, and the line feed marks the record as whole.
QByteArray withCheck(QByteArray record)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(record.constData()),
                            static_cast<uInt>(record.size()));
    record += ' ';
    record += QByteArray::number(quint32(crc), 16).rightJustified(8, '0');
    record += '\n';
    return record;
}

// Percent encoding turns spaces and line feeds in a name into escapes, so "a b" becomes "a%20b"
// and can split neither a field nor a record.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path).toPercentEncoding();
}

QString decoded(const QByteArray &field)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(field));
}

// The fields of a line whose check matches; nothing when it does not.
std::optional<QList<QByteArray>> checkedFields(const QByteArray &line)
{
    const qsizetype cut = line.lastIndexOf(' ');
    // For "P" and its checksum the line has 10 bytes and the cut is at 1, which leaves 10 - 1 - 1
    // = 8 digits. A cut below 1 means no space, or nothing in front of it.
    if (cut < 1 || line.size() - cut - 1 != 8)
        return std::nullopt;
    bool ok = false;
    const quint32 stored = line.mid(cut + 1).toUInt(&ok, 16);
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef *>(line.constData()), static_cast<uInt>(cut));
    if (!ok || stored != quint32(crc))
        return std::nullopt;
    // Splitting keeps empty fields, so the host folder itself, whose relative path is empty, still
    // yields its fourth field.
    return line.left(cut).split(' ');
}

bool readNumber(const QByteArray &field, qint64 &value)
{
    bool ok = false;
    value = field.toLongLong(&ok);
    return ok;
}

// Reads fields 4 to 10 in the order entryRecord writes them. The caller must have checked that
// there are 11 fields, since at() does not tolerate an index past the end.
bool readAttributes(const QList<QByteArray> &fields, InstallJournal::Attributes &attributes)
{
    qint64 numbers[7];
    for (int i = 0; i < 7; ++i) {
        if (!readNumber(fields.at(4 + i), numbers[i]) || numbers[i] < 0)
            return false;
    }
    // The ranges are checked before the casts below, which could otherwise silently cut a large
    // number down to a different mode or owner. The second number of each time has to stay below
    // one billion.
    if (numbers[0] > 07777 || numbers[4] >= 1000000000 || numbers[6] >= 1000000000 ||
        numbers[1] > 0xFFFFFFFFLL || numbers[2] > 0xFFFFFFFFLL)
        return false;
    attributes.mode = mode_t(numbers[0]);
    attributes.owner = uid_t(numbers[1]);
    attributes.group = gid_t(numbers[2]);
    attributes.accessed[0] = numbers[3];
    attributes.accessed[1] = numbers[4];
    attributes.modified[0] = numbers[5];
    attributes.modified[1] = numbers[6];
    return true;
}

// Why `fields` is no entry that may follow the ones in `journal`; empty when it is one.
QString readEntry(const QList<QByteArray> &fields, InstallJournal &journal)
{
    InstallJournal::Entry entry;
    const QByteArray &type = fields.at(0);
    // Link can be the fallback because readRecord passes on "F", "D" and "L" only.
    entry.kind = type == "F"   ? InstallJournal::Kind::File
                 : type == "D" ? InstallJournal::Kind::Folder
                               : InstallJournal::Kind::Link;
    const bool folder = entry.kind == InstallJournal::Kind::Folder;
    if (fields.size() < 4)
        return QStringLiteral("an entry lacks fields");
    qint64 index = -1;
    // The index must equal the number of entries already read, so a lost, repeated or swapped
    // record is noticed even when its own checksum matches.
    if (!readNumber(fields.at(1), index) || index != journal.entries.size())
        return QStringLiteral("an entry is out of order");
    if (fields.at(2) != "0" && fields.at(2) != "1")
        return QStringLiteral("an entry has an unknown state");
    entry.existed = fields.at(2) == "1";
    entry.relative = decoded(fields.at(3));
    // An empty path stands for the host folder, so only a folder entry may have one.
    if (!InstallJournal::isInsideHost(entry.relative) || (entry.relative.isEmpty() && !folder))
        return QStringLiteral("an entry names a path outside the host");
    const bool file = entry.kind == InstallJournal::Kind::File;
    // Four fields are common to all entries. An existing folder adds seven attributes (11), an
    // existing file its device and inode (6), and a link nothing.
    const qsizetype expected = !entry.existed ? 4 : folder ? 11 : file ? 6 : 4;
    if (fields.size() != expected)
        return QStringLiteral("an entry has the wrong number of fields");
    if (file && entry.existed) {
        bool deviceOk = false;
        bool inodeOk = false;
        entry.device = fields.at(4).toULongLong(&deviceOk);
        entry.inode = fields.at(5).toULongLong(&inodeOk);
        if (!deviceOk || !inodeOk)
            return QStringLiteral("a file's identity is damaged");
    }
    if (folder && entry.existed && !readAttributes(fields, entry.attributes))
        return QStringLiteral("a folder's attributes are damaged");
    // Only links are placed once the files are written; nothing follows the end.
    if (journal.written || (journal.planned && entry.kind != InstallJournal::Kind::Link))
        return QStringLiteral("an entry follows the end of the plan");
    journal.entries.append(entry);
    return QString();
}

QString readHeader(const QList<QByteArray> &fields, InstallJournal &journal)
{
    if (fields.size() != 4 || fields.at(0) != "K")
        return QStringLiteral("it does not begin with its header");
    // The version is compared before the path and the flag are interpreted, as another version may
    // give them a different meaning.
    if (fields.at(1) != kVersion)
        return QStringLiteral("it was written by another version (%1)")
            .arg(QString::fromLatin1(fields.at(1).left(16)));
    journal.hostPath = decoded(fields.at(2));
    if (!journal.hostPath.startsWith(QLatin1Char('/')))
        return QStringLiteral("its host is not an absolute path");
    if (fields.at(3) != "0" && fields.at(3) != "1")
        return QStringLiteral("its header is damaged");
    journal.permissionPass = fields.at(3) == "1";
    return QString();
}

QString readRecord(const QList<QByteArray> &fields, bool first, InstallJournal &journal)
{
    if (first)
        return readHeader(fields, journal);
    const QByteArray &type = fields.at(0);
    if (type == "F" || type == "D" || type == "L")
        return readEntry(fields, journal);
    if (fields.size() != 1)
        return QStringLiteral("a record has the wrong number of fields");
    // A second "P", or a "C" before "P" or after another "C", matches neither branch and ends in
    // the error below.
    if (type == "P" && !journal.planned) {
        journal.planned = true;
        return QString();
    }
    if (type == "C" && journal.planned && !journal.written) {
        journal.written = true;
        return QString();
    }
    return QStringLiteral("a record is unknown or out of order");
}

} // namespace

QByteArray InstallJournal::headerRecord() const
{
    return withCheck("K " + QByteArray(kVersion) + ' ' + encoded(hostPath) + ' ' +
                     (permissionPass ? '1' : '0'));
}

QByteArray InstallJournal::entryRecord(int index) const
{
    const Entry &entry = entries.at(index);
    // These letters are the ones readEntry maps back to a kind.
    const char type = entry.kind == Kind::File ? 'F' : entry.kind == Kind::Folder ? 'D' : 'L';
    QByteArray record = QByteArray(1, type) + ' ' + QByteArray::number(index) + ' ' +
                        (entry.existed ? '1' : '0') + ' ' + encoded(entry.relative);
    if (entry.kind == Kind::File && entry.existed)
        record += ' ' + QByteArray::number(entry.device) + ' ' + QByteArray::number(entry.inode);
    if (entry.kind == Kind::Folder && entry.existed) {
        const Attributes &a = entry.attributes;
        for (qint64 number : {qint64(a.mode), qint64(a.owner), qint64(a.group), a.accessed[0],
                              a.accessed[1], a.modified[0], a.modified[1]})
            record += ' ' + QByteArray::number(number);
    }
    return withCheck(record);
}

QByteArray InstallJournal::plannedRecord()
{
    return withCheck("P");
}

QByteArray InstallJournal::writtenRecord()
{
    return withCheck("C");
}

// Gives nothing, with the reason in `why` if wanted, when a record is damaged or out of place.
// Empty input, or a lone damaged header, gives a journal with no host path and no entries instead.
std::optional<InstallJournal> InstallJournal::read(const QByteArray &bytes, QString *why)
{
    InstallJournal journal;
    const QList<QByteArray> lines = bytes.split('\n');
    // The last piece has no line feed: a record cut short, or nothing.
    const qsizetype whole = lines.size() - 1;
    // With two whole lines and a cut third one, the split gives three pieces and `whole` is 2, so
    // the cut piece is never looked at.
    for (qsizetype i = 0; i < whole; ++i) {
        const std::optional<QList<QByteArray>> fields = checkedFields(lines.at(i));
        if (!fields) {
            // Only the last record can have been cut by a crash.
            if (i + 1 == whole)
                break;
            if (why)
                *why = QStringLiteral("record %1 is damaged").arg(i + 1);
            return std::nullopt;
        }
        // A record whose checksum matches but whose content does not fit is refused even in last
        // place: a crash does not explain it.
        const QString problem = readRecord(*fields, i == 0, journal);
        if (!problem.isEmpty()) {
            if (why)
                *why = QStringLiteral("record %1: %2").arg(i + 1).arg(problem);
            return std::nullopt;
        }
    }
    return journal;
}

// Searches the raw bytes, so it can answer even for a journal that read refuses. The record has to
// start a line, so the tail of a longer record does not count.
bool InstallJournal::holdsPlanEnd(const QByteArray &bytes)
{
    const QByteArray end = plannedRecord();
    return bytes.startsWith(end) || bytes.contains('\n' + end);
}

bool InstallJournal::isInsideHost(const QString &relative)
{
    if (relative.isEmpty())
        return true;
    const QStringList names = relative.split(QLatin1Char('/'));
    for (const QString &name : names) {
        if (!NTreeUtil::is_plain_name(name))
            return false;
    }
    return true;
}

// Does not check `relative`; entries that came through read have already passed isInsideHost.
QString InstallJournal::pathOf(const QString &relative) const
{
    return relative.isEmpty() ? hostPath : hostPath + QLatin1Char('/') + relative;
}
