// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writing and reading the package trailer, refusing anything that is not exactly one.
#include "PackageTrailer.h"

#include "PrintableText.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <utility>

// Turns a PackageTrailer into bytes and back. serialize() writes a fixed head, then
// type-length-body sections sorted by type, with the digest and the optional signature last.
// parse() walks the same layout with a bounds-checked Cursor, hands each section body to a parser
// of its own and stops at the first departure from the form. Both depend on strictly increasing
// types, which is what makes the bytes reproducible. Filling a trailer goes in order: modes, links
// and other sections first, then the digest over coveredSections(), then the signature over that
// digest.
const char PackageTrailer::magic[4] = {'K', 'P', 'T', 'R'};

namespace {

// Nine read, write and execute bits plus set-user-ID, set-group-ID and sticky. File type bits lie
// above these, so a raw st_mode such as 0100644 does not fit, while 0644 and 04755 do.
constexpr quint16 kModeBits = 07777;
// The smallest link record: two empty counts. Bounds a count before anything is reserved.
constexpr qint64 kMinLinkRecord = 8;

void appendU16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToBigEndian(value, bytes);
    out.append(bytes, 2);
}

void appendU32(QByteArray &out, quint32 value)
{
    // The high byte goes first whatever the host's byte order: 70 becomes 00 00 00 46.
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void appendSection(QByteArray &out, quint16 type, const QByteArray &body)
{
    appendU16(out, type);
    // The length counts the body alone, not the 6 bytes of type and length before it.
    appendU32(out, quint32(body.size()));
    out.append(body);
}

QByteArray modesBody(const QList<quint16> &modes)
{
    QByteArray body;
    appendU32(body, quint32(modes.size()));
    for (quint16 mode : modes)
        appendU16(body, mode);
    return body;
}

// One link "a" to "b" gives 4 + (4 + 1) + (4 + 1) = 14 bytes. The strings carry their length and
// no terminator, so they are read back by count.
QByteArray linksBody(const QList<PackageTrailer::Link> &links)
{
    QByteArray body;
    appendU32(body, quint32(links.size()));
    for (const PackageTrailer::Link &link : links) {
        appendU32(body, quint32(link.path.size()));
        body.append(link.path);
        appendU32(body, quint32(link.target.size()));
        body.append(link.target);
    }
    return body;
}

/// Reads fixed-width numbers and byte strings from a span, never past its end.
class Cursor
{
public:
    // Borrows the span, so the buffer must outlive the cursor and whatever span() returned.
    // Copying a cursor copies the position, not the data.
    Cursor(const char *data, qint64 size) : m_data(data), m_size(size) {}

    qint64 left() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

    // On failure neither the value nor the position changes.
    bool u16(quint16 &value)
    {
        if (left() < 2)
            return false;
        value = qFromBigEndian<quint16>(m_data + m_pos);
        m_pos += 2;
        return true;
    }

    bool u32(quint32 &value)
    {
        if (left() < 4)
            return false;
        value = qFromBigEndian<quint32>(m_data + m_pos);
        m_pos += 4;
        return true;
    }

    /// The next `size` bytes, without copying; false when fewer are left.
    bool span(qint64 size, const char *&start)
    {
        // Comparing with left() instead of adding to m_pos keeps a huge announced size from
        // overflowing the sum.
        if (size < 0 || size > left())
            return false;
        start = m_data + m_pos;
        m_pos += size;
        return true;
    }

    // Copies, unlike span(), so the result may outlive the buffer being read.
    bool bytes(qint64 size, QByteArray &out)
    {
        const char *start = nullptr;
        if (!span(size, start))
            return false;
        out = QByteArray(start, size);
        return true;
    }

    /// A 32-bit count of bytes and the bytes.
    bool counted(QByteArray &out)
    {
        quint32 size = 0;
        // When the count is read but the bytes are missing, the cursor already stands past the
        // count, so a caller has to give up rather than try again.
        return u32(size) && bytes(size, out);
    }

private:
    const char *m_data;
    qint64 m_size;
    // Stays between 0 and m_size, because it moves only after a check against left().
    qint64 m_pos = 0;
};

// Returns false so that a caller can report and leave in one statement. Functions that return an
// optional ignore the result and return std::nullopt themselves.
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

bool parseModes(Cursor body, QList<quint16> &modes, QString *reason)
{
    quint32 count = 0;
    if (!body.u32(count))
        return fail(reason, QStringLiteral("the modes section has no count"));
    // The count must account for the rest of the body exactly: 3 modes need 6 bytes, neither 5 nor
    // 8. The product is taken in 64 bits, as a large 32-bit count would wrap. This check also
    // precedes reserve(), so memory is bounded by bytes really present, and it is why the u16()
    // result below needs no test.
    if (body.left() != qint64(count) * 2)
        return fail(reason, QStringLiteral("the modes section announces %1 modes in %2 bytes")
                                .arg(count)
                                .arg(body.left()));
    modes.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        quint16 mode = 0;
        body.u16(mode);
        if (mode & ~kModeBits)
            return fail(reason, QStringLiteral("mode %1 holds more than permission bits: %2")
                                    .arg(i)
                                    .arg(mode, 0, 8));
        modes.append(mode);
    }
    return true;
}

