// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Decoding one zlib stream held in memory, step by step, into room the caller gives.
#pragma once

#include <QtGlobal>

#include <memory>

/**
 * Inflates one zlib stream held in memory. Bytes after the stream's end are
 * ignored; a stream cut short, a damaged one or a wrong Adler-32 is Corrupt.
 * Input of any length is handed over in pieces, so blocks beyond 4 GiB work.
 *
 *     Inflater inflater(block, length);
 *     while ((result = inflater.step(buffer, size, produced)) == Inflater::More) ...
 *
 * A stream with a 32 KiB window and no preset dictionary (what deflate writes
 * at its usual settings) is decoded by ISA-L's inflate, about twice as fast as
 * zlib's; any other header goes to zlib. The header is checked here as zlib
 * checks it and ISA-L verifies the trailer, so both refuse the same cuts,
 * damage and wrong checksums. One difference stays: zlib refuses a block whose
 * Huffman code leaves codes unassigned (an incomplete code), ISA-L decodes it
 * as long as no unassigned code occurs. No deflate writes such a block, and
 * what comes out of one still has to match the stream's Adler-32; a checker
 * that must refuse whatever zlib refuses asks for the Strict decoder.
 */
class Inflater
{
public:
    enum Decoder
    {
        /// ISA-L where the header allows it, zlib for the rest.
        Fastest,
        /// zlib alone, which also refuses incomplete Huffman codes.
        Strict
    };

    Inflater(const char *data, qint64 length, Decoder decoder = Fastest);
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    /// False when the decoder's state could not be allocated.
    bool started() const;

    enum Result
    {
        More,
        End,
        Corrupt,
        NoMemory
    };

    /// Inflates into [out, out + room) and reports how many bytes came out.
    /// After End, Corrupt or NoMemory no further step may be asked for.
    Result step(char *out, qint64 room, qint64 &produced);

    /// After End: the bytes of the input that follow the stream's Adler-32.
    qint64 unusedInput() const;
    /// After Corrupt: whether the input ended before the stream did.
    bool cutShort() const;
    /// After Corrupt: the decoder's own word for the damage.
    const char *reason() const;

private:
    class Engine;
    class ZlibEngine;
    class IsalEngine;
    std::unique_ptr<Engine> m_engine;
};
