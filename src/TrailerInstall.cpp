// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Links after the files, inside the destination only, with backups; then the recorded modes.
#include "TrailerInstall.h"

#include "FailureReport.h"
#include "FileRestore.h"
#include "LogMessage.h"
#include "NTreeUtil.h"
#include "PackageTrailer.h"
#include "RunState.h"
#include "SymLink.h"
#include "TrailerFlags.h"
#include "TrailerTree.h"
#include "TreeTimes.h"

#include "platform/SysCalls.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// Through the table, so that below the destination no folder on the way may be a link.
bool removeName(const QString &path)
{
    return SysCalls::get().unlink(QFile::encodeName(path).constData()) == 0;
}

bool removeEntry(const QString &path)
{
    return removeName(path) || !QFileInfo(path).isSymLink();
}

/// The link of the trailer that the program's path is or passes through, if any: such a
/// program would be whatever the link leads to, outside the package perhaps.
const PackageTrailer::Link *linkOnTheWay(const PackageTrailer &trailer, const QString &program)
{
    QStringList parts = program.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    QString prefix;
    for (const QString &part : std::as_const(parts)) {
        prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + part;
        for (const PackageTrailer::Link &link : trailer.links) {
            QStringList linkParts =
                QFile::decodeName(link.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            linkParts.removeAll(QStringLiteral("."));
            if (linkParts.join(QLatin1Char('/')) == prefix)
                return &link;
        }
    }
    return nullptr;
}

} // namespace

TrailerInstall::TrailerInstall(RunState &state, const NTreeNode &root)
    : m_state(state), m_root(root), m_install(state.hdr.targetDirPath == QLatin1String("$install"))
{
}

bool TrailerInstall::fits() const
{
    if (!m_state.trailer)
        return true;
    QString reason;
    if (const PackageTrailer::Link *link =
            linkOnTheWay(*m_state.trailer, m_state.hdr.autoExecFile)) {
        reason = QStringLiteral("the program %1 would be reached through the package's symbolic "
                                "link %2")
                     .arg(m_state.hdr.autoExecFile, QFile::decodeName(link->path));
    } else if (TrailerTree::fits(*m_state.trailer, m_root, &reason)) {
        return true;
    }
    logWarning() << "[Kiplo.exe extractFiles] The trailer does not fit the tree:" << reason;
    FailureReport::noteCause(
        QStringLiteral("the package's trailer does not fit its tree: %1").arg(reason));
    return false;
}

bool TrailerInstall::keepsModes() const
{
    return m_state.trailer && (TrailerFlags::read(*m_state.trailer) & TrailerFlags::KeepModes);
}

bool TrailerInstall::apply()
{
    if (!m_state.trailer)
        return true;
    m_linkTimes = TrailerLinkTimes::read(*m_state.trailer);
    const QList<PackageTrailer::Link> &links = m_state.trailer->links;
    for (qsizetype i = 0; i < links.size(); ++i) {
        if (!placeLink(links.at(i).path, links.at(i).target)) {
            undoLinks();
            return false;
        }
        setLinkTimes(TrailerTree::linkPath(m_state.dstDirPath, links.at(i).path), i);
    }
    if (!applyModes()) {
        undoLinks();
        return false;
    }
    logDebug() << "[Kiplo.exe extractFiles] Links made:" << m_made.size()
               << "replaced:" << m_replaced.size();
    return true;
}

/// What stands at `path` is kept for a rollback; `same` when it is already this very link.
bool TrailerInstall::backUp(const QString &path, const QByteArray &target, bool &same)
{
    same = false;
    if (const std::optional<QByteArray> old = SymLink::target(path)) {
        if (*old == target) {
            same = true;
            return true;
        }
        if (m_state.journal)
            return m_state.journal->keepLinkPlace(path);
        m_replaced << ReplacedLink{path, *old};
        return removeEntry(path);
    }
    if (!m_install)
        return !QFileInfo::exists(path);
    // The journal keeps whatever stands there, and puts it back after a crash as well.
    if (m_state.journal)
        return m_state.journal->keepLinkPlace(path);
    // A file, or nothing: the rollback store takes both. A folder it refuses.
    if (!m_state.fileRestore || !m_state.fileRestore->storeFile(path))
        return false;
    return !QFileInfo::exists(path) || removeEntry(path);
}

