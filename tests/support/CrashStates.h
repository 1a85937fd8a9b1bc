// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The states a power cut may leave of a recorded run, built and laid out on the disk.
#pragma once

#include "CrashRecorder.h"

#include <QString>

#include <vector>

/// Where the power went and what the disk kept of the steps before.
struct CrashPoint
{
    enum Keep
    {
        /// Only what a barrier made durable: the plainest disk.
        Durable,
        /// Every step: what a kill leaves.
        Everything,
        /// The durable steps and any subset of the others; each file's data a prefix of
        /// its writes, the last one possibly cut.
        Subset
    };
    /// Steps taken before the cut.
    size_t at = 0;
    Keep keep = Subset;
    quint32 seed = 0;

    QString name() const;
};

/**
 * The strict model: a step is durable when a later barrier before the cut covers it
 * (an fsync of its inode, of the folder whose names it changed, or a syncfs); nothing
 * else is promised, in any order.
 */
class CrashStates
{
public:
    /// `count` cut points for `record`, the same for the same seed: first just before
    /// each barrier and at the end (where the most is at stake), with each way of
    /// keeping; then points drawn at random.
    static std::vector<CrashPoint> plan(const FsRecord &record, int count, quint32 seed);
    /// The tree the disk holds after a cut at `point`.
    static FsImage build(const FsRecord &record, const CrashPoint &point);
    /// Lays `image` out at `root`, whatever was there before; false, with `why`, when
    /// it cannot.
    static bool materialise(const FsImage &image, const QString &root, QString *why);
    /// The step index just after the last step that satisfies `match`, or the record's end.
    template <typename Match> static size_t after(const FsRecord &record, Match match)
    {
        for (size_t i = record.ops.size(); i > 0; --i) {
            if (match(record.ops[i - 1]))
                return i;
        }
        return record.ops.size();
    }
};
