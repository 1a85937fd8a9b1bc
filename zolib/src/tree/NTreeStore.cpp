// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writing a tree as a payload: its records, then the contents of its files.
#include "NTreeUtil.h"

#include "FSHelper.h"
#include "LogMessage.h"
#include "NTreeWalker.h"
#include "PayloadFields_p.h"
#include "ZoError.h"
#include "platform/SysCalls.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Four link markers, then the record itself. The parent and previous-sibling
// markers say nothing a reader needs, but the payload has always held them.
bool appendRecord(QByteArray &record, const NTreeNode &node)
{
    PayloadFields::appendMarker(record, node.parent != nullptr);
    PayloadFields::appendMarker(record, node.prev != nullptr);
    PayloadFields::appendMarker(record, node.next != nullptr);
    PayloadFields::appendMarker(record, node.first_child != nullptr);
    return PayloadFields::appendInfo(record, node.info);
}

// Reads of this size keep the calls per byte few (the deflating threads take pieces of
// 128 KiB) while the buffer stays small.
constexpr qint64 kReadStep = 256 * 1024;

bool lengthChanged(const KFileInfo &info, qint64 present)
{
    if (present == info.size)
        return false;
    logWarning() << "[NTreeUtil::store_files]" << info.abs_path << "'s length is changed from"
                 << info.size << "to" << present;
    NTreeUtil::err = ZoLengthChanged;
    return true;
}

bool storeFailed(const KFileInfo &info, int cause)
{
    logWarning() << "[NTreeUtil::store_files] Failed to store file" << info.abs_path;
    NTreeUtil::err = cause;
    return false;
}

// A file that cannot be opened takes the checks in their order of before: its length by
// its path, then the opening, so that it is reported as it always was.
bool storeUnopened(const KFileInfo &info, QDataStream &stream)
{
    if (lengthChanged(info, QFileInfo(info.abs_path).size()))
        return false;
    if (!FSHelper::file2stream(stream, info.abs_path, info.size))
        return storeFailed(info, FSHelper::err);
    return true;
}

/// A file opened for reading through the system call table, closed when this goes.
class ReadFile
{
public:
    explicit ReadFile(const QString &path)
        // Not blocking: a pipe swapped in after the import must not stop the packing.
        : m_fd(SysCalls::get().open(QFile::encodeName(path).constData(),
                                    O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0))
    {
    }
    ~ReadFile()
    {
        if (m_fd >= 0)
            SysCalls::get().close(m_fd);
    }
    ReadFile(const ReadFile &) = delete;
    ReadFile &operator=(const ReadFile &) = delete;

    /// Its length, or -1 when it is not a plain file (or is not open).
    qint64 plainLength() const
    {
        struct stat st;
        if (m_fd < 0 || SysCalls::get().fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        return qint64(st.st_size);
    }

    qint64 read(char *data, qint64 size) const
    {
        for (;;) {
            const ssize_t n = SysCalls::get().read(m_fd, data, size_t(size));
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

private:
    int m_fd;
};

// The copy says what the library's stream copy says when it fails, with the same codes:
// only its step is larger.
bool copyContents(const ReadFile &file, const QString &path, qint64 length, QDataStream &stream,
                  QByteArray &buffer)
{
    for (qint64 left = length; left > 0;) {
        const qint64 n = file.read(buffer.data(), qMin(left, qint64(buffer.size())));
        if (n <= 0) {
            logWarning() << "[FSHelper::streamncopy] Failed to read data from the file" << path;
            FSHelper::err = ZoShortRead;
            return false;
        }
        if (stream.writeRawData(buffer.constData(), int(n)) != n) {
            const QFile *out = qobject_cast<const QFile *>(stream.device());
            logWarning() << "[FSHelper::streamncopy] Failed to write data to the file"
                         << (out ? out->fileName() : QString());
            FSHelper::err = ZoShortWrite;
            return false;
        }
        left -= n;
    }
    return true;
}

// Opened first, the file tells its length through its descriptor rather than its path:
// one lookup of the path fewer for every file of the tree. What cannot be opened as a
// plain file is left to the checks by its path, which report it as they always did.
bool storeFile(const KFileInfo &info, QDataStream &stream, QByteArray &buffer)
{
    const ReadFile file(info.abs_path);
    const qint64 length = file.plainLength();
    if (length < 0)
        return storeUnopened(info, stream);
    if (lengthChanged(info, length))
        return false;
    if (!copyContents(file, info.abs_path, info.size, stream, buffer))
        return storeFailed(info, FSHelper::err);
    return true;
}

} // namespace

bool NTreeUtil::store_tree(NTreeNode &root, QDataStream &stream)
{
    return store_dir(root, stream) && store_files(root, stream);
}

bool NTreeUtil::store_dir(NTreeNode &node, QDataStream &stream)
{
    QByteArray record;
    NTreeWalker walk(node, NTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        if (!walk.entering())
            continue;
        record.resize(0);
        // A payload missing a record would shift every later one: a failed
        // write must not pass for success.
        if (!appendRecord(record, walk.node()) ||
            stream.writeRawData(record.constData(), int(record.size())) != record.size()) {
            logWarning() << "[NTreeUtil::store_dir] Failed to write the record of"
                         << walk.node().file_path();
            err = ZoShortWrite;
            return false;
        }
    }
    return true;
}

bool NTreeUtil::store_files(NTreeNode &node, QDataStream &stream)
{
    QByteArray buffer(kReadStep, Qt::Uninitialized);
    NTreeWalker walk(node, NTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        const KFileInfo &info = walk.node().info;
        if (walk.entering() && !info.is_dir && !storeFile(info, stream, buffer))
            return false;
    }
    return true;
}
