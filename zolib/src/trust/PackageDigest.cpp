// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// SHA-256 through OpenSSL's EVP interface, fed piece by piece.
#include "PackageDigest.h"

#include "PackageTrailer.h"

#include <QtGlobal>

#include <openssl/evp.h>

namespace {
// EVP takes a size_t; pieces keep any one call well inside it on every platform.
constexpr qint64 kPiece = qint64(1) << 30;
} // namespace

void PackageDigest::ContextFree::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

PackageDigest::PackageDigest() : m_context(EVP_MD_CTX_new())
{
    m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
}

PackageDigest::~PackageDigest() = default;

bool PackageDigest::addData(const char *data, qint64 size)
{
    for (qint64 done = 0; m_ok && done < size;) {
        const qint64 n = qMin(kPiece, size - done);
        m_ok = EVP_DigestUpdate(m_context.get(), data + done, size_t(n)) == 1;
        done += n;
    }
    return m_ok && size >= 0;
}

QByteArray PackageDigest::result()
{
    if (!m_ok)
        return QByteArray();
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    m_ok = EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char *>(out.data()),
                              &length) == 1;
    // A second result() must not pass for the digest of nothing.
    const bool finished = m_ok;
    m_ok = false;
    if (!finished)
        return QByteArray();
    out.truncate(int(length));
    return out;
}

QByteArray PackageDigest::of(const char *package, qint64 size, const PackageTrailer &trailer)
{
    PackageDigest digest;
    const QByteArray sections = trailer.coveredSections();
    if (!digest.addData(package, size) || !digest.addData(sections.constData(), sections.size()))
        return QByteArray();
    return digest.result();
}
