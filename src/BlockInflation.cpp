// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The worker that inflates the block while the checksum is counted.
#include "BlockInflation.h"

#include "CompressHelper.h"
#include "GrowingFile.h"

#include <system_error>

BlockInflation::~BlockInflation()
{
    // A file neither collected nor discarded belongs to nobody else.
    if (m_file)
        cancel();
}

namespace {

/// A temporary file that can be opened without the toolkit's write buffer.
class PayloadFile : public QTemporaryFile
{
public:
    using QTemporaryFile::open;
};

} // namespace

bool BlockInflation::open()
{
    auto file = std::make_unique<PayloadFile>();
    file->setAutoRemove(false);
    // Unbuffered: a reader may follow the worker, and must find in the file
    // every byte the worker says it wrote.
    if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    // The name is fixed here, before any worker: the toolkit may make the file without a
    // name and link it to one the first time it is asked, and the worker asks too (for a
    // failure message). Asked on two threads at once, the file could get two names, and
    // the one nobody knew would stay in the temporary folder.
    m_fileName = file->fileName();
    if (m_fileName.isEmpty())
        return false;
    m_file = std::move(file);
    return true;
}

QString BlockInflation::fileName() const
{
    return m_file ? m_fileName : QString();
}

void BlockInflation::Result::deliver() const
{
    LogHold::release(messages);
    outcome.apply();
}

void BlockInflation::start(const char *block, qint64 length)
{
    m_result = Result();
    m_stop = false;
    m_started = true;
    m_block = block;
    m_length = length;
    m_growth = std::make_shared<FileGrowth>();
    try {
        m_worker = std::thread([this] {
            LogHold hold;
            inflate();
            m_result.messages = hold.take();
        });
    } catch (const std::system_error &) {
        // No thread to be had: finish() does the work itself, as it would
        // have been done without the early start.
        m_deferred = true;
    }
}

void BlockInflation::inflate()
{
    m_result.outcome =
        CompressHelper::inflate_to_device(*m_file, m_block, m_length, &m_stop, m_growth.get());
    m_growth->end(m_result.outcome.ok);
}

std::unique_ptr<QFile> BlockInflation::reader() const
{
    if (!m_file || !inFlight())
        return nullptr;
    return std::make_unique<GrowingFile>(m_fileName, m_growth);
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
    if (m_deferred) {
        m_deferred = false;
        inflate();
    }
    m_result.deliver();
    const bool inflated = m_result.outcome.ok;
    m_result = Result();
    return inflated;
}

void BlockInflation::cancel()
{
    m_stop = true;
    join();
    m_started = false;
    m_deferred = false;
    m_result = Result();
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
