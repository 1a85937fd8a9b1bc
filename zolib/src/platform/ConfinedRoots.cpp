// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Path calls below a confined folder, resolved from its handle without following any link.
#include "platform/ConfinedRoots.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

/// A confined folder's spelling and the handle it owns.
struct Root
{
    Root(std::string spelling, int handle) : path(std::move(spelling)), fd(handle)
    {
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            device = st.st_dev;
            inode = st.st_ino;
        }
    }
    ~Root() { ::close(fd); }
    Root(const Root &) = delete;
    Root &operator=(const Root &) = delete;

    const std::string path;
    const int fd;
    // The folder itself, whatever spelling confined it.
    dev_t device = 0;
    ino_t inode = 0;
};

/// A folder below a root that a call opened, kept for the calls after it: a run works
/// folder by folder, and opening the folder anew for each call cost two system calls of
/// every three. It stands for its path only while neither it nor any folder above it, up to
/// the root, has been moved or removed by anybody: the kernel reports that (MoveWatch), and
/// a held folder from before the report is never used again.
struct HeldFolder
{
    HeldFolder(const Root &root, std::string relative, int handle, unsigned long watched)
        : device(root.device), inode(root.inode), parent(std::move(relative)), fd(handle),
          generation(watched)
    {
    }
    ~HeldFolder() { ::close(fd); }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    bool of(const Root &root) const { return root.device == device && root.inode == inode; }

    const dev_t device;
    const ino_t inode;
    const std::string parent;
    const int fd;
    /// MoveWatch's count of reports when the watches of the folder and those above it were
    /// in place and the folder was found at its path.
    const unsigned long generation;
};

/// Reports, through inotify, a move or removal of any folder a held folder depends on. The
/// report comes as a signal, whose handler only counts, so that a call learns of it with one
/// load and no system call of its own; the kernel delivers it on the next return to the
/// process, as soon as the other user's rename is done. Where inotify or /proc (to watch a
/// handle) is missing, nothing is held and every call resolves its path anew.
class MoveWatch
{
public:
    static MoveWatch &get()
    {
        static MoveWatch watch;
        return watch;
    }

    unsigned long generation() const { return s_generation.load(std::memory_order_acquire); }

    /// Reads the reports that came, so that the kernel's queue of them never fills.
    void drain()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd < 0)
            return;
        alignas(struct inotify_event) char events[4096];
        while (::read(m_fd, events, sizeof events) > 0) {
        }
    }

    /// Opens the folder at `parent` beneath `rootFd` one component at a time, watching each
    /// before the next is opened; -1 when it cannot be watched so (the caller then resolves
    /// without holding). `generation` receives the count from before the first watch.
    int openWatched(int rootFd, const std::string &parent, unsigned long &generation);

    /// Stops reporting: the watches go, and no signal comes until the next openWatched().
    void stop()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        s_generation.fetch_add(1, std::memory_order_acq_rel);
    }

private:
    bool start();
    bool watch(int folderFd);
    static void reported(int) { s_generation.fetch_add(1, std::memory_order_acq_rel); }

    static std::atomic<unsigned long> s_generation;
    std::mutex m_lock;
    int m_fd = -1;
    bool m_unavailable = false;
};

std::atomic<unsigned long> MoveWatch::s_generation{0};

bool MoveWatch::start()
{
    if (m_fd >= 0)
        return true;
    if (m_unavailable)
        return false;
    // A signal of the real-time range that the C library leaves to programs.
    const int signal = SIGRTMIN + 4;
    struct sigaction action = {};
    action.sa_handler = &MoveWatch::reported;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A full queue of real-time signals falls back to SIGIO, which would end the process.
    if (fd < 0 || ::sigaction(signal, &action, nullptr) != 0 ||
        ::sigaction(SIGIO, &action, nullptr) != 0 || ::fcntl(fd, F_SETSIG, signal) != 0 ||
        ::fcntl(fd, F_SETOWN, ::getpid()) != 0 || ::fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
        if (fd >= 0)
            ::close(fd);
        m_unavailable = true;
        return false;
    }
    m_fd = fd;
    return true;
}

bool MoveWatch::watch(int folderFd)
{
    // The handle's own object, whatever its path now: /proc/self/fd leads to it.
    const std::string handle = "/proc/self/fd/" + std::to_string(folderFd);
    return ::inotify_add_watch(m_fd, handle.c_str(), IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR) >=
           0;
}