bool parseLinks(Cursor body, QList<PackageTrailer::Link> &links, QString *reason)
{
    quint32 count = 0;
    if (!body.u32(count))
        return fail(reason, QStringLiteral("the links section has no count"));
    // Records vary in length, so this is an upper bound only: 20 bytes left allow at most 2 links.
    // It keeps a false count from reserving gigabytes; the loop finds any real shortage.
    if (qint64(count) > body.left() / kMinLinkRecord)
        return fail(reason, QStringLiteral("the links section announces %1 links in %2 bytes")
                                .arg(count)
                                .arg(body.left()));
    links.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        PackageTrailer::Link link;
        if (!body.counted(link.path) || !body.counted(link.target))
            return fail(reason, QStringLiteral("link %1 runs past its section").arg(i));
        links.append(link);
    }
    // Leftover bytes would be lost when the links are written again, and the trailer would no
    // longer serialize to what was read.
    if (!body.atEnd())
        return fail(
            reason,
            QStringLiteral("the links section has %1 bytes after its last link").arg(body.left()));
    // Runs once the whole list is known, since duplicate paths can be seen only across links.
    return PackageTrailer::checkLinks(links, reason);
}

bool parseSignature(Cursor body, PackageTrailer::Signature &signature, QString *reason)
{
    // Exactly 8 + 64 = 72 bytes, key id first, in the order serialize() joins them. With the size
    // settled here, the two reads below cannot fail.
    if (body.left() != PackageTrailer::keyIdSize + PackageTrailer::signatureSize)
        return fail(reason, QStringLiteral("the signature section has %1 bytes").arg(body.left()));
    body.bytes(PackageTrailer::keyIdSize, signature.keyId);
    body.bytes(PackageTrailer::signatureSize, signature.bytes);
    return true;
}

// The cursor covers this section's body alone, so a wrong count inside it cannot reach into the
// next section. A failure may leave the trailer half filled; parse() then discards it.
bool parseSection(quint16 type, Cursor body, PackageTrailer &trailer, QString *reason)
{
    switch (type) {
    case PackageTrailer::ModesSection:
        return parseModes(body, trailer.modes, reason);
    case PackageTrailer::LinksSection:
        return parseLinks(body, trailer.links, reason);
    case PackageTrailer::DigestSection:
        if (body.left() != PackageTrailer::digestSize)
            return fail(reason, QStringLiteral("the digest section has %1 bytes").arg(body.left()));
        body.bytes(PackageTrailer::digestSize, trailer.digest);
        return true;
    case PackageTrailer::SignatureSection: {
        PackageTrailer::Signature signature;
        if (!parseSignature(body, signature, reason))
            return false;
        trailer.signature = signature;
        return true;
    }
    // The flags section (type 3) also lands here. Appending is enough to keep unknownSections
    // sorted, because parse() has already insisted on increasing types.
    default: {
        PackageTrailer::Section section;
        section.type = type;
        body.bytes(body.left(), section.body);
        trailer.unknownSections.append(section);
        return true;
    }
    }
}

