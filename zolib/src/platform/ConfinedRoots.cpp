// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Path calls below a confined folder, resolved from its handle without following any link.
#include "platform/ConfinedRoots.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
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
/// every three. Holding it is working by handle, as `rm -r` does: a folder that another
/// user renames meanwhile is still the one that was found beneath the root without a link.
struct HeldFolder
{
    HeldFolder(const Root &root, std::string relative, int handle)
        : device(root.device), inode(root.inode), parent(std::move(relative)), fd(handle)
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
};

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
    const std::lock_guard<std::mutex> lock(heldLock);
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

ConfinedRoots::Place::~Place() = default;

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
    auto folder =
        std::make_shared<const HeldFolder>(*static_cast<const Root *>(m_root.get()), m_parent, fd);
    keepHeld(folder);
    m_folderFd = fd;
    m_held = std::move(folder);
    return m_folderFd;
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
    return true;
}

void ConfinedRoots::Place::forgetFoldersHere()
{
    if (m_rootFd < 0 || m_error)
        return;
    const ErrnoKept kept;
    dropHeld(*static_cast<const Root *>(m_root.get()), m_relative);
}
