// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The streaming inflate over a block: what it delivers, where it stops, what it calls a fault.
#include "DeflateCraft.h"
#include "InflateDevice.h"
#include "TestSupport.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

namespace {

/// The 4-byte big-endian length, then the stream.
QByteArray blockOf(quint32 announced, const QByteArray &stream)
{
    // Four bytes are set aside first because qToBigEndian writes straight into them. An announced
    // length of 16 becomes 00 00 00 10, whatever the stream really holds.
    QByteArray block(4, '\0');
    qToBigEndian(announced, block.data());
    return block + stream;
}

/// qCompress writes exactly the block's layout.
QByteArray blockOf(const QByteArray &data)
{
    return qCompress(data);
}

/// Everything the device gives, asked for `chunk` bytes at a time.
QByteArray readAll(InflateDevice &device, qint64 chunk)
{
    QByteArray out;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    qint64 n = 0;
    // Zero and a negative result both end the loop, so a fault looks like the end of the data
    // here. Callers must ask the device which it was.
    while ((n = device.read(buffer.data(), chunk)) > 0)
        out.append(buffer.data(), n);
    return out;
}

struct Case
{
    const char *name;
    QByteArray block;
    InflateDevice::Limit limit;
    Inflater::Decoder decoder;
    InflateDevice::Problem problem;
    /// The data when no problem, else a part of the error string.
    QByteArray expected;
    // Bytes left over after the stream's end. Rows that omit it expect none.
    qint64 unused = 0;
};

std::vector<Case> cases()
{
    // 900000 bytes in all: a part that hardly compresses, then a run that shrinks to almost
    // nothing. The largest read size, 1048576, can hold the whole of it in one request.
    const QByteArray data = TestSupport::randomBytes(600000, 31) + QByteArray(300000, 'r');
    const QByteArray good = blockOf(data);
    const QByteArray crafted = TestSupport::randomBytes(5000, 8);
    const QByteArray incomplete =
        blockOf(quint32(crafted.size()), DeflateCraft::incompleteCodeStream(crafted));
    // mid(4) drops the length qCompress wrote, so the new field claims 16 bytes over a sound
    // stream of 900000.
    const QByteArray understated = blockOf(16, qCompress(data).mid(4));
    // The understated and the incomplete-code blocks each appear twice, since the limit and
    // decoder decide whether the same bytes are a fault. The three-byte block needs its explicit
    // size because it starts with a NUL.
    return {
        {"whole block", good, InflateDevice::Bounded, Inflater::Strict, InflateDevice::NoProblem,
         data},
        {"whole block, faster decoder", good, InflateDevice::Unbounded, Inflater::Fastest,
         InflateDevice::NoProblem, data},
        {"bytes after the stream", good + "tail", InflateDevice::Bounded, Inflater::Strict,
         InflateDevice::NoProblem, data, 4},
        {"announces less, bounded", understated, InflateDevice::Bounded, Inflater::Strict,
         InflateDevice::TooLong, "hold more than the 16 bytes"},
        {"announces less, unbounded", understated, InflateDevice::Unbounded, Inflater::Fastest,
         InflateDevice::NoProblem, data},
        {"stream cut short", good.chopped(100), InflateDevice::Bounded, Inflater::Strict,
         InflateDevice::Corrupt, "the compressed data are cut short"},
        {"incomplete code, strict", incomplete, InflateDevice::Bounded, Inflater::Strict,
         InflateDevice::Corrupt, "the compressed data are damaged ("},
        {"incomplete code, faster decoder", incomplete, InflateDevice::Unbounded, Inflater::Fastest,
         InflateDevice::NoProblem, crafted},
        {"no room for the length field", QByteArray("\0\0\1", 3), InflateDevice::Bounded,
         Inflater::Strict, InflateDevice::TooShort, "shorter than its 4-byte length field"},
    };
}

TEST(InflateDevice, DeliversOrNamesTheFaultWhateverTheReadSize)
{
    for (const Case &c : cases()) {
        // Small reads go through the device's buffer, large ones straight into the reader's;
        // one between the two spans several refills of a buffer that starts small.
        for (qint64 chunk : {qint64(1000), qint64(100000), qint64(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
            InflateDevice device(c.block.constData(), c.block.size(), c.limit, c.decoder);
            // Unbuffered keeps QIODevice's own buffer out of the way, so the device sees the read
            // sizes chosen here.
            ASSERT_TRUE(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
            const QByteArray out = readAll(device, chunk);
            EXPECT_EQ(device.problem(), c.problem) << device.errorString().toStdString();
            if (c.problem != InflateDevice::NoProblem) {
                EXPECT_TRUE(device.failed());
                EXPECT_FALSE(device.finished());
                // Only a part of the message is compared, which leaves the text around it free to
                // vary.
                EXPECT_TRUE(device.errorString().contains(QString::fromLatin1(c.expected)))
                    << device.errorString().toStdString();
                // Data may have been delivered before the fault showed, so nothing is claimed
                // about it here.
                continue;
            }
            // Comparing inside EXPECT_TRUE keeps a failure from printing up to 900000 bytes.
            EXPECT_TRUE(out == c.expected) << out.size() << " bytes";
            EXPECT_TRUE(device.finished());
            EXPECT_EQ(device.delivered(), c.expected.size());
            EXPECT_EQ(device.unusedInput(), c.unused);
        }
    }
}

TEST(InflateDevice, BoundedNeverDeliversPastTheAnnouncedLength)
{
    const QByteArray data(1 << 20, 'b');
    // The field says 1000 while the stream inflates to 1048576 bytes.
    const QByteArray block = blockOf(1000, qCompress(data).mid(4));
    InflateDevice device(block.constData(), block.size(), InflateDevice::Bounded);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // Ten reads of 100 land exactly on the announced length, so the excess has to be noticed at a
    // read boundary too.
    const QByteArray out = readAll(device, 100);
    EXPECT_TRUE(device.failed());
    // An upper bound only: stopping short of 1000 bytes would also pass.
    EXPECT_LE(out.size(), 1000);
    EXPECT_LE(device.delivered(), 1000);
}

} // namespace
