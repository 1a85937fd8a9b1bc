// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Two decoders behind one stepping interface: ISA-L for the usual streams, zlib for the rest.
#include "Inflater.h"

#include "platform/Platform.h"

#include <new>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

// Linked into the program where ISA-L's static library is (the self-contained installer's
// build asks for them); null otherwise.
#pragma weak isal_inflate_init
#pragma weak isal_inflate

namespace {

// Both libraries count in 32 bits; longer spans are handed over in pieces.
constexpr qint64 kPiece = qint64(1) << 30;
constexpr qint64 kHeaderSize = 2;

/// The header zlib accepts with its default 32 KiB window and that needs no
/// dictionary, with the largest window declared: ISA-L then decodes the
/// stream with the same limits zlib would apply.
bool isPlainHeader(const char *data, qint64 length)
{
    if (length < kHeaderSize)
        return false;
    const unsigned cmf = static_cast<unsigned char>(data[0]);
    const unsigned flg = static_cast<unsigned char>(data[1]);
    const bool checkOk = (cmf * 256 + flg) % 31 == 0;
    const bool deflate = (cmf & 0x0f) == Z_DEFLATED;
    const bool fullWindow = (cmf >> 4) == 7;
    const bool dictionary = (flg & 0x20) != 0;
    return checkOk && deflate && fullWindow && !dictionary;
}

/// ISA-L's two calls: linked in, or else found at run time where the shared library is
/// installed; zlib decodes where neither is.
struct IsalCalls
{
    decltype(&isal_inflate_init) init = nullptr;
    decltype(&isal_inflate) inflate = nullptr;

    bool available() const { return init && inflate; }

    static const IsalCalls &get()
    {
        static const IsalCalls calls = [] {
            IsalCalls found;
            if (&isal_inflate_init && &isal_inflate) {
                found.init = &isal_inflate_init;
                found.inflate = &isal_inflate;
                return found;
            }
            const char *const library = "libisal.so.2";
            found.init = reinterpret_cast<decltype(&isal_inflate_init)>(
                Platform::sharedLibrarySymbol(library, "isal_inflate_init"));
            found.inflate = reinterpret_cast<decltype(&isal_inflate)>(
                Platform::sharedLibrarySymbol(library, "isal_inflate"));
            return found;
        }();
        return calls;
    }
};

} // namespace

class Inflater::Engine
{
public:
    Engine(const char *data, qint64 length) : m_next(data), m_left(length) {}
    virtual ~Engine() = default;
    virtual bool started() const = 0;
    virtual Result step(char *out, qint64 room, qint64 &produced) = 0;
    virtual qint64 unusedInput() const = 0;

    bool cutShort() const { return m_cutShort; }
    const char *reason() const { return m_reason; }

protected:
    /// The next piece of input once the previous one is used up.
    bool nextPiece(const char *&piece, qint64 &size)
    {
        if (m_left <= 0)
            return false;
        piece = m_next;
        size = qMin(m_left, kPiece);
        m_next += size;
        m_left -= size;
        return true;
    }
    bool inputLeft() const { return m_left > 0; }
    qint64 piecesLeft() const { return m_left; }
    Result refuse(bool cut, const char *reason)
    {
        m_cutShort = cut;
        m_reason = reason;
        return Corrupt;
    }

private:
    const char *m_next;
    qint64 m_left;
    bool m_cutShort = false;
    const char *m_reason = "";
};

