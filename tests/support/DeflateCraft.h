// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Hand-made deflate streams, for blocks no deflate would write.
#pragma once

#include <QByteArray>

#include <vector>

namespace DeflateCraft {

/// Deflate's bit order: fields from the low bit up, Huffman codes from their top bit.
class BitWriter
{
public:
    void bits(unsigned value, int count);
    void code(unsigned value, int length);
    /// The zlib stream: the usual header, these bits, the Adler-32 of `data`.
    QByteArray zlib(const QByteArray &data) const;

private:
    void push(unsigned bit);
    QByteArray m_bytes;
    int m_used = 0;
};

/// A zlib stream of one final dynamic block with these literal/length and
/// distance code lengths (0: unused; each 0, 1, 2 or 9), coding `symbols`
/// (literals and end of block only), closed by the Adler-32 of `data`.
QByteArray dynamicBlock(const std::vector<int> &litLengths, const std::vector<int> &distLengths,
                        const std::vector<int> &symbols, const QByteArray &data);

/// `data` as literals under a code that leaves half its space unused: every
/// literal and the end of block nine bits long. zlib refuses it.
QByteArray incompleteCodeStream(const QByteArray &data);

} // namespace DeflateCraft