// Takes the cursor by reference, so that parse() goes on at the first section, 12 bytes in. The
// major version is judged before the length, so a trailer of another version is reported as such.
bool parseHead(Cursor &in, qint64 size, quint16 &minor, QString *reason)
{
    const char *found = nullptr;
    if (!in.span(sizeof PackageTrailer::magic, found) ||
        QByteArray(found, sizeof PackageTrailer::magic) !=
            QByteArray(PackageTrailer::magic, sizeof PackageTrailer::magic))
        return fail(reason, QStringLiteral("no trailer magic"));
    quint16 major = 0;
    quint32 length = 0;
    if (!in.u16(major) || !in.u16(minor) || !in.u32(length))
        return fail(reason, QStringLiteral("the trailer is cut short in its first bytes"));
    if (major != PackageTrailer::majorVersion)
        return fail(reason, QStringLiteral("trailer version %1.%2; this reader knows %3.x")
                                .arg(major)
                                .arg(minor)
                                .arg(PackageTrailer::majorVersion));
    // The announced length includes the head itself, and must match the bytes given, so nothing
    // may follow the trailer.
    if (length != size)
        return fail(reason, QStringLiteral("the trailer announces %1 bytes and %2 are present")
                                .arg(length)
                                .arg(size));
    return true;
}

} // namespace

// Modes, links, digest and signature have members of their own and are not looked up here. A
// section that is present with an empty body gives an empty array, not nullopt.
std::optional<QByteArray> PackageTrailer::sectionBody(quint16 type) const
{
    for (const Section &section : unknownSections)
        if (section.type == type)
            return section.body;
    return std::nullopt;
}

void PackageTrailer::setSection(quint16 type, const std::optional<QByteArray> &body)
{
    unknownSections.removeIf([type](const Section &section) { return section.type == type; });
    if (!body)
        return;
    // Searched after the removal, which may move the elements. Inserting type 5 among 3 and 9 puts
    // it before 9; with no higher type it goes to the end.
    const auto at = std::find_if(unknownSections.begin(), unknownSections.end(),
                                 [type](const Section &section) { return section.type > type; });
    unknownSections.insert(at, Section{type, *body});
}

QByteArray PackageTrailer::coveredSections() const
{
    // Works on a copy of the list, so the trailer itself is not touched. Modes and links are added
    // even when empty, because parse() requires both sections.
    QList<Section> sections = unknownSections;
    sections.append({ModesSection, modesBody(modes)});
    sections.append({LinksSection, linksBody(links)});
    // With an unknown section of type 3 the order becomes 1, 2, 3. The digest depends on this
    // order, so changing it would invalidate existing digests.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const Section &a, const Section &b) { return a.type < b.type; });
    QByteArray out;
    for (const Section &section : sections)
        appendSection(out, section.type, section.body);
    return out;
}

// Writes the digest and signature as they stand and computes neither; they must have their fixed
// sizes, or parse() will refuse the result.
QByteArray PackageTrailer::serialize() const
{
    QByteArray sections = coveredSections();
    appendSection(sections, DigestSection, digest);
    if (signature)
        appendSection(sections, SignatureSection, signature->keyId + signature->bytes);
    QByteArray out(magic, sizeof magic);
    appendU16(out, majorVersion);
    appendU16(out, minor);
    // Without modes, links or a signature: 12 + (6 + 4) + (6 + 4) + (6 + 32) = 70 bytes. A
    // signature adds 6 + 72, making 148.
    appendU32(out, quint32(fixedSize + sections.size()));
    return out + sections;
}

