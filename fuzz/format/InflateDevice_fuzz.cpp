// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: a compressed block read through InflateDevice, as the installer unpacks it.
#include "FuzzSupport.h"
#include "InflateDevice.h"

#include <vector>

namespace {

// A few bytes of input can announce gigabytes; the installer would write them all, which
// tells nothing more about the reader than the first megabyte does: four times the
// device's largest buffer, so every way a read is served has come by then. A 4 KiB input
// can inflate to 4 MiB, and the time spent on those is time not spent on new inputs.
constexpr qint64 kMaxOutput = 1024 * 1024;

/// Reads in the sizes a reader uses: a few bytes at a time for the tree's fields, large
/// pieces for the files' contents.
void drain(InflateDevice &device, InflateDevice::Limit limit, const uint8_t *data, size_t size)
{
    // Kept between runs: a fresh quarter megabyte each time costs more than the inflating.
    static std::vector<char> room(256 * 1024);
    qint64 total = 0;
    size_t turn = 0;
    while (total < kMaxOutput) {
        const qint64 want = data[turn++ % size] % 2 ? 4 : static_cast<qint64>(room.size());
        const qint64 got = device.read(room.data(), want);
        if (got <= 0)
            break;
        total += got;
    }
    if (total != device.delivered())
        FuzzSupport::fail("the device counts other bytes than it delivered");
    if (limit == InflateDevice::Bounded && device.delivered() > device.announcedLength())
        FuzzSupport::fail("a bounded device delivered more than the block announces");
}

void readAs(const uint8_t *data, size_t size, InflateDevice::Limit limit, Inflater::Decoder decoder)
{
    InflateDevice device(reinterpret_cast<const char *>(data), static_cast<qint64>(size), limit,
                         decoder);
    if (device.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        drain(device, limit, data, size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The installer's reading, then the checker's.
    readAs(data, size, InflateDevice::Unbounded, Inflater::Fastest);
    readAs(data, size, InflateDevice::Bounded, Inflater::Strict);
    return 0;
}
