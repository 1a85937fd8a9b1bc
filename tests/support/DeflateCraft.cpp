// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writing deflate blocks bit by bit, with canonical Huffman codes from code lengths.
#include "DeflateCraft.h"

#include <QtEndian>

#include <algorithm>

#include <zlib.h>

namespace DeflateCraft {

namespace {

// Builds zlib streams made of one dynamic Huffman block, from code lengths the caller picks.
// dynamicBlock() writes the block header, the code lengths and the symbols into a BitWriter, using
// canonical() to turn lengths into codes, and the writer then adds the zlib header and checksum.
// The lengths are not checked for forming a complete code, which incompleteCodeStream() relies on.
struct Code
{
    unsigned value;
    int length;
};

// Codes of one length are consecutive, in symbol order. Lengths 2, 2, 2, 3, 3 give 00, 01, 10,
// then (0 + 3) << 1 = 6, so 110 and 111. Length 0 gets no code.
std::vector<Code> canonical(const std::vector<int> &lengths)
{
    int longest = 0;
    for (int l : lengths)
        longest = std::max(longest, l);
    std::vector<int> count(static_cast<size_t>(longest + 1), 0);
    for (int l : lengths)
        if (l)
            ++count[static_cast<size_t>(l)];
    std::vector<unsigned> next(static_cast<size_t>(longest + 2), 0);
    unsigned value = 0;
    for (int b = 1; b <= longest; ++b) {
        value = (value + static_cast<unsigned>(count[static_cast<size_t>(b - 1)])) << 1;
        next[static_cast<size_t>(b)] = value;
    }
    std::vector<Code> codes(lengths.size(), Code{0, 0});
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = {next[static_cast<size_t>(lengths[s])]++, lengths[s]};
    return codes;
}

} // namespace

void BitWriter::bits(unsigned value, int count)
{
    for (int i = 0; i < count; ++i)
        push((value >> i) & 1);
}

// Deflate packs Huffman codes from the highest bit and other fields from the lowest: 6 in three
// bits goes out as 1, 1, 0 here and as 0, 1, 1 from bits().
void BitWriter::code(unsigned value, int length)
{
    for (int i = length - 1; i >= 0; --i)
        push((value >> i) & 1);
}

// `data` is the uncompressed content, used for the Adler-32 trailer, so it must match what the
// blocks decode to.
QByteArray BitWriter::zlib(const QByteArray &data) const
{
    QByteArray out("\x78\x9c", 2);
    out += m_bytes;
    const uLong sum =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()),
                static_cast<uInt>(data.size()));
    char trailer[4];
    qToBigEndian<quint32>(static_cast<quint32>(sum), trailer);
    return out + QByteArray(trailer, 4);
}

void BitWriter::push(unsigned bit)
{
    // Each byte fills from its lowest bit, and unused bits of the last one stay zero.
    if (m_used % 8 == 0)
        m_bytes.append('\0');
    m_bytes[m_bytes.size() - 1] = static_cast<char>(m_bytes.back() | (bit << (m_used % 8)));
    ++m_used;
}

QByteArray dynamicBlock(const std::vector<int> &litLengths, const std::vector<int> &distLengths,
                        const std::vector<int> &symbols, const QByteArray &data)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    // Marks the final block; the next field, 2, selects dynamic codes.
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(static_cast<unsigned>(litLengths.size() - 257), 5);
    w.bits(static_cast<unsigned>(distLengths.size() - 1), 5);
    // The code-length code itself is complete: 2 + 2 + 2 + 3 + 3 bits.
    std::vector<int> clLengths(19, 0);
    clLengths[0] = clLengths[1] = clLengths[2] = 2;
    clLengths[9] = clLengths[18] = 3;
    // The field holds the count less 4, so 18 lengths follow and the last in the order, for symbol
    // 15, is left out.
    w.bits(14, 4);
    for (int i = 0; i < 18; ++i)
        w.bits(static_cast<unsigned>(clLengths[static_cast<size_t>(order[i])]), 3);
    const std::vector<Code> cl = canonical(clLengths);
    // One list, as a run of zeros may cross from the literal lengths into the distance lengths.
    std::vector<int> all = litLengths;
    all.insert(all.end(), distLengths.begin(), distLengths.end());
    for (size_t i = 0; i < all.size();) {
        size_t run = 0;
        while (i + run < all.size() && all[i + run] == 0 && run < 138)
            ++run;
        // Symbol 18 stands for 11 to 138 zeros: 200 zeros become runs of 138 and 62, written as
        // 127 and 51. Shorter runs go out singly.
        if (run >= 11) {
            w.code(cl[18].value, cl[18].length);
            w.bits(static_cast<unsigned>(run - 11), 7);
            i += run;
        } else {
            // A length in use must be 0, 1, 2 or 9, since the others have no code here.
            const Code &c = cl[static_cast<size_t>(all[i])];
            w.code(c.value, c.length);
            ++i;
        }
    }
    const std::vector<Code> lit = canonical(litLengths);
    for (int s : symbols)
        w.code(lit[static_cast<size_t>(s)].value, lit[static_cast<size_t>(s)].length);
    return w.zlib(data);
}

QByteArray incompleteCodeStream(const QByteArray &data)
{
    std::vector<int> symbols;
    symbols.reserve(static_cast<size_t>(data.size()) + 1);
    for (char c : data)
        symbols.push_back(static_cast<unsigned char>(c));
    // End of block; dynamicBlock() does not add it.
    symbols.push_back(256);
    // 257 codes of 9 bits use just over half of the 512 possible, which leaves the code
    // incomplete.
    return dynamicBlock(std::vector<int>(257, 9), {1}, symbols, data);
}

} // namespace DeflateCraft