class Inflater::ZlibEngine : public Inflater::Engine
{
public:
    ZlibEngine(const char *data, qint64 length) : Engine(data, length)
    {
        m_ok = inflateInit(&m_stream) == Z_OK;
    }
    ~ZlibEngine() override
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }

    bool started() const override { return m_ok; }

    Result step(char *out, qint64 room, qint64 &produced) override
    {
        const char *piece = nullptr;
        qint64 size = 0;
        if (m_stream.avail_in == 0 && nextPiece(piece, size)) {
            m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece));
            m_stream.avail_in = static_cast<uInt>(size);
        }
        m_stream.next_out = reinterpret_cast<Bytef *>(out);
        m_stream.avail_out = static_cast<uInt>(qMin(room, kPiece));
        const uInt before = m_stream.avail_out;
        const int rc = inflate(&m_stream, Z_NO_FLUSH);
        produced = before - m_stream.avail_out;
        switch (rc) {
        case Z_STREAM_END:
            return End;
        case Z_OK:
            return More;
        case Z_BUF_ERROR:
            // Room for output was given, so no progress means the input ran
            // out before the stream's end: the block is cut short.
            return m_stream.avail_in == 0 && !inputLeft() ? refuse(true, "cut short") : More;
        case Z_MEM_ERROR:
            return NoMemory;
        default:
            return refuse(false, m_stream.msg ? m_stream.msg : "zlib error");
        }
    }

    qint64 unusedInput() const override { return m_stream.avail_in + piecesLeft(); }

private:
    z_stream m_stream = {};
    bool m_ok = false;
};

class Inflater::IsalEngine : public Inflater::Engine
{
public:
    // The header has been checked already; ISA-L reads the raw deflate data
    // and verifies the Adler-32 that follows them.
    IsalEngine(const char *data, qint64 length)
        : Engine(data + kHeaderSize, length - kHeaderSize),
          m_state(new (std::nothrow) inflate_state)
    {
        if (m_state) {
            IsalCalls::get().init(m_state.get());
            m_state->crc_flag = ISAL_ZLIB_NO_HDR_VER;
        }
    }

    bool started() const override { return m_state != nullptr; }

    Result step(char *out, qint64 room, qint64 &produced) override
    {
        inflate_state &s = *m_state;
        const char *piece = nullptr;
        qint64 size = 0;
        if (s.avail_in == 0 && nextPiece(piece, size)) {
            s.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(piece));
            s.avail_in = static_cast<uint32_t>(size);
        }
        s.next_out = reinterpret_cast<uint8_t *>(out);
        s.avail_out = static_cast<uint32_t>(qMin(room, kPiece));
        const uint32_t roomBefore = s.avail_out;
        const uint32_t inputBefore = s.avail_in;
        const int rc = IsalCalls::get().inflate(&s);
        produced = roomBefore - s.avail_out;
        if (rc != ISAL_DECOMP_OK)
            return refuse(false, "invalid deflate data");
        if (s.block_state == ISAL_BLOCK_FINISH)
            return End;
        // Short of the end, ISA-L stops only when the output is full or the
        // input is used up: with room left and no input to come, the block
        // is cut short. No progress at all would loop for ever.
        const bool inputUsedUp = s.avail_in == 0 && !inputLeft();
        if (s.avail_out > 0 && inputUsedUp)
            return refuse(true, "cut short");
        if (produced == 0 && s.avail_in == inputBefore)
            return refuse(false, "no progress");
        return More;
    }

    // ISA-L keeps what it read ahead in its bit buffer, also after the stream's end.
    qint64 unusedInput() const override
    {
        return m_state->avail_in + m_state->read_in_length / 8 + piecesLeft();
    }

private:
    std::unique_ptr<inflate_state> m_state;
};

Inflater::Inflater(const char *data, qint64 length, Decoder decoder)
{
    if (decoder == Fastest && isPlainHeader(data, length) && IsalCalls::get().available())
        m_engine.reset(new (std::nothrow) IsalEngine(data, length));
    else
        m_engine.reset(new (std::nothrow) ZlibEngine(data, length));
}

Inflater::~Inflater() = default;

bool Inflater::started() const
{
    return m_engine && m_engine->started();
}

Inflater::Result Inflater::step(char *out, qint64 room, qint64 &produced)
{
    produced = 0;
    if (!started())
        return NoMemory;
    return m_engine->step(out, room, produced);
}

qint64 Inflater::unusedInput() const
{
    return started() ? m_engine->unusedInput() : 0;
}

bool Inflater::cutShort() const
{
    return started() && m_engine->cutShort();
}

const char *Inflater::reason() const
{
    return started() ? m_engine->reason() : "";
}
