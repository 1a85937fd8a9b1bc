// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Records what the library does to the files below one folder, as operations on inodes.
#include "CrashRecorder.h"

#include "platform/SysCalls.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// Swaps the library's system call table for wrappers that make the real call first or around their
// bookkeeping, then append a step to the one global record when the call touched the tree. The
// constructor scans the tree to number its inodes, then installs the wrappers. Opening a path
// below the root ties the descriptor to a node, and later calls on that descriptor find the node
// through it, while calls that take a path look it up by inode number. What cannot be expressed as
// a step is noted as a gap and the call still goes ahead. The shared state is guarded by one lock.
struct Descriptor
{
    // Stays -1 when the opened inode was not known to the recorder.
    int node = -1;
    // Where the next write is taken to land. The recorder advances it itself and does not ask the
    // kernel.
    qint64 offset = 0;
};

/// The recording in progress; the table's entries are plain functions, so it lives here.
struct Recording
{
    // Held from before the real call until its step is pushed. Letting go in between would allow
    // another thread's step to slip in ahead.
    std::recursive_mutex lock;
    // A copy of the table that was in force. The recorder's own lookups go through it, so they
    // leave no steps behind.
    SysCalls::Table inner{};
    // Put back by the destructor, so the table it points to must outlive the recorder.
    const SysCalls::Table *previous = nullptr;
    QByteArray root;
    bool active = false;
    FsRecord record;
    /// The live inode behind each number the kernel gives; a number reused by a new
    /// file gets a new node.
    std::map<ino_t, int> nodeOf;
    std::map<int, Descriptor> descriptors;
    int nextNode = 0;
};
Recording rec;

// Compares text, so a path must be spelled the way the root is. The added slash keeps a root of
// /t/a from matching /t/ab.
bool below(const char *path)
{
    const QByteArray p(path);
    return rec.active && (p == rec.root || p.startsWith(rec.root + '/'));
}

// For /t/a/b this gives /t/a, and nameOf() gives b.
QByteArray parentOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/'));
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The node named by `path` now, or -1.
int nodeAt(const QByteArray &path)
{
    struct stat st;
    // lstat, so that a symbolic link yields its own node and not that of its target.
    if (rec.inner.lstat(path.constData(), &st) != 0)
        return -1;
    const auto it = rec.nodeOf.find(st.st_ino);
    return it == rec.nodeOf.end() ? -1 : it->second;
}

void gap(const QString &what)
{
    rec.record.gaps << what;
}

void push(FsOp op)
{
    rec.record.ops.push_back(std::move(op));
}

// A new inode at `path`, just made: numbered, described, and named in its folder.
int born(const QByteArray &path, FsNode::Type type, const QByteArray &target = QByteArray())
{
    struct stat st;
    // Needs the real call to have succeeded already, as the inode is read from the disk. If that
    // fails there is a gap and no Create step.
    if (rec.inner.lstat(path.constData(), &st) != 0) {
        gap(QStringLiteral("cannot look at the new %1").arg(QString::fromUtf8(path)));
        return -1;
    }
    const int node = rec.nextNode++;
    rec.nodeOf[st.st_ino] = node;
    FsNode described;
    described.type = type;
    // Read from the inode rather than from the caller's argument, so the umask has already been
    // applied. The mask drops the file type bits.
    described.mode = st.st_mode & 07777;
    described.target = target;
    described.modified[0] = st.st_mtim.tv_sec;
    described.modified[1] = st.st_mtim.tv_nsec;
    rec.record.born[node] = described;
    FsOp op;
    op.kind = FsOp::Create;
    op.node = node;
    // -1 when the folder is unknown, in which case the replay leaves the new inode unnamed.
    op.folder = nodeAt(parentOf(path));
    op.name = nameOf(path);
    push(op);
    return node;
}

