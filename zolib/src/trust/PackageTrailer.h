// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What a package says of itself after its block: modes, links, digest and signature.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

/**
 * The trailer that follows a package's compressed block. Installers that predate it stop
 * reading at the end of the block, so a package cut there is still a whole package.
 *
 * Every number is big-endian, as in the rest of the format; docs/format.md gives the bytes.
 * Sections come in increasing order of their type, so a trailer has one byte form only:
 * serialize() of a parsed trailer gives back the bytes it was parsed from, and the digest
 * has one set of bytes to cover.
 */
class PackageTrailer
{
public:
    /// A symbolic link below the packed folder. Both are the file system's own bytes.
    struct Link
    {
        QByteArray path;   ///< relative to the packed root, components joined by '/'
        QByteArray target; ///< as readlink gives it; may point anywhere
    };

    struct Signature
    {
        QByteArray keyId; ///< keyIdSize bytes
        QByteArray bytes; ///< signatureSize bytes, Ed25519 over the digest
    };

    /// A section this version does not know: kept whole, so that the digest still covers it
    /// and re-signing a package keeps it.
    struct Section
    {
        quint16 type = 0;
        QByteArray body;
    };

    enum SectionType : quint16
    {
        ModesSection = 1,
        LinksSection = 2,
        // The highest two types, so that they come last and everything before them is
        // what the digest covers.
        DigestSection = 0xFFFE,
        SignatureSection = 0xFFFF,
    };

    static const char magic[4];
    /// A reader takes any trailer of its own major version: a minor step only adds sections,
    /// which older readers skip.
    static constexpr quint16 majorVersion = 1;
    static constexpr quint16 minorVersion = 0;
    static constexpr int fixedSize = 12;  ///< magic, major, minor, length
    static constexpr int sectionHead = 6; ///< type, length
    static constexpr int digestSize = 32; ///< SHA-256
    static constexpr int keyIdSize = 8;
    static constexpr int signatureSize = 64;

    /// As read, so that a tool that re-signs a newer trailer does not relabel it as its own.
    quint16 minor = minorVersion;
    QList<quint16> modes; ///< permission bits (07777) of every folder and file, in tree order
    QList<Link> links;
    QByteArray digest; ///< digestSize bytes
    std::optional<Signature> signature;
    QList<Section> unknownSections; ///< in increasing type order, below DigestSection

    /// The body of the section of `type` among those this class does not read itself;
    /// nullopt without one.
    std::optional<QByteArray> sectionBody(quint16 type) const;
    /// Puts such a section in its place by type, replacing one of that type; nullopt
    /// removes it.
    void setSection(quint16 type, const std::optional<QByteArray> &body);

    QByteArray serialize() const;
    /// The sections that the digest covers (all but the digest and the signature), as
    /// serialize() writes them.
    QByteArray coveredSections() const;

    /// Reads a trailer that fills exactly `size` bytes. On failure returns std::nullopt and,
    /// when `reason` is given, says why.
    static std::optional<PackageTrailer> parse(const char *data, qint64 size,
                                               QString *reason = nullptr);

    /// True when every link path names an entry strictly below the destination folder and
    /// no two links share a path. The target is not checked beyond being a possible link
    /// target: the installer creates links but never writes through them.
    static bool checkLinks(const QList<Link> &links, QString *reason = nullptr);
    static bool checkLinkPath(const QByteArray &path, QString *reason = nullptr);
};
