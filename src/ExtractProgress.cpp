// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The progress line while the files are written: files and bytes so far, a percentage.
#include "ExtractProgress.h"

#include "InstallerOptions.h"
#include "NTreeUtil.h"
#include "NTreeWalker.h"

#include <cstdio>

namespace {

// Redrawing more often than this only costs time on trees of small files.
constexpr qint64 kRedrawMs = 100;

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

void writeStderr(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

ExtractProgress::Totals ExtractProgress::count(const NTreeNode &root)
{
    Totals totals;
    ConstNTreeWalker walk(root);
    while (walk.next()) {
        const KFileInfo &info = walk.node().info;
        if (walk.entering() && !info.is_dir) {
            ++totals.files;
            totals.bytes += info.size;
        }
    }
    return totals;
}

QString ExtractProgress::text(const Totals &done, const Totals &total)
{
    // Bytes decide the percentage; a tree of empty files goes by its files.
    qint64 percent = 100;
    if (total.bytes > 0)
        percent = done.bytes * 100 / total.bytes;
    else if (total.files > 0)
        percent = done.files * 100 / total.files;
    return QStringLiteral("writing files: %1 of %2, %3 of %4 MiB (%5%)")
        .arg(done.files)
        .arg(total.files)
        .arg(mebibytes(done.bytes), mebibytes(total.bytes))
        .arg(percent);
}

ExtractProgress::ExtractProgress(const Totals &total, bool shown)
    : m_total(total), m_shown(shown && total.files > 0)
{
}

ExtractProgress::~ExtractProgress()
{
    if (m_drawn)
        writeStderr(QStringLiteral("\r\033[K"));
}

void ExtractProgress::fileWritten(const KFileInfo &info)
{
    ++m_done.files;
    m_done.bytes += info.size;
    if (!m_shown)
        return;
    if (m_drawn && m_sinceDrawn.elapsed() < kRedrawMs && m_done.files < m_total.files)
        return;
    draw();
}

void ExtractProgress::draw()
{
    writeStderr(QStringLiteral("\r") + programName + QStringLiteral(": ") + text(m_done, m_total) +
                QStringLiteral("\033[K"));
    m_drawn = true;
    m_sinceDrawn.start();
}