bool TrailerInstall::placeLink(const QByteArray &relative, const QByteArray &target)
{
    const QString &folder = m_state.dstDirPath;
    const QString path = TrailerTree::linkPath(folder, relative);
    bool same = false;
    if (!TrailerTree::realFoldersTo(folder, QFile::decodeName(relative)) ||
        !backUp(path, target, same)) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to make room for the link:" << path;
        FailureReport::noteCause(
            QStringLiteral("the symbolic link %1 cannot be made: the entry in its place cannot be "
                           "backed up, or a folder on its way is not a folder")
                .arg(path));
        return false;
    }
    if (same)
        return true;
    if (!SymLink::create(target, path)) {
        logWarning() << "[Kiplo.exe extractFiles] Failed to make the link:" << path
                     << qt_error_string(errno);
        FailureReport::noteCause(QStringLiteral("the symbolic link %1 cannot be made").arg(path));
        return false;
    }
    m_made << path;
    return true;
}

void TrailerInstall::setLinkTimes(const QString &path, qsizetype index)
{
    if (index >= m_linkTimes.size())
        return;
    const TrailerLinkTimes::Times &times = m_linkTimes.at(index);
    // Like a file's times, they are not worth a failed install.
    if (TreeTimes::set(path, times.modified, times.accessed) == TreeTimes::Outcome::Failed)
        logWarning() << "[Kiplo.exe extractFiles] Failed to set the times of the link:" << path
                     << qt_error_string(errno);
}

void TrailerInstall::linkSameFiles()
{
    if (!m_state.trailer)
        return;
    const std::optional<QList<TrailerHardLinks::Pair>> pairs =
        TrailerHardLinks::read(*m_state.trailer);
    if (!pairs)
        return;
    for (const QString &path : TrailerTree::applyHardLinks(m_root, m_state.dstDirPath, *pairs))
        logWarning() << "[Kiplo.exe extractFiles] Kept a copy where the package has a hard link:"
                     << path;
}

TrailerTree::ModeOptions TrailerInstall::modeOptions() const
{
    TrailerTree::ModeOptions options;
    // The destination is the host's folder or our own temporary one, made private: neither
    // takes the mode of the folder that was packed.
    options.withRoot = false;
    // The program must stay runnable whatever mode it was packed with.
    options.extraPath = m_state.hdr.autoExecFile;
    options.extraBits = options.extraPath.isEmpty() ? 0 : 0100;
    options.openedAfter = m_install && !keepsModes();
    // The export was handed a mode for every file: only the folders are left.
    options.filesWritten = !m_fileModes.isEmpty();
    return options;
}

NTreeUtil::FileMode TrailerInstall::fileModes()
{
    if (!m_state.trailer)
        return {};
    m_fileModes = TrailerTree::fileModes(m_root, m_state.trailer->modes, modeOptions());
    if (m_fileModes.isEmpty())
        return {};
    return [this](const NTreeNode &node) { return mode_t(m_fileModes.value(&node, 0777)); };
}

bool TrailerInstall::applyModes()
{
    const TrailerTree::ModeOptions options = modeOptions();
    QString failed;
    if (TrailerTree::applyModes(m_root, m_state.dstDirPath, m_state.trailer->modes, &failed,
                                options))
        return true;
    logWarning() << "[Kiplo.exe extractFiles] Failed to set the recorded mode of:" << failed;
    FailureReport::noteCause(QStringLiteral("the recorded mode of %1 cannot be set").arg(failed));
    return false;
}

void TrailerInstall::undoLinks()
{
    // The links this run made go; those it replaced come back. Files and the places that
    // were empty are the rollback store's.
    for (const QString &path : std::as_const(m_made))
        if (SymLink::isLink(path))
            removeName(path);
    for (const ReplacedLink &link : std::as_const(m_replaced))
        if (!QFileInfo(link.path).exists() && !SymLink::isLink(link.path))
            SymLink::create(link.target, link.path);
    m_made.clear();
    m_replaced.clear();
}
