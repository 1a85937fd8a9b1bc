// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The worker that inflates the block while the checksum is counted.
#include "BlockInflation.h"

#include "CompressHelper.h"
#include "FSHelper.h"

#include <system_error>

BlockInflation::~BlockInflation()
{
    // A file neither collected nor discarded belongs to nobody else.
    if (m_file)
        cancel();
}

bool BlockInflation::open()
{
    auto file = std::make_unique<QTemporaryFile>();
    file->setAutoRemove(false);
    if (!file->open())
        return false;
    m_file = std::move(file);
    return true;
}

QString BlockInflation::fileName() const
{
    return m_file ? m_file->fileName() : QString();
}

void BlockInflation::start(const char *block, qint64 length)
{
    m_compressErr = CompressHelper::err;
    m_fsErr = FSHelper::err;
    m_stop = false;
    m_started = true;
    m_block = block;
    m_length = length;
    try {
        m_worker = std::thread([this] {
            LogHold hold;
            inflate();
            m_messages = hold.take();
        });
    } catch (const std::system_error &) {
        // No thread to be had: finish() does the work itself, as it would
        // have been done without the early start.
        m_deferred = true;
    }
}

void BlockInflation::inflate()
{
    m_inflated = CompressHelper::uncompress_to_device(*m_file, m_block, m_length, &m_stop);
}

void BlockInflation::join()
{
    if (m_worker.joinable())
        m_worker.join();
}

bool BlockInflation::finish()
{
    if (!m_started)
        return false;
    join();
    m_started = false;
    LogHold::release(m_messages);
    m_messages.clear();
    if (m_deferred) {
        m_deferred = false;
        inflate();
    }
    return m_inflated;
}

void BlockInflation::cancel()
{
    m_stop = true;
    join();
    if (m_started) {
        CompressHelper::err = m_compressErr;
        FSHelper::err = m_fsErr;
    }
    m_started = false;
    m_deferred = false;
    m_messages.clear();
    discard();
}

void BlockInflation::discard()
{
    if (m_file)
        m_file->remove();
    m_file.reset();
}

void BlockInflation::close()
{
    m_file.reset();
}