std::optional<PackageTrailer> PackageTrailer::parse(const char *data, qint64 size, QString *reason)
{
    // The length field has 32 bits, so a larger size could not be announced.
    if (size > std::numeric_limits<quint32>::max()) {
        fail(reason,
             QStringLiteral("%1 bytes after the block, more than a trailer holds").arg(size));
        return std::nullopt;
    }
    Cursor in(data, size);
    PackageTrailer trailer;
    if (!parseHead(in, size, trailer.minor, reason))
        return std::nullopt;
    // Below any type, so that a first section of type 0 is accepted.
    int previous = -1;
    QSet<int> seen;
    while (!in.atEnd()) {
        quint16 type = 0;
        quint32 length = 0;
        const char *body = nullptr;
        if (!in.u16(type) || !in.u32(length) || !in.span(length, body)) {
            fail(reason, QStringLiteral("a section runs past the end of the trailer"));
            return std::nullopt;
        }
        // One comparison enforces both order and uniqueness; the type is told apart only for the
        // message.
        if (int(type) <= previous) {
            fail(reason,
                 type == previous
                     ? QStringLiteral("section %1 appears twice").arg(type)
                     : QStringLiteral("section %1 comes after section %2").arg(type).arg(previous));
            return std::nullopt;
        }
        previous = type;
        seen.insert(type);
        if (!parseSection(type, Cursor(body, length), trailer, reason))
            return std::nullopt;
    }
    // The digest is counted over the sections as serialize() writes them; a trailer without
    // one of them would not give back its own bytes.
    const std::pair<int, const char *> required[] = {
        {ModesSection, "modes"}, {LinksSection, "links"}, {DigestSection, "digest"}};
    for (const auto &[type, name] : required) {
        if (!seen.contains(type)) {
            fail(reason, QStringLiteral("the trailer has no %1 section").arg(QLatin1String(name)));
            return std::nullopt;
        }
    }
    // Only the form has been checked. Comparing the digest with the package and verifying the
    // signature are left to the caller.
    return trailer;
}

bool PackageTrailer::checkLinkPath(const QByteArray &path, QString *reason)
{
    // Messages quote a printable form, as the path is raw bytes from the package; the checks use
    // the bytes themselves.
    const QString shown = PrintableText::of(QString::fromUtf8(path));
    if (path.isEmpty())
        return fail(reason, QStringLiteral("a link with an empty path"));
    if (path.contains('\0'))
        return fail(reason, QStringLiteral("a link path holds a NUL byte"));
    if (path.startsWith('/'))
        return fail(reason, QStringLiteral("the link path \"%1\" is absolute").arg(shown));
    // Checking each component for '.', '..' and emptiness also refuses every spelling of the
    // destination folder itself ("." , "./", "a/..").
    for (const QByteArray &component : path.split('/')) {
        // "a//b" and "a/" fail through an empty component and "a/../b" through "..", while "..a"
        // is an ordinary name and passes.
        if (component.isEmpty() || component == "." || component == "..")
            return fail(
                reason,
                QStringLiteral("the link path \"%1\" is not made of plain names").arg(shown));
    }
    return true;
}

bool PackageTrailer::checkLinks(const QList<Link> &links, QString *reason)
{
    QSet<QByteArray> paths;
    for (const Link &link : links) {
        if (!checkLinkPath(link.path, reason))
            return false;
        // The kernel stores neither an empty target nor one with a NUL in it.
        if (link.target.isEmpty() || link.target.contains('\0'))
            return fail(reason, QStringLiteral("the link \"%1\" has an empty target or one "
                                               "holding a NUL byte")
                                    .arg(PrintableText::of(QString::fromUtf8(link.path))));
        if (paths.contains(link.path))
            return fail(reason, QStringLiteral("the link \"%1\" is named twice")
                                    .arg(PrintableText::of(QString::fromUtf8(link.path))));
        paths.insert(link.path);
    }
    return true;
}
