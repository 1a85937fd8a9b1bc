// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The progress line while the files are written: files and bytes so far, a percentage.
#pragma once

#include <QElapsedTimer>
#include <QString>

class KFileInfo;
class NTreeNode;

/**
 * Drawn on standard error, over itself, and only while someone watches it
 * there (a terminal, no --quiet); gone once the files are written, so that the
 * terminal is left as it was.
 */
class ExtractProgress
{
public:
    struct Totals
    {
        qint64 files = 0;
        qint64 bytes = 0;
    };

    /// The files of a tree and the sum of their sizes.
    static Totals count(const NTreeNode &root);
    /// The text of the line, e.g. "writing files: 3 of 10, 1.5 of 4.0 MiB (37%)".
    static QString text(const Totals &done, const Totals &total);

    ExtractProgress(const Totals &total, bool shown);
    ~ExtractProgress();
    ExtractProgress(const ExtractProgress &) = delete;
    ExtractProgress &operator=(const ExtractProgress &) = delete;

    void fileWritten(const KFileInfo &info);

private:
    void draw();

    Totals m_total;
    Totals m_done;
    bool m_shown;
    bool m_drawn = false;
    QElapsedTimer m_sinceDrawn;
};
