// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The extraction stage's second half: the trailer's links and modes on the written tree.
#pragma once

#include "NTreeUtil.h"
#include "TrailerLinkTimes.h"
#include "TrailerTree.h"

#include <QHash>
#include <QList>
#include <QString>

class FileRestore;
class NTreeNode;
struct RunState;

/**
 * Links come after every file, so that no write of the installer can pass through one, and
 * each lands only where TrailerTree::fits allows: in a folder of the package, on no path the
 * package writes. In $install an entry a link replaces is backed up first (a file or nothing
 * in the rollback store, a link by its target here) and comes back on a rollback. Folders'
 * modes come last, since a folder closed to writing would stop the links; files are given
 * theirs as they are written (fileModes).
 */
class TrailerInstall
{
public:
    TrailerInstall(RunState &state, const NTreeNode &root);

    /// Before anything is written: the trailer must describe this tree.
    bool fits() const;
    /// Each later name of a file that the package records as one file under several names
    /// becomes a hard link to its first name; a name that cannot keeps the copy written.
    void linkSameFiles();
    /// Links, then modes; on a failure what this made is undone (the caller rolls back the
    /// files).
    bool apply();
    /// True when the package asks that the permission pass of $install be skipped.
    bool keepsModes() const;
    /// For the export: the recorded mode of each file, which apply() then leaves alone.
    /// Empty without a trailer, and where the permission pass opens every file anyway.
    NTreeUtil::FileMode fileModes();

private:
    struct ReplacedLink
    {
        QString path;
        QByteArray target;
    };

    bool placeLink(const QByteArray &relative, const QByteArray &target);
    void setLinkTimes(const QString &path, qsizetype index);
    bool backUp(const QString &path, const QByteArray &target, bool &same);
    bool applyModes();
    TrailerTree::ModeOptions modeOptions() const;
    void undoLinks();

    RunState &m_state;
    const NTreeNode &m_root;
    bool m_install;
    QList<QString> m_made;
    QList<ReplacedLink> m_replaced;
    QHash<const NTreeNode *, quint16> m_fileModes;
    QList<TrailerLinkTimes::Times> m_linkTimes;
};