// The bytes [offset, offset + size) of the file open on `fd`, read through a descriptor
// of its own, so that the library's position stays where it is.
QByteArray bytesOf(int fd, qint64 offset, qint64 size)
{
    // Opening the /proc entry gives a separate file position, and read access even where the
    // library opened the file for writing alone.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const int own = rec.inner.open(self.constData(), O_RDONLY | O_CLOEXEC, 0);
    if (own < 0)
        return QByteArray();
    QByteArray all;
    char buffer[64 * 1024];
    // Reads from the start of the file until the range is covered. For offset 100000 and size
    // 50000 in a large file, three full buffers give 196608 bytes, from which the range is cut. If
    // the file ends or a read fails first, the result is shorter.
    while (all.size() < offset + size) {
        const ssize_t n = rec.inner.read(own, buffer, sizeof buffer);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    rec.inner.close(own);
    return all.mid(offset, size);
}

// Places the bytes at the tracked position and moves it on: after a plain open, writes of 10 and 5
// bytes become steps at offsets 0 and 10. A descriptor that is not followed leaves no step.
void recordWrite(int fd, const QByteArray &bytes)
{
    auto it = rec.descriptors.find(fd);
    if (it == rec.descriptors.end() || bytes.isEmpty())
        return;
    FsOp op;
    op.kind = FsOp::Write;
    op.node = it->second.node;
    op.offset = it->second.offset;
    op.bytes = bytes;
    it->second.offset += bytes.size();
    push(op);
}

// Takes the time from a stat made after the call, not from the caller's argument, which may ask
// for the current time or for no change instead of naming a value.
void recordTimes(int node, const struct stat &st)
{
    FsOp op;
    op.kind = FsOp::Times;
    op.node = node;
    op.modified[0] = st.st_mtim.tv_sec;
    op.modified[1] = st.st_mtim.tv_nsec;
    push(op);
}

// -1 stands both for a descriptor that is not followed and for one whose inode is unknown, so
// callers need a single check.
int tracked(int fd)
{
    const auto it = rec.descriptors.find(fd);
    return it == rec.descriptors.end() ? -1 : it->second.node;
}

using Guard = std::lock_guard<std::recursive_mutex>;

int recOpen(const char *path, int flags, mode_t mode)
{
    Guard guard(rec.lock);
    if (!below(path))
        return rec.inner.open(path, flags, mode);
    struct stat before;
    // Has to come before the open: afterwards a file just created looks the same as one that was
    // there already.
    const bool existed = rec.inner.lstat(path, &before) == 0;
    const int fd = rec.inner.open(path, flags, mode);
    if (fd < 0)
        return fd;
    struct stat st;
    rec.inner.fstat(fd, &st);
    int node = -1;
    if (!existed) {
        node = born(path, FsNode::File);
    } else {
        // Looks up the inode that was really opened, by its number, rather than trusting the path.
        const auto it = rec.nodeOf.find(st.st_ino);
        node = it == rec.nodeOf.end() ? -1 : it->second;
        if (node < 0)
            gap(QStringLiteral("opened an unknown inode at %1").arg(QString::fromUtf8(path)));
        // Truncating a file that was already empty changes nothing, so it gives no step. The
        // step's length keeps its default of 0.
        if (node >= 0 && (flags & O_TRUNC) && S_ISREG(st.st_mode) && before.st_size > 0) {
            FsOp op;
            op.kind = FsOp::Resize;
            op.node = node;
            push(op);
        }
    }
    // With O_APPEND the position starts at the file's end: the first write to a 120-byte file is
    // recorded at offset 120.
    rec.descriptors[fd] = {node, (flags & O_APPEND) ? qint64(st.st_size) : 0};
    return fd;
}

int recClose(int fd)
{
    Guard guard(rec.lock);
    // Forgotten before the close, because the kernel may hand out the same number again for a file
    // outside the tree.
    rec.descriptors.erase(fd);
    return rec.inner.close(fd);
}

ssize_t recWrite(int fd, const void *data, size_t size)
{
    Guard guard(rec.lock);
    const ssize_t n = rec.inner.write(fd, data, size);
    // Records the n bytes the kernel accepted, which may be fewer than size. A failed write leaves
    // no step.
    if (n > 0)
        recordWrite(fd, QByteArray(static_cast<const char *>(data), n));
    return n;
}

// The copied bytes do not pass through the caller's memory, so they are read back from the output
// file, starting at the position tracked before the call.
ssize_t recSendfile(int out, int in, off_t *offset, size_t size)
{
    Guard guard(rec.lock);
    const auto it = rec.descriptors.find(out);
    const qint64 at = it == rec.descriptors.end() ? 0 : it->second.offset;
    const ssize_t n = rec.inner.sendfile(out, in, offset, size);
    if (n > 0 && it != rec.descriptors.end())
        recordWrite(out, bytesOf(out, at, n));
    return n;
}

int recFsync(int fd)
{
    Guard guard(rec.lock);
    const int result = rec.inner.fsync(fd);
    // A failed fsync promises nothing, so it must not become a barrier that marks earlier steps as
    // durable.
    if (result == 0 && tracked(fd) >= 0) {
        FsOp op;
        op.kind = FsOp::Fsync;
        op.node = tracked(fd);
        push(op);
    }
    return result;
}

int recSyncfs(int fd)
{
    Guard guard(rec.lock);
    const int result = rec.inner.syncfs(fd);
    // The step carries no node because it covers everything. The descriptor must still be a
    // followed one, or a sync made through some other file would count as a barrier here.
    if (result == 0 && tracked(fd) >= 0) {
        FsOp op;
        op.kind = FsOp::Syncfs;
        push(op);
    }
    return result;
}

void recordChmod(int node, mode_t mode)
{
    if (node < 0)
        return;
    FsOp op;
    op.kind = FsOp::Chmod;
    op.node = node;
    op.mode = mode & 07777;
    push(op);
}

int recFchmod(int fd, mode_t mode)
{
    Guard guard(rec.lock);
    const int result = rec.inner.fchmod(fd, mode);
    if (result == 0)
        recordChmod(tracked(fd), mode);
    return result;
}

// The node can be looked up after the call, since changing a mode moves no name.
int recFchmodat(int dirFd, const char *path, mode_t mode, int flags)
{
    Guard guard(rec.lock);
    const int result = rec.inner.fchmodat(dirFd, path, mode, flags);
    if (result == 0 && below(path)) {
        if (dirFd != AT_FDCWD || path[0] != '/')
            gap(QStringLiteral("fchmodat relative to a descriptor"));
        recordChmod(nodeAt(path), mode);
    }
    return result;
}

int recFutimens(int fd, const struct timespec times[2])
{
    Guard guard(rec.lock);
    const int result = rec.inner.futimens(fd, times);
    struct stat st;
    if (result == 0 && tracked(fd) >= 0 && rec.inner.fstat(fd, &st) == 0)
        recordTimes(tracked(fd), st);
    return result;
}

int recUtimensat(int dirFd, const char *path, const struct timespec times[2], int flags)
{
    Guard guard(rec.lock);
    const int result = rec.inner.utimensat(dirFd, path, times, flags);
    struct stat st;
    if (result == 0 && below(path) && rec.inner.lstat(path, &st) == 0) {
        const int node = nodeAt(path);
        if (node >= 0)
            recordTimes(node, st);
    }
    return result;
}

int recMkdir(const char *path, mode_t mode)
{
    Guard guard(rec.lock);
    const int result = rec.inner.mkdir(path, mode);
    if (result == 0 && below(path))
        born(path, FsNode::Folder);
    return result;
}

int recSymlink(const char *target, const char *path)
{
    Guard guard(rec.lock);
    const int result = rec.inner.symlink(target, path);
    // The target is kept as the text that was passed in, without resolving it.
    if (result == 0 && below(path))
        born(path, FsNode::Link, QByteArray(target));
    return result;
}

int recLink(const char *from, const char *to)
{
    Guard guard(rec.lock);
    const int result = rec.inner.link(from, to);
    if (result == 0 && below(to)) {
        FsOp op;
        op.kind = FsOp::Link;
        // The new name shares the inode of the old one, so looking it up after the call finds the
        // existing node. A source the recorder has not numbered gives -1 and a gap, and the replay
        // skips that step.
        op.node = nodeAt(to);
        op.folder = nodeAt(parentOf(to));
        op.name = nameOf(to);
        if (op.node < 0)
            gap(QStringLiteral("a link to an unknown inode at %1").arg(QString::fromUtf8(to)));
        push(op);
    }
    return result;
}

// Shared by unlink and rmdir. The node has to be found before the call, as the name is gone
// afterwards, and the step is pushed once the call has succeeded. The inode stays in nodeOf, since
// other names or open descriptors may still lead to it.
int removal(const char *path, FsOp::Kind kind, int (*call)(const char *))
{
    Guard guard(rec.lock);
    if (!below(path))
        return call(path);
    FsOp op;
    op.kind = kind;
    op.node = nodeAt(path);
    op.folder = nodeAt(parentOf(path));
    op.name = nameOf(path);
    const int result = call(path);
    if (result == 0)
        push(op);
    return result;
}

int recUnlink(const char *path)
{
    return removal(path, FsOp::Unlink, rec.inner.unlink);
}

int recRmdir(const char *path)
{
    return removal(path, FsOp::Rmdir, rec.inner.rmdir);
}

int recRename(const char *from, const char *to)
{
    Guard guard(rec.lock);
    if (!below(from) && !below(to))
        return rec.inner.rename(from, to);
    if (!below(from) || !below(to)) {
        gap(QStringLiteral("a rename into or out of the tree: %1 to %2")
                .arg(QString::fromUtf8(from), QString::fromUtf8(to)));
        return rec.inner.rename(from, to);
    }
    // All lookups come before the call, while the old name still exists. A file replaced at the
    // new name gets no Unlink step, because the replay overwrites that entry.
    FsOp op;
    op.kind = FsOp::Rename;
    op.node = nodeAt(from);
    op.folder = nodeAt(parentOf(from));
    op.name = nameOf(from);
    op.toFolder = nodeAt(parentOf(to));
    op.toName = nameOf(to);
    // Two names of one inode: the kernel does nothing.
    const bool same = op.node >= 0 && nodeAt(to) == op.node;
    const int result = rec.inner.rename(from, to);
    if (result == 0 && !same)
        push(op);
    return result;
}

int recFtruncate(int fd, off_t length)
{
    Guard guard(rec.lock);
    const int result = rec.inner.ftruncate(fd, length);
    if (result == 0 && tracked(fd) >= 0) {
        FsOp op;
        op.kind = FsOp::Resize;
        op.node = tracked(fd);
        op.length = length;
        push(op);
    }
    return result;
}

int recFallocate(int fd, int mode, off_t offset, off_t length)
{
    Guard guard(rec.lock);
    const int result = rec.inner.fallocate(fd, mode, offset, length);
    // With mode 0 the file can grow but not shrink, hence growOnly: offset 100 and length 50 ask
    // for at least 150 bytes, and a 200-byte file keeps its 200.
    if (result == 0 && tracked(fd) >= 0 && mode == 0) {
        FsOp op;
        op.kind = FsOp::Resize;
        op.node = tracked(fd);
        op.length = offset + length;
        op.growOnly = true;
        push(op);
    }
    return result;
}

void *recMmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    Guard guard(rec.lock);
    // Stores into a shared mapping reach the file without any call through the table, so they
    // cannot become steps. An anonymous mapping passes -1, which is not tracked.
    if (tracked(fd) >= 0 && (protection & PROT_WRITE) && (flags & MAP_SHARED))
        gap(QStringLiteral("a file of the tree written through a shared mapping"));
    return rec.inner.mmap(address, length, protection, flags, fd, offset);
}

