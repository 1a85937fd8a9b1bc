// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Removes a folder with everything below it, links and special files included, by handle.
#include "TreeRemoval.h"

#include "LogMessage.h"
#include "platform/SysCalls.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Entry
{
    std::string name;
    bool folder = false;
};

/// One folder on the way down: its handle, its entries listed once on the way in, and
/// where it stands in them.
struct Level
{
    int fd = -1;
    QString path;
    std::vector<Entry> entries;
    size_t next = 0;
    bool openedUp = false;
};

void failed(const char *what, const QString &path, int error)
{
    logWarning() << "[TreeRemoval::remove] Failed to" << what << path << qt_error_string(error);
}

/// Every name in the open folder but "." and ".."; false with errno set when it cannot be
/// read.
bool listEntries(int fd, std::vector<Entry> &entries)
{
    // dirent64 records are 8-byte aligned.
    alignas(8) char buffer[32768];
    for (;;) {
        const ssize_t got = SysCalls::get().getdents64(fd, buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto *record = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += record->d_reclen;
            if (std::strcmp(record->d_name, ".") == 0 || std::strcmp(record->d_name, "..") == 0)
                continue;
            entries.push_back({record->d_name, record->d_type == DT_DIR});
        }
    }
}

class Removal
{
public:
    bool run(const QString &folder);
    ~Removal();

private:
    /// Opens and lists the folder `name` of `parentFd`: 0, the system's error when it cannot
    /// be opened, or -1 when it cannot be listed (logged).
    int enter(int parentFd, const std::string &name, const QString &path);
    void step();
    void leave();
    /// unlinkat on the folder of `level`; once refused for want of leave, the folder is
    /// opened to its owner through its handle and the call made again.
    int removeIn(Level &level, const std::string &name, int flags);

    std::vector<Level> m_levels;
    int m_topParent = -1;
    std::string m_topName;
    bool m_ok = true;
};

Removal::~Removal()
{
    for (const Level &level : m_levels)
        SysCalls::get().close(level.fd);
    if (m_topParent >= 0)
        SysCalls::get().close(m_topParent);
}

int Removal::enter(int parentFd, const std::string &name, const QString &path)
{
    Level level;
    level.path = path;
    level.fd = SysCalls::get().openat(parentFd, name.c_str(), kFolderFlags, 0);
    if (level.fd < 0)
        return errno;
    if (!listEntries(level.fd, level.entries)) {
        const int error = errno;
        failed("list the folder", path, error);
        SysCalls::get().close(level.fd);
        return -1;
    }
    m_levels.push_back(std::move(level));
    return 0;
}

int Removal::removeIn(Level &level, const std::string &name, int flags)
{
    const SysCalls::Table &sys = SysCalls::get();
    const int removed = sys.unlinkat(level.fd, name.c_str(), flags);
    if (removed == 0 || level.openedUp || (errno != EACCES && errno != EPERM))
        return removed;
    const int error = errno;
    level.openedUp = true;
    if (sys.fchmod(level.fd, S_IRWXU) != 0) {
        errno = error;
        return -1;
    }
    return sys.unlinkat(level.fd, name.c_str(), flags);
}

void Removal::step()
{
    Level &level = m_levels.back();
    const Entry entry = level.entries[level.next++];
    const QString path = level.path + QLatin1Char('/') + QFile::decodeName(entry.name.c_str());
    // A name that is not a folder, or no longer one, goes as it is: a link as the link.
    if (!entry.folder) {
        if (removeIn(level, entry.name, 0) == 0 || errno == ENOENT)
            return;
        if (errno != EISDIR) {
            failed("remove", path, errno);
            m_ok = false;
            return;
        }
    }
    const int parentFd = level.fd;
    const int error = enter(parentFd, entry.name, path);
    if (error == 0)
        return;
    // Swapped for a link or a file since it was listed: then it goes as that.
    if ((error == ELOOP || error == ENOTDIR) && removeIn(m_levels.back(), entry.name, 0) == 0)
        return;
    if (error > 0 && error != ENOENT)
        failed("open the folder", path, error);
    if (error != ENOENT)
        m_ok = false;
}

void Removal::leave()
{
    Level done = std::move(m_levels.back());
    m_levels.pop_back();
    SysCalls::get().close(done.fd);
    const std::string name =
        m_levels.empty() ? m_topName : m_levels.back().entries[m_levels.back().next - 1].name;
    int removed;
    if (m_levels.empty())
        removed = SysCalls::get().unlinkat(m_topParent, name.c_str(), AT_REMOVEDIR);
    else
        removed = removeIn(m_levels.back(), name, AT_REMOVEDIR);
    if (removed != 0 && errno != ENOENT) {
        failed("remove the folder", done.path, errno);
        m_ok = false;
    }
}

bool Removal::run(const QString &folder)
{
    const QFileInfo info(folder);
    const QByteArray parent = QFile::encodeName(info.absolutePath());
    m_topName = QFile::encodeName(info.fileName()).toStdString();
    m_topParent = SysCalls::get().open(parent.constData(), kFolderFlags & ~O_NOFOLLOW, 0);
    if (m_topParent < 0) {
        failed("open the folder", info.absolutePath(), errno);
        return false;
    }
    const int error = m_topName.empty() ? ENOENT : enter(m_topParent, m_topName, folder);
    if (error > 0)
        failed("open the folder", folder, error);
    if (error != 0)
        return false;
    while (!m_levels.empty()) {
        Level &level = m_levels.back();
        if (level.next < level.entries.size())
            step();
        else
            leave();
    }
    return m_ok;
}

} // namespace

bool TreeRemoval::remove(const QString &folder)
{
    Removal removal;
    return removal.run(folder);
}
