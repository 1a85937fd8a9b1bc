// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: a payload (tree, then contents) read and written out as the installer does.
#include "FuzzSupport.h"
#include "NTreeUtil.h"
#include "StreamFormat.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr QDir::Filters kEverything =
    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

/// The export goes three folders down in the private folder, so that a name climbing out
/// of it still lands where this target can see it, and nowhere else. Made once: every
/// folder above the destination must hold nothing but the next one down, and the
/// destination is emptied after each input that wrote into it.
struct ExportFolders
{
    /// The private folder, a, a/b and a/b/c, each with the one entry it may hold.
    struct Level
    {
        QString path;
        QString onlyEntry;
    };
    Level levels[4];
    QString destination;
};

const ExportFolders &exportFolders()
{
    static const ExportFolders folders = [] {
        bool ok = false;
        const QString top = FuzzSupport::privateFolder(ok);
        if (!ok)
            FuzzSupport::fail("the private folder cannot be made");
        const QString a = top + QStringLiteral("/a");
        const QString b = a + QStringLiteral("/b");
        const QString c = b + QStringLiteral("/c");
        ExportFolders made{{{top, QStringLiteral("a")},
                            {a, QStringLiteral("b")},
                            {b, QStringLiteral("c")},
                            {c, QStringLiteral("dst")}},
                           c + QStringLiteral("/dst")};
        if (!QDir().mkpath(made.destination))
            FuzzSupport::fail("the destination cannot be made");
        return made;
    }();
    return folders;
}

/// Whether the folder holds exactly the one entry named, and nothing else.
bool holdsOnly(const QString &folder, const QString &entry)
{
    QDirIterator it(folder, kEverything);
    return it.hasNext() && it.next() == folder + QLatin1Char('/') + entry && !it.hasNext();
}

/// Everything the export wrote must be below the destination.
void checkContained(const ExportFolders &folders)
{
    for (const ExportFolders::Level &level : folders.levels) {
        if (!holdsOnly(level.path, level.onlyEntry))
            FuzzSupport::fail("the export wrote outside its destination");
    }
}

/// Removes what the destination holds, but not the destination itself, whose watch would
/// end with it.
void emptyDestination(const ExportFolders &folders)
{
    QDirIterator it(folders.destination, kEverything);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo entry = it.fileInfo();
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(path).removeRecursively()
                                                                 : QFile::remove(path);
        if (!removed)
            FuzzSupport::fail("the destination cannot be emptied");
    }
}

/// What changed since the last look: the folders above the destination (which must never
/// change, not even for a moment), and the destination (which must then be emptied).
/// Listing five folders after every input cost more than many inputs do; one read that
/// finds no event costs little. When the kernel dropped events, the folders are listed.
class FolderWatch
{
public:
    explicit FolderWatch(const ExportFolders &folders)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            FuzzSupport::fail("the folders cannot be watched");
        for (const ExportFolders::Level &level : folders.levels)
            add(level.path, kStructure);
        m_destination = add(folders.destination, IN_CREATE | IN_MOVED_TO);
    }

    struct Changes
    {
        bool levels = false;
        bool destination = false;
        bool lost = false;
    };

    Changes take()
    {
        Changes changes;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW)
                    changes.lost = true;
                else if (event->wd == m_destination)
                    changes.destination = true;
                else
                    changes.levels = true;
            }
        }
        return changes;
    }

private:
    static constexpr uint32_t kStructure =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

    int add(const QString &path, uint32_t mask)
    {
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
        if (wd < 0)
            FuzzSupport::fail("a folder cannot be watched");
        return wd;
    }

    int m_fd = -1;
    int m_destination = -1;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = FuzzSupport::view(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    StreamFormat::apply(stream);
    const std::unique_ptr<NTreeNode> root(NTreeUtil::build_tree(stream));
    if (!root)
        return 0;
    const ExportFolders &folders = exportFolders();
    QDir destination(folders.destination);
    static FolderWatch watch(folders);
    NTreeUtil::export_tree(*root, stream, destination);
    const FolderWatch::Changes changes = watch.take();
    if (changes.levels)
        FuzzSupport::fail("the export wrote outside its destination");
    if (changes.lost)
        checkContained(folders);
    if (changes.destination || changes.lost) {
        emptyDestination(folders);
        // The emptying's own events, so that the next input starts from none.
        watch.take();
    }
    return 0;
}
