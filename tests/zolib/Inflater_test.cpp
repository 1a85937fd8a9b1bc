// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The stepping inflater against zlib itself: good streams of every header, damage of every kind.
#include "DeflateCraft.h"
#include "Inflater.h"
#include "TestSupport.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <zlib.h>

using DeflateCraft::BitWriter;
using DeflateCraft::dynamicBlock;

namespace {

QByteArray repetitive(qsizetype size)
{
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += "entry " + QByteArray::number(i % 613) + " of a repetitive payload\n";
    return text.left(size);
}

/// A zlib stream as deflate writes it with these settings.
QByteArray zlibStream(const QByteArray &data, int level = Z_DEFAULT_COMPRESSION,
                      int windowBits = 15, const QByteArray &dictionary = QByteArray())
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (!dictionary.isEmpty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dictionary.constData()),
                             static_cast<uInt>(dictionary.size()));
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

/// What zlib itself makes of a stream: the data, or nothing when it refuses.
std::optional<QByteArray> zlibVerdict(const QByteArray &stream)
{
    z_stream z = {};
    inflateInit(&z);
    QByteArray out;
    char buffer[16384];
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

/// What the inflater makes of it, handed `room` bytes at a time.
std::optional<QByteArray> inflated(const QByteArray &stream, qint64 room = 65536,
                                   Inflater::Decoder decoder = Inflater::Fastest)
{
    Inflater inflater(stream.constData(), stream.size(), decoder);
    EXPECT_TRUE(inflater.started());
    QByteArray out;
    std::vector<char> buffer(static_cast<size_t>(room));
    for (;;) {
        qint64 produced = 0;
        const Inflater::Result result = inflater.step(buffer.data(), room, produced);
        out.append(buffer.data(), produced);
        if (result == Inflater::End)
            return out;
        if (result != Inflater::More)
            return std::nullopt;
    }
}

/// Steps until the inflater stops, the data thrown away.
Inflater::Result runToEnd(Inflater &inflater)
{
    std::vector<char> out(1 << 16);
    qint64 produced = 0;
    Inflater::Result result = Inflater::More;
    while (result == Inflater::More)
        result = inflater.step(out.data(), qint64(out.size()), produced);
    return result;
}

QByteArray withByte(QByteArray stream, qsizetype at, char value)
{
    stream[at] = value;
    return stream;
}

/// The stream with another first header byte and a second that passes the header check.
QByteArray withCmf(QByteArray stream, unsigned char cmf)
{
    stream[0] = static_cast<char>(cmf);
    stream[1] = static_cast<char>((31 - (cmf * 256) % 31) % 31);
    return stream;
}

TEST(Inflater, DecodesWhatDeflateWritesWhateverTheRoom)
{
    const std::vector<QByteArray> inputs = {
        QByteArray(1, 'x'), repetitive(300000), TestSupport::randomBytes(200000, 3),
        repetitive(70000) + TestSupport::randomBytes(70000, 4) + repetitive(70000)};
    for (const QByteArray &data : inputs) {
        for (int level : {0, 1, 6, 9}) {
            const QByteArray stream = zlibStream(data, level);
            for (qint64 room : {1, 7, 4096, 1 << 20}) {
                if (room < 4096 && data.size() > 100000)
                    continue; // a byte at a time over 100 KB proves nothing more
                const std::optional<QByteArray> out = inflated(stream, room);
                ASSERT_TRUE(out) << "level " << level << " room " << room;
                EXPECT_EQ(*out, data) << "level " << level << " room " << room;
            }
        }
    }
}

TEST(Inflater, NeverReadsPastTheStreamsEnd)
{
    // A mapped package may end with its block, right before an unmapped page:
    // the stream is put flush against a page that may not be read.
    const long page = sysconf(_SC_PAGESIZE);
    const std::vector<QByteArray> streams = {
        zlibStream(repetitive(200000)), zlibStream(TestSupport::randomBytes(100000, 21), 0),
        zlibStream(TestSupport::randomBytes(5000, 22)), zlibStream(QByteArray(1, 'z'))};
    for (const QByteArray &stream : streams) {
        for (qsizetype cut : {stream.size(), stream.size() - 3}) {
            const qsizetype pages = (cut + page - 1) / page + 1;
            char *region =
                static_cast<char *>(mmap(nullptr, size_t(pages * page), PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            ASSERT_NE(region, MAP_FAILED);
            ASSERT_EQ(mprotect(region + (pages - 1) * page, size_t(page), PROT_NONE), 0);
            char *start = region + (pages - 1) * page - cut;
            memcpy(start, stream.constData(), size_t(cut));
            Inflater inflater(start, cut);
            std::vector<char> out(1 << 16);
            Inflater::Result result = Inflater::More;
            while (result == Inflater::More) {
                qint64 produced = 0;
                result = inflater.step(out.data(), qint64(out.size()), produced);
            }
            EXPECT_EQ(result, cut == stream.size() ? Inflater::End : Inflater::Corrupt);
            munmap(region, size_t(pages * page));
        }
    }
}

TEST(Inflater, EveryHeaderZlibAcceptsOrRefuses)
{
    const QByteArray data = repetitive(50000);
    struct HeaderCase
    {
        const char *name;
        QByteArray stream;
        bool accepted;
    };
    const QByteArray plain = zlibStream(data);
    const std::vector<HeaderCase> cases = {
        {"small windows", zlibStream(data, 6, 9), true},
        {"12-bit window", zlibStream(data, 6, 12), true},
        {"preset dictionary", zlibStream(data, 6, 15, "entry 1 of"), false},
        {"header check off by one", withByte(plain, 1, static_cast<char>(plain[1] + 1)), false},
        {"same header rewritten", withCmf(plain, 0x78), true},
        {"not deflate", withCmf(plain, 0x77), false},
        {"window beyond 32 KiB", withCmf(plain, 0x88), false},
        {"one byte", plain.left(1), false},
        {"nothing", QByteArray(), false},
    };
    for (const HeaderCase &c : cases) {
        ASSERT_EQ(zlibVerdict(c.stream).has_value(), c.accepted) << c.name << ": fixture";
        const std::optional<QByteArray> out = inflated(c.stream);
        EXPECT_EQ(out.has_value(), c.accepted) << c.name;
        if (c.accepted && out) {
            EXPECT_EQ(*out, data) << c.name;
        }
    }
}

TEST(Inflater, RefusesCutsDamageAndWrongChecksumsLikeZlib)
{
    const QByteArray data = repetitive(20000) + TestSupport::randomBytes(3000, 9);
    const QByteArray stream = zlibStream(data);
    // Every cut, the checksum's last byte included.
    for (qsizetype keep = 0; keep < stream.size(); keep += keep < 40 ? 1 : 97)
        EXPECT_FALSE(inflated(stream.left(keep))) << "cut to " << keep;
    EXPECT_FALSE(inflated(stream.left(stream.size() - 1)));
    // A wrong Adler-32, and damage inside the data.
    EXPECT_FALSE(inflated(
        withByte(stream, stream.size() - 2, static_cast<char>(stream[stream.size() - 2] ^ 4))));
    EXPECT_FALSE(inflated(
        withByte(stream, stream.size() / 2, static_cast<char>(stream[stream.size() / 2] ^ 0x10))));
    // Bytes after the stream's end are not part of it.
    const std::optional<QByteArray> trailing = inflated(stream + "trailing bytes");
    ASSERT_TRUE(trailing);
    EXPECT_EQ(*trailing, data);
}

TEST(Inflater, RefusesBlocksZlibCallsInvalid)
{
    // A stored block whose length and its complement disagree.
    BitWriter stored;
    stored.bits(1, 1);
    stored.bits(0, 2);
    stored.bits(0, 5);
    for (unsigned byte : {0x04u, 0x00u, 0x00u, 0x00u, 0x61u, 0x62u, 0x63u, 0x64u})
        stored.bits(byte, 8);
    // A match reaching back before the first byte: 'a', then length 3 at distance 2.
    BitWriter tooFar;
    tooFar.bits(1, 1);
    tooFar.bits(1, 2);
    tooFar.code(0x30 + 'a', 8);
    tooFar.code(1, 7);
    tooFar.code(1, 5);
    tooFar.code(0, 7);
    // Block type 3 does not exist.
    BitWriter reserved;
    reserved.bits(1, 1);
    reserved.bits(3, 2);
    reserved.bits(0, 5);
    // Two literal codes of one bit plus end of block: over-subscribed.
    std::vector<int> over(257, 0);
    over['a'] = 1;
    over['b'] = 1;
    over[256] = 1;

    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"stored lengths", stored.zlib("abcd")},
        {"distance too far back", tooFar.zlib("aaaa")},
        {"reserved block type", reserved.zlib(QByteArray())},
        {"over-subscribed code", dynamicBlock(over, {1}, {'a', 256}, "a")},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(zlibVerdict(c.second)) << c.first << ": fixture";
        EXPECT_FALSE(inflated(c.second)) << c.first;
    }

    // The fixtures' writer is right: the same block with a complete code decodes.
    std::vector<int> complete(257, 0);
    complete['a'] = 1;
    complete[256] = 1;
    const QByteArray good = dynamicBlock(complete, {1}, {'a', 'a', 'a', 256}, "aaa");
    ASSERT_EQ(zlibVerdict(good), std::optional<QByteArray>("aaa"));
    EXPECT_EQ(inflated(good), std::optional<QByteArray>("aaa"));
}

TEST(Inflater, IncompleteCodeDecodesOnlyWithItsChecksum)
{
    // The one known difference from zlib (see Inflater.h): a literal code
    // using three quarters of its code space. zlib refuses the block; here it
    // decodes, and the stream's Adler-32 still decides.
    std::vector<int> lengths(257, 0);
    lengths['a'] = 1;
    lengths[256] = 2;
    const std::vector<int> symbols = {'a', 'a', 'a', 'a', 256};
    ASSERT_FALSE(zlibVerdict(dynamicBlock(lengths, {1}, symbols, "aaaa")));
    EXPECT_EQ(inflated(dynamicBlock(lengths, {1}, symbols, "aaaa")),
              std::optional<QByteArray>("aaaa"));
    EXPECT_FALSE(inflated(dynamicBlock(lengths, {1}, symbols, "aaab")));
    // Every literal nine bits long: half the code space unused.
    const QByteArray data = TestSupport::randomBytes(5000, 8);
    ASSERT_FALSE(zlibVerdict(DeflateCraft::incompleteCodeStream(data)));
    EXPECT_EQ(inflated(DeflateCraft::incompleteCodeStream(data)), std::optional<QByteArray>(data));
}

TEST(Inflater, StrictDecoderRefusesWhatZlibRefuses)
{
    const QByteArray data = TestSupport::randomBytes(5000, 8);
    const QByteArray incomplete = DeflateCraft::incompleteCodeStream(data);
    ASSERT_EQ(inflated(incomplete), std::optional<QByteArray>(data)) << "the faster decoder";
    Inflater strict(incomplete.constData(), incomplete.size(), Inflater::Strict);
    EXPECT_EQ(runToEnd(strict), Inflater::Corrupt);
    EXPECT_FALSE(strict.cutShort());
    EXPECT_STRNE(strict.reason(), "");
    // What zlib accepts, the strict decoder decodes too, whatever the room.
    for (const QByteArray &good :
         {zlibStream(repetitive(300000)), zlibStream(TestSupport::randomBytes(70000, 5), 1)}) {
        for (qint64 room : {qint64(7), qint64(1) << 20})
            EXPECT_EQ(inflated(good, room, Inflater::Strict), zlibVerdict(good)) << room;
    }
}

TEST(Inflater, SaysWhatFollowsTheStreamAndWhetherItWasCut)
{
    struct Case
    {
        const char *name;
        QByteArray stream;
    };
    const std::vector<Case> cases = {
        {"usual header", zlibStream(repetitive(100000))},
        {"stored blocks", zlibStream(TestSupport::randomBytes(70000, 6), 0)},
        {"small window", zlibStream(repetitive(5000), 6, 9)},
    };
    for (const Case &c : cases) {
        for (Inflater::Decoder decoder : {Inflater::Fastest, Inflater::Strict}) {
            SCOPED_TRACE(std::string(c.name) + (decoder == Inflater::Strict ? " strict" : ""));
            for (qsizetype tail : {0, 1, 7, 100000}) {
                const QByteArray input = c.stream + QByteArray(tail, 'T');
                Inflater inflater(input.constData(), input.size(), decoder);
                ASSERT_EQ(runToEnd(inflater), Inflater::End) << tail;
                EXPECT_EQ(inflater.unusedInput(), tail);
            }
            const QByteArray cut = c.stream.chopped(5);
            Inflater inflater(cut.constData(), cut.size(), decoder);
            EXPECT_EQ(runToEnd(inflater), Inflater::Corrupt);
            EXPECT_TRUE(inflater.cutShort());
        }
    }
}

TEST(Inflater, AgreesWithZlibOnDamagedStreams)
{
    // Random damage to streams of random, repetitive and mixed data, with the
    // checksum left as it is: whatever zlib refuses is refused, whatever it
    // accepts comes out the same.
    std::mt19937 random(20261215);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        const int size = 1 + static_cast<int>(random() % 3000);
        QByteArray data = round % 2 ? TestSupport::randomBytes(size, static_cast<quint32>(round))
                                    : repetitive(size);
        QByteArray stream = zlibStream(data, static_cast<int>(random() % 10));
        const int damage = 1 + static_cast<int>(random() % 3);
        for (int d = 0; d < damage; ++d) {
            const qsizetype at =
                static_cast<qsizetype>(random() % static_cast<unsigned>(stream.size()));
            switch (random() % 3) {
            case 0:
                stream[at] = static_cast<char>(stream[at] ^ (1 << (random() % 8)));
                break;
            case 1:
                stream[at] = static_cast<char>(random());
                break;
            default:
                stream.truncate(at + 1);
                break;
            }
        }
        const std::optional<QByteArray> expected = zlibVerdict(stream);
        accepted += expected.has_value();
        ASSERT_EQ(inflated(stream, 1 + static_cast<qint64>(random() % 70000)), expected)
            << "round " << round;
    }
    // Damage that leaves a stream whole must have been among the rounds too.
    EXPECT_GT(accepted, 0);
}

} // namespace
