// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The whole check of a package, shared by verify and extract: would the installer take it?
#pragma once

#include "ExitCode.h"
#include "PackageFile.h"
#include "PackageTrailer.h"
#include "PayloadReader.h"

#include <memory>
#include <optional>

class QIODevice;

/// Three steps, each only after the one before succeeded.
class PackageCheck
{
public:
    /// Marker, header fields, file size limit, checksum of the compressed block.
    Failure checkHeader(const QString &path);
    /// The tree section: plain names, limits, the auto-executable file.
    Failure checkTree();
    /// Every file's bytes and the payload's exact end; the contents go to sink if given.
    Failure checkContents(QIODevice *sink, const QString &progressLabel);

    /// The trailer, when there is one: readable, its digest matching, fitting the tree.
    Failure checkTrailer();

    const PackageFile &package() const { return m_package; }
    const std::optional<PackageTrailer> &trailer() const { return m_trailer; }
    const PayloadReader &payload() const { return *m_payload; }
    PayloadReader &payload() { return *m_payload; }

private:
    PackageFile m_package;
    std::unique_ptr<PayloadReader> m_payload;
    std::optional<PackageTrailer> m_trailer;
};