int openBeneath(int rootFd, const std::string &relative, int flags, mode_t mode);
bool components(const std::string &relative, std::vector<std::string> &parts);

int MoveWatch::openWatched(int rootFd, const std::string &parent, unsigned long &generation)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> parts;
    if (!start() || !components(parent, parts) || parts.empty())
        return -1;
    generation = this->generation();
    int folder = rootFd;
    for (const std::string &part : parts) {
        const int next = openBeneath(folder, part, O_PATH | O_DIRECTORY, 0);
        if (folder != rootFd)
            ::close(folder);
        if (next < 0)
            return -1;
        if (!watch(next)) {
            ::close(next);
            return -1;
        }
        folder = next;
    }
    return folder;
}

std::shared_mutex rootsLock;
std::vector<std::shared_ptr<const Root>> roots;
std::atomic<bool> anyRoot{false};
std::atomic<bool> componentWalkForced{false};
// Set once the kernel answered that it has no openat2.
std::atomic<bool> noOpenat2{false};

// The folders held last, the latest at the end; each call holds its own reference, so a
// folder dropped here stays open until the call that uses it ends.
std::mutex heldLock;
std::vector<std::shared_ptr<const HeldFolder>> held;
constexpr size_t kHeldFolders = 8;

std::shared_ptr<const HeldFolder> findHeld(const Root &root, const std::string &parent)
{
    static std::atomic<unsigned long> drained{0};
    const unsigned long generation = MoveWatch::get().generation();
    if (drained.exchange(generation, std::memory_order_acq_rel) != generation)
        MoveWatch::get().drain();
    const std::lock_guard<std::mutex> lock(heldLock);
    // Something was moved or removed since these were found: none may stand for its path.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const std::shared_ptr<const HeldFolder> &folder) {
                                  return folder->generation != generation;
                              }),
               held.end());
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if ((*it)->of(root) && (*it)->parent == parent)
            return *it;
    }
    return nullptr;
}

void keepHeld(std::shared_ptr<const HeldFolder> folder)
{
    const std::lock_guard<std::mutex> lock(heldLock);
    if (held.size() >= kHeldFolders)
        held.erase(held.begin());
    held.push_back(std::move(folder));
}

/// Whether `parent` is `relative` or lies below it.
bool atOrBelow(const std::string &parent, const std::string &relative)
{
    return parent.compare(0, relative.size(), relative) == 0 &&
           (parent.size() == relative.size() || parent[relative.size()] == '/');
}

void dropHeld(const Root &root, const std::string &relative)
{
    const std::lock_guard<std::mutex> lock(heldLock);
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const std::shared_ptr<const HeldFolder> &folder) {
                                  return folder->of(root) && atOrBelow(folder->parent, relative);
                              }),
               held.end());
}

void dropAllHeld()
{
    const std::lock_guard<std::mutex> lock(heldLock);
    held.clear();
}

/// Whether two handles are the same folder.
bool sameFolder(int one, int other)
{
    struct stat first;
    struct stat second;
    return ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

/// Keeps errno across a clean-up call.
struct ErrnoKept
{
    int saved = errno;
    ~ErrnoKept() { errno = saved; }
};

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string cleanAbsolute(const std::string &path)
{
    char resolved[PATH_MAX];
    // The folder exists: realpath spells it absolute, with the links above it resolved,
    // as the handle sees it.
    if (!::realpath(path.c_str(), resolved))
        return {};
    return resolved;
}

/// The root that holds `path` strictly below it, and where below it `path` lies.
std::shared_ptr<const Root> rootOf(const char *path, const char *&relative)
{
    if (!anyRoot.load(std::memory_order_acquire) || !path)
        return nullptr;
    std::shared_ptr<const Root> best;
    std::shared_lock lock(rootsLock);
    for (const std::shared_ptr<const Root> &root : roots) {
        const std::string &base = root->path;
        if (base.compare(0, base.size(), path, 0, base.size()) != 0)
            continue;
        if (std::char_traits<char>::length(path) <= base.size())
            continue;
        // "/" confines every absolute path; any other folder, the paths below its name.
        const bool below = base == "/" || path[base.size()] == '/';
        if (below && (!best || base.size() > best->path.size()))
            best = root;
    }
    if (best)
        relative = path + (best->path == "/" ? 1 : best->path.size());
    return best;
}

/// Splits `relative` into its components, refusing a way out of the root.
bool components(const std::string &relative, std::vector<std::string> &parts)
{
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part == "..") {
            errno = EXDEV;
            return false;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return true;
}

/// The component walk: each folder opened from the last one, never through a link.
int walkBeneath(int rootFd, const std::string &relative, int flags, mode_t mode)
{
    std::vector<std::string> parts;
    if (!components(relative, parts))
        return -1;
    if (parts.empty())
        return ::openat(rootFd, ".", flags, mode);
    int folder = rootFd;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        const bool isFolder = next >= 0 && ::fstat(next, &st) == 0 && S_ISDIR(st.st_mode);
        const int error = next < 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        if (folder != rootFd)
            ::close(folder);
        if (!isFolder) {
            if (next >= 0)
                ::close(next);
            errno = error;
            return -1;
        }
        folder = next;
    }
    const int fd = ::openat(folder, parts.back().c_str(), flags | O_NOFOLLOW, mode);
    if (folder != rootFd) {
        const ErrnoKept kept;
        ::close(folder);
    }
    return fd;
}