SysCalls::Table recordingTable(const SysCalls::Table &inner)
{
    // Starting from a copy leaves the entries that are not replaced here, such as read and lstat,
    // going straight to the inner table.
    SysCalls::Table t = inner;
    t.open = recOpen;
    t.close = recClose;
    t.write = recWrite;
    t.sendfile = recSendfile;
    t.fsync = recFsync;
    t.syncfs = recSyncfs;
    t.fchmod = recFchmod;
    t.fchmodat = recFchmodat;
    t.futimens = recFutimens;
    t.utimensat = recUtimensat;
    t.mkdir = recMkdir;
    t.symlink = recSymlink;
    t.link = recLink;
    t.unlink = recUnlink;
    t.rmdir = recRmdir;
    t.rename = recRename;
    t.ftruncate = recFtruncate;
    t.fallocate = recFallocate;
    t.mmap = recMmap;
    return t;
}

// SysCalls::replace() is given its address, so it has to outlive the constructor that fills it.
SysCalls::Table recording{};

// Adds the tree below `path` (already numbered as `node`) to `image`.
void describeTree(const QByteArray &path, int node, const struct stat &st, FsImage &image,
                  std::map<ino_t, int> &numbers, int &next)
{
    const SysCalls::Table &sys = SysCalls::get();
    FsNode &described = image.nodes[node];
    described.mode = st.st_mode & 07777;
    described.modified[0] = st.st_mtim.tv_sec;
    described.modified[1] = st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
        described.type = FsNode::Link;
        char target[4096];
        // readlink adds no terminating zero, so the length comes from its result. On failure the
        // target is left empty.
        const ssize_t n = sys.readlink(path.constData(), target, sizeof target);
        described.target = QByteArray(target, n > 0 ? int(n) : 0);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        described.type = FsNode::File;
        QFile file(QFile::decodeName(path));
        if (file.open(QIODevice::ReadOnly))
            described.data = file.readAll();
        return;
    }
    described.type = FsNode::Folder;
    // The reference stays valid while the recursion adds other folders, because std::map does not
    // move its elements. The lookup also gives an empty folder its entry.
    std::map<QByteArray, int> &names = image.entries[node];
    // Without the Hidden and System filters, dot files and dangling links would be missing from
    // the image.
    const QStringList children =
        QDir(QFile::decodeName(path))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &child : children) {
        const QByteArray childPath = path + '/' + QFile::encodeName(child);
        struct stat childSt;
        if (sys.lstat(childPath.constData(), &childSt) != 0)
            continue;
        const auto known = numbers.find(childSt.st_ino);
        // Another name of an inode already seen, a hard link, points to the same node and is not
        // described again.
        if (known != numbers.end()) {
            names[QFile::encodeName(child)] = known->second;
            continue;
        }
        const int childNode = next++;
        // Numbered before descending, so that a hard link found deeper down is recognised.
        numbers[childSt.st_ino] = childNode;
        names[QFile::encodeName(child)] = childNode;
        describeTree(childPath, childNode, childSt, image, numbers, next);
    }
}

