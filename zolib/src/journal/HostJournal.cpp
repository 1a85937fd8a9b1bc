// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The lock, the journal and the store of originals of one host, kept where a restart leaves them.
#include "HostJournal.h"

#include "FSHelper.h"
#include "FileCopy.h"
#include "JournalPlayback.h"
#include "LogMessage.h"
#include "platform/ConfinedRoots.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

constexpr char kLock[] = "/lock";
constexpr char kJournal[] = "/journal";
constexpr char kStore[] = "/store";
// A journal names one entry a file; more than this is no journal of ours.
constexpr qint64 kLargestJournal = qint64(1) << 30;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString besideFolder(const QString &host)
{
    const qsizetype slash = host.lastIndexOf(QLatin1Char('/'));
    const QString name = host.mid(slash + 1);
    if (slash < 0 || name.isEmpty())
        return QString();
    return host.left(slash + 1) + QLatin1Char('.') + name + QStringLiteral(".kiplo");
}

// Where journals go when none can be kept beside their host: a folder that no other user can
// write, never a shared temporary folder, where anyone could take the name first.
QString fallbackBase()
{
    if (Platform::effectiveUserId() == 0)
        return QStringLiteral("/var/lib/kiplo");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.startsWith(QLatin1Char('/')))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state) + QStringLiteral("/kiplo");
}

QString fallbackFolder(const QString &host)
{
    const QByteArray hash =
        QCryptographicHash::hash(native(host), QCryptographicHash::Sha256).toHex().left(16);
    return fallbackBase() + QStringLiteral("/journal.") + QString::fromLatin1(hash);
}

bool isPrivate(const struct stat &st)
{
    return st.st_uid == Platform::effectiveUserId() && (st.st_mode & 077) == 0;
}

enum class Folder
{
    Ready,
    Missing,
    Refused,
    Failed
};