int openBeneath(int rootFd, const std::string &relative, int flags, mode_t mode)
{
    if (!componentWalkForced.load(std::memory_order_relaxed) &&
        !noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = unsigned(flags) | O_CLOEXEC;
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const long fd = ::syscall(SYS_openat2, rootFd,
                                      relative.empty() ? "." : relative.c_str(), &how, sizeof how);
            if (fd >= 0)
                return int(fd);
            // A rename elsewhere in the tree during the resolution: the kernel asks to retry.
            if (errno == EAGAIN)
                continue;
            if (errno != ENOSYS)
                return -1;
            noOpenat2.store(true, std::memory_order_relaxed);
            break;
        }
        if (!noOpenat2.load(std::memory_order_relaxed))
            return -1;
    }
    return walkBeneath(rootFd, relative, flags | O_CLOEXEC, mode);
}

} // namespace

bool ConfinedRoots::confine(const std::string &folder)
{
    const std::string spelled = withoutTrailingSlashes(folder);
    const int fd = ::open(spelled.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string absolute = cleanAbsolute(spelled);
    std::unique_lock lock(rootsLock);
    // The folder of a spelling may have been removed and made anew since: the latest wins.
    for (int i = 0; i < 2; ++i) {
        const std::string &name = i == 0 ? spelled : absolute;
        if (name.empty() || (i == 1 && absolute == spelled))
            continue;
        const int handle = i == 0 ? fd : ::dup(fd);
        auto root = std::make_shared<const Root>(name, handle);
        bool replaced = false;
        for (std::shared_ptr<const Root> &held : roots) {
            if (held->path == name) {
                held = root;
                replaced = true;
            }
        }
        if (!replaced)
            roots.push_back(std::move(root));
    }
    anyRoot.store(!roots.empty(), std::memory_order_release);
    lock.unlock();
    // A folder confined anew starts a new run's calls (or a test's): nothing held before
    // may stand for what its paths name now.
    dropAllHeld();
    return true;
}

void ConfinedRoots::release(const std::string &folder)
{
    const std::string spelled = withoutTrailingSlashes(folder);
    const std::string absolute = cleanAbsolute(spelled);
    std::unique_lock lock(rootsLock);
    std::vector<std::shared_ptr<const Root>> kept;
    for (std::shared_ptr<const Root> &root : roots) {
        if (root->path != spelled && root->path != absolute)
            kept.push_back(std::move(root));
    }
    roots.swap(kept);
    anyRoot.store(!roots.empty(), std::memory_order_release);
    lock.unlock();
    dropAllHeld();
}

void ConfinedRoots::releaseAll()
{
    std::unique_lock lock(rootsLock);
    roots.clear();
    anyRoot.store(false, std::memory_order_release);
    lock.unlock();
    dropAllHeld();
}

bool ConfinedRoots::confines(const char *path)
{
    const char *relative = nullptr;
    return rootOf(path, relative) != nullptr;
}

void ConfinedRoots::forceComponentWalk(bool force)
{
    componentWalkForced.store(force, std::memory_order_relaxed);
}

ConfinedRoots::Place::Place(const char *path)
{
    const char *relative = nullptr;
    std::shared_ptr<const Root> root = rootOf(path, relative);
    if (!root)
        return;
    std::string rest = relative;
    while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    rest = withoutTrailingSlashes(rest);
    if (rest.empty() || rest == "/")
        return; // the folder itself
    m_rootFd = root->fd;
    m_rootPath = root->path;
    m_root = std::move(root);
    m_relative = rest;
    const size_t slash = rest.rfind('/');
    m_parent = slash == std::string::npos ? std::string() : rest.substr(0, slash);
    m_leaf = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (m_leaf == "." || m_leaf == "..")
        m_error = EXDEV;
}

ConfinedRoots::Place::~Place()
{
    if (m_ownsFolder) {
        const ErrnoKept kept;
        ::close(m_folderFd);
    }
}

// A confined folder removed and made anew at its spelling (the next run's journal folder, a
// host put back by a test) is taken again, as confine() would: the handle of a removed folder
// leads nowhere. Looked at only where a call found nothing, or where it acts on the folder
// itself without opening anything first.
bool ConfinedRoots::Place::renewRoot()
{
    struct stat st;
    if (::fstat(m_rootFd, &st) != 0 || st.st_nlink != 0)
        return false;
    const ErrnoKept kept;
    if (!confine(m_rootPath))
        return false;
    const char *relative = nullptr;
    std::shared_ptr<const Root> root = rootOf((m_rootPath + '/' + m_relative).c_str(), relative);
    if (!root)
        return false;
    m_rootFd = root->fd;
    m_root = std::move(root);
    return true;
}

int ConfinedRoots::Place::open(int flags, unsigned mode)
{
    if (m_error) {
        errno = m_error;
        return -1;
    }
    const int fd = openBeneath(m_rootFd, m_relative, flags, mode_t(mode));
    if (fd >= 0 || errno != ENOENT || !renewRoot())
        return fd;
    return openBeneath(m_rootFd, m_relative, flags, mode_t(mode));
}

int ConfinedRoots::Place::folder()
{
    if (m_error) {
        errno = m_error;
        return -1;
    }
    if (m_folderFd >= 0)
        return m_folderFd;
    if (m_parent.empty()) {
        renewRoot();
        m_folderFd = m_rootFd;
        return m_folderFd;
    }
    const Root &root = *static_cast<const Root *>(m_root.get());
    if (std::shared_ptr<const HeldFolder> folder = findHeld(root, m_parent)) {
        m_folderFd = folder->fd;
        m_held = std::move(folder);
        return m_folderFd;
    }
    int fd = openBeneath(m_rootFd, m_parent, O_PATH | O_DIRECTORY, 0);
    if (fd < 0 && errno == ENOENT && renewRoot())
        fd = openBeneath(m_rootFd, m_parent, O_PATH | O_DIRECTORY, 0);
    if (fd < 0)
        return -1;
    m_folderFd = fd;
    m_ownsFolder = true;
    hold();
    return m_folderFd;
}

void ConfinedRoots::Place::hold()
{
    const ErrnoKept kept;
    // Held only when, with every folder on the way watched, the path still leads to the very
    // folder this call found: a move after the watches were in place comes as a report, and
    // one before them (an ancestor moved out while the walk went down) shows here, in a
    // resolution made after the last watch.
    unsigned long generation = 0;
    const int watched = MoveWatch::get().openWatched(m_rootFd, m_parent, generation);
    if (watched < 0)
        return;
    const int now = openBeneath(m_rootFd, m_parent, O_PATH | O_DIRECTORY, 0);
    const bool same = now >= 0 && sameFolder(watched, m_folderFd) && sameFolder(now, m_folderFd);
    ::close(watched);
    if (now >= 0)
        ::close(now);
    if (!same)
        return;
    auto folder = std::make_shared<const HeldFolder>(*static_cast<const Root *>(m_root.get()),
                                                     m_parent, m_folderFd, generation);
    keepHeld(folder);
    m_held = std::move(folder);
    m_ownsFolder = false;
}

void ConfinedRoots::stopHolding()
{
    dropAllHeld();
    MoveWatch::get().stop();
}

bool ConfinedRoots::Place::heldFolderRemoved()
{
    struct stat st;
    if (!m_held || ::fstat(m_folderFd, &st) != 0 || st.st_nlink != 0)
        return false;
    const ErrnoKept kept;
    dropHeld(*static_cast<const Root *>(m_root.get()), m_parent);
    m_held.reset();
    m_folderFd = -1;
    m_ownsFolder = false;
    return true;
}

void ConfinedRoots::Place::forgetFoldersHere()
{
    if (m_rootFd < 0 || m_error)
        return;
    const ErrnoKept kept;
    dropHeld(*static_cast<const Root *>(m_root.get()), m_relative);
}