FsImage imageNumbered(const QString &root, std::map<ino_t, int> &numbers, int &next)
{
    FsImage image;
    const QByteArray path = QFile::encodeName(root);
    struct stat st;
    // When the root is missing the image stays empty, with its root at -1.
    if (SysCalls::get().lstat(path.constData(), &st) != 0)
        return image;
    image.root = next++;
    numbers[st.st_ino] = image.root;
    describeTree(path, image.root, st, image, numbers, next);
    return image;
}

} // namespace

FsImage CrashRecorder::imageOf(const QString &root)
{
    // Numbers start from 0 for each image, so a node number here need not mean the same inode as
    // in a recording.
    std::map<ino_t, int> numbers;
    int next = 0;
    return imageNumbered(root, numbers, next);
}

CrashRecorder::CrashRecorder(const QString &root)
{
    Guard guard(rec.lock);
    rec.previous = &SysCalls::get();
    rec.inner = SysCalls::get();
    // Cleaned so that a trailing slash or a doubled one does not defeat the prefix test in
    // below().
    rec.root = QFile::encodeName(QDir::cleanPath(root));
    rec.record = FsRecord();
    rec.nodeOf.clear();
    // Descriptors opened before the recorder existed are not followed.
    rec.descriptors.clear();
    rec.nextNode = 0;
    // The scan fills the recorder's own map and counter, so new inodes carry on from there: with
    // nodes 0 to 4 in the start image, the first one born is 5. It must finish before the wrappers
    // go in.
    rec.record.start = imageNumbered(root, rec.nodeOf, rec.nextNode);
    rec.active = true;
    recording = recordingTable(rec.inner);
    SysCalls::replace(&recording);
}

CrashRecorder::~CrashRecorder()
{
    Guard guard(rec.lock);
    rec.active = false;
    SysCalls::replace(rec.previous == &SysCalls::system() ? nullptr : rec.previous);
}

FsRecord CrashRecorder::take()
{
    Guard guard(rec.lock);
    rec.active = false;
    // The steps are moved out, so a second call must not count on finding them. The wrappers stay
    // installed until the destructor runs.
    return std::move(rec.record);
}
