// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Counting, forwarding write-only device.
#include "CountingDevice.h"

// Adds up the bytes written, handing each block to the target first if there is one.
CountingDevice::CountingDevice(QIODevice *target, Watcher watcher)
    : m_target(target), m_watcher(std::move(watcher))
{
}

qint64 CountingDevice::writeData(const char *data, qint64 size)
{
    if (m_target) {
        const qint64 written = m_target->write(data, size);
        if (written != size) {
            m_targetFailed = true;
            setErrorString(m_target->errorString());
            return -1;
        }
    }
    // The watcher's total includes this block, so returning false cannot take it back from the
    // target.
    m_count += size;
    if (m_watcher && !m_watcher(m_count))
        return -1;
    return size;
}
