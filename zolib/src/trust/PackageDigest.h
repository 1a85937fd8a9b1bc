// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The SHA-256 digest that a package's trailer carries over the package and its sections.
#pragma once

#include <QByteArray>

#include <memory>

class PackageTrailer;
struct evp_md_ctx_st;

/**
 * The digest covers the package from its marker to the end of its block, then the trailer's
 * sections other than the digest and the signature (PackageTrailer::coveredSections()), so
 * that modes and links cannot be changed without the digest changing. The bytes are fed as
 * they lie (a mapped file of any size), never copied.
 */
class PackageDigest
{
public:
    PackageDigest();
    ~PackageDigest();
    PackageDigest(const PackageDigest &) = delete;
    PackageDigest &operator=(const PackageDigest &) = delete;

    /// False when OpenSSL refuses (it cannot allocate, or result() was taken).
    bool addData(const char *data, qint64 size);
    /// The 32 bytes of SHA-256; empty after any failure. Ends the digest.
    QByteArray result();

    /// The digest of the package `package` (marker to end of block) with `trailer`'s covered
    /// sections; empty on failure.
    static QByteArray of(const char *package, qint64 size, const PackageTrailer &trailer);

private:
    struct ContextFree
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
    bool m_ok = false;
};