// The folder at `path`, made when `make` and missing; never one that is a link or another's.
Folder privateFolder(const QString &path, bool make)
{
    const SysCalls::Table &sys = SysCalls::get();
    struct stat st;
    if (sys.lstat(native(path).constData(), &st) != 0) {
        if (errno != ENOENT)
            return Folder::Failed;
        if (!make)
            return Folder::Missing;
        if (sys.mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
            return Folder::Failed;
        if (sys.lstat(native(path).constData(), &st) != 0)
            return Folder::Failed;
    }
    return S_ISDIR(st.st_mode) && isPrivate(st) ? Folder::Ready : Folder::Refused;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool syncFolder(const QString &path)
{
    const SysCalls::Table &sys = SysCalls::get();
    const int fd = sys.open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = sys.fsync(fd) == 0;
    sys.close(fd);
    return ok;
}

// The folder that holds fallback journals, made (with its missing parents, mode 0700) when
// `make`; refused when it is a link, another's, or writable by anyone but its owner.
Folder fallbackBaseFolder(const QString &base, bool make)
{
    const SysCalls::Table &sys = SysCalls::get();
    struct stat st;
    if (sys.lstat(native(base).constData(), &st) != 0) {
        if (errno != ENOENT)
            return Folder::Failed;
        if (!make)
            return Folder::Missing;
        if (fallbackBaseFolder(parentOf(base), true) == Folder::Failed)
            return Folder::Failed;
        if (sys.mkdir(native(base).constData(), 0700) != 0 && errno != EEXIST)
            return Folder::Failed;
        // Its name reaches the disk with the first journal in it.
        syncFolder(parentOf(base));
        if (sys.lstat(native(base).constData(), &st) != 0)
            return Folder::Failed;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == Platform::effectiveUserId() &&
                   (st.st_mode & 022) == 0
               ? Folder::Ready
               : Folder::Refused;
}

// The store's entries go, then the store; a store that is not there is empty.
bool clearStore(const QString &store)
{
    const QDir dir(store);
    if (!dir.exists())
        return true;
    bool ok = true;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        ok = SysCalls::get().unlink(native(dir.filePath(name)).constData()) == 0 && ok;
    return SysCalls::get().rmdir(native(store).constData()) == 0 && ok;
}

// A whole journal file of this user's; nothing when it is missing, with `refused` when it
// is there but not to be trusted.
std::optional<QByteArray> readJournalFile(const QString &path, bool &refused)
{
    const SysCalls::Table &sys = SysCalls::get();
    refused = false;
    const int fd = sys.open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        refused = errno != ENOENT;
        return std::nullopt;
    }
    struct stat st;
    if (sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !isPrivate(st) ||
        st.st_size > kLargestJournal) {
        sys.close(fd);
        refused = true;
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = sys.read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > kLargestJournal) {
            sys.close(fd);
            refused = true;
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    sys.close(fd);
    return bytes;
}

} // namespace

HostJournal::HostJournal(const QString &hostPath, PermissionPass permissionPass)
    : m_hostPath(QDir::cleanPath(hostPath)), m_permissionPass(std::move(permissionPass))
{
    m_journal.hostPath = m_hostPath;
}

HostJournal::~HostJournal()
{
    const SysCalls::Table &sys = SysCalls::get();
    if (m_journalFd >= 0)
        sys.close(m_journalFd);
    if (m_lockFd < 0)
        return;
    // With no journal left the folder has served; a waiting installer notices that its
    // lock file was removed and makes a new one.
    struct stat st;
    if (sys.lstat(native(m_folder + QLatin1String(kJournal)).constData(), &st) != 0 &&
        errno == ENOENT) {
        sys.unlink(native(m_folder + QLatin1String(kLock)).constData());
        sys.rmdir(native(m_folder).constData());
    }
    sys.close(m_lockFd);
}

HostJournal::Started HostJournal::takeLock(int waitMs)
{
    const SysCalls::Table &sys = SysCalls::get();
    const QByteArray lock = native(m_folder + QLatin1String(kLock));
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int fd = sys.open(lock.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The installer before us removed the folder as it left: it is made again.
        if (fd < 0 && errno == ENOENT && waited.elapsed() < waitMs + 1000 &&
            privateFolder(m_folder, true) == Folder::Ready)
            continue;
        if (fd < 0) {
            m_problem = QStringLiteral("its lock %1 cannot be made: %2")
                            .arg(QFile::decodeName(lock), qt_error_string(errno));
            return Started::Failed;
        }
        if (sys.flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder before us may have removed the file as it left: then this lock
            // guards nothing, and the next round makes a new one.
            struct stat held;
            struct stat named;
            if (sys.fstat(fd, &held) == 0 && sys.lstat(lock.constData(), &named) == 0 &&
                held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
                m_lockFd = fd;
                return Started::Ready;
            }
            sys.close(fd);
            continue;
        }
        const int error = errno;
        sys.close(fd);
        if (error != EWOULDBLOCK) {
            m_problem = QStringLiteral("its lock %1 cannot be taken: %2")
                            .arg(QFile::decodeName(lock), qt_error_string(error));
            return Started::Failed;
        }
        // A stop signal ends the wait: the run is to end, not to go on when the lock frees.
        if (Platform::interruption()) {
            m_problem = QStringLiteral("the wait for the lock %1 was stopped by the signal %2")
                            .arg(QFile::decodeName(lock))
                            .arg(Platform::interruption());
            return Started::Failed;
        }
        if (waited.elapsed() >= waitMs) {
            m_problem = QStringLiteral("another installer is installing into %1").arg(m_hostPath);
            logWarning() << "[HostJournal] The host is locked by another installer:" << m_folder;
            return Started::Busy;
        }
        Platform::sleep(50);
    }
}

HostJournal::Started HostJournal::start(int waitMs)
{
    const QString beside = besideFolder(m_hostPath);
    const QString fallback = fallbackFolder(m_hostPath);
    const QString base = parentOf(fallback);
    Folder found = beside.isEmpty() ? Folder::Failed : privateFolder(beside, true);
    m_folder = beside;
    if (found == Folder::Failed) {
        logWarning() << "[HostJournal] The journal cannot be kept beside the host, in" << beside
                     << "; it is kept in" << fallback;
        m_folder = fallback;
        found = fallbackBaseFolder(base, true);
        if (found == Folder::Refused) {
            m_problem = QStringLiteral("the journal folder %1 is a link, another user's, or "
                                       "writable by others")
                            .arg(base);
            logWarning() << "[HostJournal] Refused the folder of journals:" << base;
            return Started::Refused;
        }
        if (found == Folder::Ready)
            found = privateFolder(fallback, true);
    }
    if (found != Folder::Ready) {
        m_problem =
            found == Folder::Refused
                ? QStringLiteral("the journal folder %1 is not private to this user").arg(m_folder)
                : QStringLiteral("the journal folder %1 cannot be made").arg(m_folder);
        logWarning() << "[HostJournal] Refused or failed the journal folder:" << m_folder;
        return found == Folder::Refused ? Started::Refused : Started::Failed;
    }
    // Private to this user, and held from here on: a folder above it swapped later changes
    // nothing of where the journal, its store and its lock are written.
    ConfinedRoots::confine(native(m_folder).toStdString());
    if (const Started locked = takeLock(waitMs); locked != Started::Ready)
        return locked;
    // A run before may have kept its journal in the other place; a folder of journals that
    // others could write holds none of ours.
    const QString other = m_folder == beside ? fallback : beside;
    Folder otherFound = Folder::Missing;
    if (other == beside)
        otherFound = beside.isEmpty() ? Folder::Missing : privateFolder(beside, false);
    else if (fallbackBaseFolder(base, false) == Folder::Ready)
        otherFound = privateFolder(fallback, false);
    if (otherFound == Folder::Refused) {
        m_problem = QStringLiteral("the journal folder %1 is not private to this user").arg(other);
        return Started::Refused;
    }
    if (const Started recovered = recover(m_folder); recovered != Started::Ready)
        return recovered;
    if (otherFound == Folder::Ready) {
        ConfinedRoots::confine(native(other).toStdString());
        if (const Started recovered = recover(other); recovered != Started::Ready)
            return recovered;
        SysCalls::get().unlink(native(other + QLatin1String(kLock)).constData());
        SysCalls::get().rmdir(native(other).constData());
    }
    return Started::Ready;
}

HostJournal::Started HostJournal::recover(const QString &folder)
{
    const QString journalPath = folder + QLatin1String(kJournal);
    const QString store = folder + QLatin1String(kStore);
    bool refused = false;
    const std::optional<QByteArray> bytes = readJournalFile(journalPath, refused);
    if (refused) {
        m_problem = QStringLiteral("the journal %1 is not private to this user").arg(journalPath);
        logWarning() << "[HostJournal] Refused a journal that is not private to this user:"
                     << journalPath;
        return Started::Refused;
    }
    if (!bytes) {
        // Made before the journal, or left by a run that had ended: links to nothing of use.
        clearStore(store);
        return Started::Ready;
    }
    QString why;
    const std::optional<InstallJournal> journal = InstallJournal::read(*bytes, &why);
    if (!journal && !InstallJournal::holdsPlanEnd(*bytes)) {
        // The plan's end is written only once the rest of it is on the disk, and the host
        // changes only after it: whatever a power cut made of a plan without it, nothing of
        // the host was touched.
        logWarning() << "[HostJournal] An interrupted installation's plan was cut short before "
                        "its end; that installation had not changed the host:"
                     << journalPath << why;
        clearStore(store);
        SysCalls::get().unlink(native(journalPath).constData());
        return Started::Ready;
    }
    if (journal && !journal->hostPath.isEmpty() && journal->hostPath != m_hostPath)
        why = QStringLiteral("it belongs to %1").arg(journal->hostPath);
    else if (journal && journal->planned && !journal->written && !QDir(store).exists())
        why = QStringLiteral("its store %1 is gone").arg(store);
    if (!journal || !why.isEmpty()) {
        m_problem = QStringLiteral("the journal %1 of an interrupted installation cannot be "
                                   "played back: %2")
                        .arg(journalPath, why);
        logWarning() << "[HostJournal] An interrupted installation's journal cannot be played "
                        "back:"
                     << journalPath << why;
        return Started::Damaged;
    }
    logWarning() << "[HostJournal] Found the journal of an interrupted installation:"
                 << journalPath;
    if (journal->written) {
        if (journal->permissionPass && m_permissionPass)
            m_permissionPass(m_hostPath);
        logWarning() << "[HostJournal] Every write of that installation was done: it is finished";
    } else if (journal->planned) {
        JournalPlayback::Counts counts;
        if (!JournalPlayback::rollBack(*journal, store, &counts, JournalPlayback::NewFolders::Go)) {
            m_problem = QStringLiteral("the interrupted installation recorded in %1 cannot be "
                                       "undone: %2 entries failed (the log names them)")
                            .arg(journalPath)
                            .arg(counts.failed);
            return Started::Damaged;
        }
        logWarning() << "[HostJournal] The interrupted installation is undone:" << counts.putBack
                     << "originals put back," << counts.removed << "added entries removed";
    } else {
        logWarning() << "[HostJournal] That installation had not changed the host yet";
    }
    // What was put back or finished reaches the disk before the store and the journal go:
    // after a power cut that kept their removal, nothing else would bring it back.
    if (journal->planned && !syncHost()) {
        m_problem = QStringLiteral("the host recovered from %1 cannot be synced to the disk: %2")
                        .arg(journalPath, qt_error_string(errno));
        logWarning() << "[HostJournal] The recovered host cannot be synced; the journal stays:"
                     << journalPath;
        return Started::Damaged;
    }
    // The journal goes before its store, and its removal is on the disk before the store
    // goes: a journal found alone, its store gone, could not be played back.
    SysCalls::get().unlink(native(journalPath).constData());
    if (journal->planned && !journal->written)
        syncFolder(folder);
    clearStore(store);
    return Started::Ready;
}

bool HostJournal::plan(bool permissionPass)
{
    const SysCalls::Table &sys = SysCalls::get();
    const QString store = m_folder + QLatin1String(kStore);
    if (sys.mkdir(native(store).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    m_journalFd = sys.open(native(m_folder + QLatin1String(kJournal)).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_journalFd < 0)
        return false;
    m_journal.permissionPass = permissionPass;
    return append(m_journal.headerRecord(), false);
}

bool HostJournal::append(const QByteArray &record, bool sync)
{
    if (m_journalFd < 0)
        return false;
    m_unwritten += record;
    // Until the plan is complete the journal is dropped after a crash whatever it holds, so
    // its records go out in large writes instead of one each; every later record names a
    // step about to be taken and goes out, synced, before it.
    constexpr qsizetype kPlanChunk = 64 * 1024;
    if (!sync && !m_journal.planned && m_unwritten.size() < kPlanChunk)
        return true;
    return flushRecords(sync);
}

bool HostJournal::flushRecords(bool sync)
{
    const bool written =
        FSHelper::write_all(m_journalFd, m_unwritten.constData(), m_unwritten.size());
    m_unwritten.clear();
    return written && (!sync || SysCalls::get().fsync(m_journalFd) == 0);
}

QString HostJournal::storePath(int index) const
{
    return JournalPlayback::storedPath(m_folder + QLatin1String(kStore), index);
}

bool HostJournal::keepFile(const QString &path, bool *existed)
{
    InstallJournal::Entry entry;
    entry.kind = InstallJournal::Kind::File;
    entry.relative = relativeOf(path);
    if (entry.relative.isEmpty() || !InstallJournal::isInsideHost(entry.relative))
        return false;
    struct stat st;
    if (lookAt(path, st) != 0) {
        // Anything but nothing there could not be put back: it is not recorded as nothing.
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
    } else {
        if (!S_ISREG(st.st_mode))
            return false;
        entry.existed = true;
        entry.device = st.st_dev;
        entry.inode = st.st_ino;
    }
    if (existed)
        *existed = entry.existed;
    const int index = int(m_journal.entries.size());
    if (entry.existed && !keepOriginal(path, storePath(index), st.st_size))
        return false;
    m_journal.entries.append(entry);
    return append(m_journal.entryRecord(index), false);
}

QString HostJournal::relativeOf(const QString &path) const
{
    if (path == m_hostPath)
        return QString();
    if (!path.startsWith(m_hostPath + QLatin1Char('/')))
        return QStringLiteral("..");
    return path.mid(m_hostPath.size() + 1);
}

bool HostJournal::keepOriginal(const QString &path, const QString &stored, qint64 size)
{
    const SysCalls::Table &sys = SysCalls::get();
    if (!m_linksRefused) {
        if (sys.link(native(path).constData(), native(stored).constData()) == 0)
            return true;
        const int error = errno;
        if (error != EXDEV && error != EPERM && error != EMLINK && error != EOPNOTSUPP &&
            error != ENOSYS)
            return false;
        m_linksRefused = true;
        logWarning() << "[HostJournal] The store cannot hold hard links to the host's files ("
                     << qt_error_string(error) << "): originals are copied into"
                     << m_folder + QLatin1String(kStore);
    }
    // Renamed into its name only once whole and synced: a store name always holds an
    // original whole.
    const QString part = stored + QStringLiteral(".part");
    sys.unlink(native(part).constData());
    if (!FileCopy::copy(path, part, FileCopy::Synced) ||
        sys.rename(native(part).constData(), native(stored).constData()) != 0) {
        sys.unlink(native(part).constData());
        return false;
    }
    m_copiedBytes += size;
    return true;
}

bool HostJournal::belowMissingFolder(const QString &path) const
{
    const qsizetype length = m_missingFolder.size();
    return length > 0 && path.size() > length && path.at(length) == QLatin1Char('/') &&
           path.startsWith(m_missingFolder);
}

int HostJournal::lookAt(const QString &path, struct stat &status) const
{
    if (belowMissingFolder(path)) {
        errno = ENOENT;
        return -1;
    }
    return SysCalls::get().lstat(native(path).constData(), &status);
}

bool HostJournal::noteFolder(const QString &path)
{
    InstallJournal::Entry entry;
    entry.kind = InstallJournal::Kind::Folder;
    entry.relative = relativeOf(path);
    if (!InstallJournal::isInsideHost(entry.relative))
        return false;
    struct stat st;
    const bool seen = lookAt(path, st) == 0;
    // Below a missing folder, that one still covers the entries to come.
    if (!seen && errno == ENOENT && !belowMissingFolder(path))
        m_missingFolder = path;
    // Anything else at a folder's path stops the export; a playback leaves it be.
    if (seen && S_ISDIR(st.st_mode)) {
        entry.existed = true;
        entry.attributes.mode = st.st_mode & 07777;
        entry.attributes.owner = st.st_uid;
        entry.attributes.group = st.st_gid;
        entry.attributes.accessed[0] = st.st_atim.tv_sec;
        entry.attributes.accessed[1] = st.st_atim.tv_nsec;
        entry.attributes.modified[0] = st.st_mtim.tv_sec;
        entry.attributes.modified[1] = st.st_mtim.tv_nsec;
    }
    const int index = int(m_journal.entries.size());
    m_journal.entries.append(entry);
    return append(m_journal.entryRecord(index), false);
}

bool HostJournal::beginWriting()
{
    // The plan's records, the store's links, the names of the journal and the store, and the
    // journal folder's own name beside the host reach the disk first; only then is the plan's
    // end written and synced. So a journal found with its end holds a whole plan and store,
    // and one found without it, torn or not, belongs to a run that never changed the host.
    if (m_journalFd < 0 || !flushRecords(true) || !syncFolder(m_folder + QLatin1String(kStore)) ||
        !syncFolder(m_folder) || !syncFolder(parentOf(m_folder)) ||
        !append(InstallJournal::plannedRecord(), true))
        return false;
    m_journal.planned = true;
    return true;
}

bool HostJournal::keepLinkPlace(const QString &path)
{
    InstallJournal::Entry entry;
    entry.kind = InstallJournal::Kind::Link;
    entry.relative = relativeOf(path);
    if (entry.relative.isEmpty() || !InstallJournal::isInsideHost(entry.relative))
        return false;
    struct stat st;
    if (SysCalls::get().lstat(native(path).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return false;
        entry.existed = true;
    } else if (errno != ENOENT) {
        return false;
    }
    const int index = int(m_journal.entries.size());
    m_journal.entries.append(entry);
    if (!append(m_journal.entryRecord(index), true))
        return false;
    return !entry.existed || JournalPlayback::move(path, storePath(index));
}

bool HostJournal::syncHost()
{
    const SysCalls::Table &sys = SysCalls::get();
    const int host =
        sys.open(native(m_hostPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (host < 0)
        return false;
    const bool synced = sys.syncfs(host) == 0;
    const int error = errno;
    sys.close(host);
    errno = error;
    return synced;
}

bool HostJournal::keptOriginals() const
{
    // A folder that existed is only noted; a file or a link's place that existed is in the store.
    return std::any_of(m_journal.entries.cbegin(), m_journal.entries.cend(),
                       [](const InstallJournal::Entry &entry) {
                           return entry.existed && entry.kind != InstallJournal::Kind::Folder;
                       });
}

QSet<QString> HostJournal::plannedFiles() const
{
    QSet<QString> files;
    files.reserve(m_journal.entries.size());
    for (const InstallJournal::Entry &entry : m_journal.entries)
        if (entry.kind == InstallJournal::Kind::File)
            files.insert(entry.relative);
    return files;
}

bool HostJournal::finishWriting()
{
    // One flush of the host's file system puts every new file on the disk before the
    // journal says they are all there and the originals go. A run that kept no original
    // has nothing of the host at stake: it is not flushed (a second or more for a large
    // tree), and after a power cut its new files may be found empty, as any unpacker's
    // would, until the installer runs again.
    if (keptOriginals() && !syncHost())
        return false;
    if (!append(InstallJournal::writtenRecord(), true))
        return false;
    m_journal.written = true;
    return true;
}

bool HostJournal::rollBack(QStringList *notPutBack)
{
    const QString store = m_folder + QLatin1String(kStore);
    JournalPlayback::Counts counts;
    // Before the plan's end nothing of the host changed: only the store's links go.
    const bool played =
        !m_journal.planned ||
        JournalPlayback::rollBack(m_journal, store, &counts, JournalPlayback::NewFolders::Stay);
    if (notPutBack)
        *notPutBack = counts.failedPaths;
    if (!played) {
        logWarning() << "[HostJournal] Not every original could be put back; the journal stays "
                        "for the next run:"
                     << m_folder + QLatin1String(kJournal);
        return false;
    }
    // The originals put back reach the disk before the store that held them goes.
    if (m_journal.planned && !syncHost()) {
        logWarning() << "[HostJournal] The host put back cannot be synced; the journal stays "
                        "for the next run:"
                     << m_folder + QLatin1String(kJournal);
        return false;
    }
    end();
    return true;
}

void HostJournal::dropStore()
{
    clearStore(m_folder + QLatin1String(kStore));
}

void HostJournal::end()
{
    // A finished run's last changes (the permission pass) reach the disk before the journal
    // that would finish them again goes; a run that kept no original was not flushed at all.
    if (m_journalFd >= 0 && m_journal.written && keptOriginals() && !syncHost()) {
        logWarning() << "[HostJournal] The installed host cannot be synced; the journal stays "
                        "for the next run to finish:"
                     << m_folder + QLatin1String(kJournal);
        SysCalls::get().close(m_journalFd);
        m_journalFd = -1;
        return;
    }
    if (m_journalFd >= 0) {
        SysCalls::get().close(m_journalFd);
        m_journalFd = -1;
        SysCalls::get().unlink(native(m_folder + QLatin1String(kJournal)).constData());
        // A plan that began and did not end goes before its store, and on the disk: found
        // alone, its store gone, it could not be played back.
        if (m_journal.planned && !m_journal.written)
            syncFolder(m_folder);
    }
    dropStore();
}
