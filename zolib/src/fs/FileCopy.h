// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A faithful copy of one regular file: content, mode, owner and times.
#pragma once

#include <QString>

/**
 * What the rollback keeps must come back as the file that was there, so a copy
 * takes the source's own mode bits (set-id ones too), owner and times, not the
 * ones the toolkit would give a new file. It is made only where nothing is and
 * never through a link; a failed copy leaves nothing behind.
 */
class FileCopy
{
public:
    enum Durability
    {
        /// The copy may still be in the page cache when this returns.
        Cached,
        /// The copy's bytes are on the disk before this returns: a copy that a
        /// journal will call whole after a power cut must be.
        Synced
    };

    static bool copy(const QString &from, const QString &to, Durability durability = Cached);

private:
    FileCopy() = delete;
};
