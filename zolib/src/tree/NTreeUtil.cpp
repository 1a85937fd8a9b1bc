// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The file tree: its nodes and records, the payload format, import from and export to disk.
#include "NTreeUtil.h"

#include "FSHelper.h"
#include "LogMessage.h"
#include "ZoError.h"
#include "platform/SysCalls.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

int NTreeUtil::err = ZoOk;

namespace {

// ---------------------------------------------------------------------------
// Field encodings. They are written by hand rather than through QDataStream's
// typed operators: the payload keeps the Qt 4.6 bytes (QDateTime above all,
// whose Qt 6 encoding differs), and a reader working on raw bytes can refuse
// to allocate what a hostile length asks for.

constexpr quint32 kNullString = 0xFFFFFFFFu;
constexpr quint32 kNullTime = 0xFFFFFFFFu;
constexpr quint32 kMsecsPerDay = 86400000u;
constexpr int kDateTimeBytes = 9;
// Units read per step of a string: a hostile byte count never reserves more
// than one step beyond the bytes that really arrived.
constexpr quint32 kStringStep = 64 * 1024;

enum SpecByte : qint8
{
    SpecLocalUnknown = -1,
    SpecLocalStandard = 0,
    SpecLocalDaylight = 1,
    SpecUtc = 2,
    SpecOffset = 3,
};

void appendU32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendI64(QByteArray &out, qint64 value)
{
    const quint64 bits = quint64(value);
    appendU32(out, quint32(bits >> 32));
    appendU32(out, quint32(bits));
}

// A present link marker is a zero-terminated empty text, as Qt 4 wrote "".
void appendMarker(QByteArray &out, bool present)
{
    appendU32(out, present ? 1 : 0);
    if (present)
        out.append('\0');
}

bool appendString(QByteArray &out, const QString &text)
{
    if (text.isNull()) {
        appendU32(out, kNullString);
        return true;
    }
    // The count is in bytes and FFFFFFFF means null.
    if (quint64(text.size()) * 2 >= kNullString)
        return false;
    appendU32(out, quint32(text.size() * 2));
    const qsizetype start = out.size();
    out.resize(start + text.size() * 2);
    char *dst = out.data() + start;
    for (const QChar c : text) {
        *dst++ = char(c.unicode() >> 8);
        *dst++ = char(c.unicode());
    }
    return true;
}

void appendDateTime(QByteArray &out, const QDateTime &value)
{
    QDate date;
    QTime time;
    qint8 spec = SpecLocalUnknown;
    if (value.isValid()) {
        switch (value.timeSpec()) {
        case Qt::LocalTime:
            date = value.date();
            time = value.time();
            spec = value.isDaylightTime() ? SpecLocalDaylight : SpecLocalStandard;
            break;
        case Qt::UTC:
            date = value.date();
            time = value.time();
            spec = SpecUtc;
            break;
        case Qt::OffsetFromUTC: {
            // Qt 4 streams carry no offset, so readers take it as zero: hand
            // them the UTC clock, which keeps the moment.
            const QDateTime utc = value.toUTC();
            date = utc.date();
            time = utc.time();
            spec = SpecOffset;
            break;
        }
        case Qt::TimeZone: {
            const QDateTime utc = value.toUTC();
            date = utc.date();
            time = utc.time();
            spec = SpecUtc;
            break;
        }
        }
    }
    const qint64 day = date.isValid() ? date.toJulianDay() : 0;
    appendU32(out, day > 0 && day < 0x100000000LL ? quint32(day) : 0);
    appendU32(out, time.isValid() ? quint32(time.msecsSinceStartOfDay()) : kNullTime);
    out.append(char(spec));
}

bool appendInfo(QByteArray &out, const KFileInfo &info)
{
    out.append(info.is_dir ? '\1' : '\0');
    if (!appendString(out, info.name))
        return false;
    appendDateTime(out, info.created);
    appendDateTime(out, info.last_modified);
    appendDateTime(out, info.last_read);
    appendI64(out, info.size);
    return true;
}

/**
 * Decodes fixed-size fields from bytes read in one go. A field that the bytes
 * do not hold completely reads as zero, exactly as reading it on its own past
 * the end of the stream would.
 */
class FieldCursor
{
public:
    // `available` may be the -1 of a failed read.
    FieldCursor(const uchar *bytes, int available) : m_bytes(bytes), m_left(std::max(0, available))
    {
    }

    quint32 u32()
    {
        if (!take(4))
            return 0;
        const uchar *b = m_bytes - 4;
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    }

    qint64 i64()
    {
        if (!take(8))
            return 0;
        const uchar *b = m_bytes - 8;
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | b[i];
        return qint64(bits);
    }

    qint8 i8() { return take(1) ? qint8(m_bytes[-1]) : 0; }

private:
    bool take(int n)
    {
        if (m_left < n) {
            m_bytes += m_left;
            m_left = 0;
            return false;
        }
        m_bytes += n;
        m_left -= n;
        return true;
    }

    const uchar *m_bytes;
    int m_left;
};

quint32 readU32(QDataStream &in)
{
    uchar bytes[4];
    return FieldCursor(bytes, in.readRawData(reinterpret_cast<char *>(bytes), 4)).u32();
}

bool skipBytes(QDataStream &in, quint32 length)
{
    while (length > 0) {
        const int step = int(std::min<quint32>(length, 1u << 30));
        if (in.skipRawData(step) != step)
            return false;
        length -= quint32(step);
    }
    return true;
}

// Only the marker's presence matters; its content is skipped, never held. A
// marker whose content is cut off reads as absent, as the toolkit's reader
// gives a null text for it.
bool readMarker(QDataStream &in)
{
    const quint32 length = readU32(in);
    return length != 0 && skipBytes(in, length);
}

QString readString(QDataStream &in)
{
    const quint32 bytes = readU32(in);
    if (bytes == kNullString)
        return QString();
    if (bytes == 0)
        return QString(QLatin1String(""));
    if (bytes & 1) {
        in.setStatus(QDataStream::ReadCorruptData);
        return QString();
    }
    const quint32 units = bytes / 2;
    QString text;
    quint32 done = 0;
    while (done < units) {
        const quint32 n = std::min(kStringStep, units - done);
        text.resize(qsizetype(done) + n);
        char16_t *dst = reinterpret_cast<char16_t *>(text.data()) + done;
        if (in.readRawData(reinterpret_cast<char *>(dst), int(n * 2)) != int(n * 2))
            return QString();
        for (quint32 i = 0; i < n; ++i) {
            const uchar *b = reinterpret_cast<const uchar *>(dst + i);
            dst[i] = char16_t(b[0] << 8 | b[1]);
        }
        done += n;
    }
    return text;
}

QDateTime readDateTime(FieldCursor &cursor)
{
    const quint32 day = cursor.u32();
    const quint32 msecs = cursor.u32();
    const qint8 spec = cursor.i8();
    // Day 0 is how a null date travels; Qt 6 would take it for a real day in 4714 BC.
    const QDate date = day == 0 ? QDate() : QDate::fromJulianDay(day);
    const QTime time = msecs < kMsecsPerDay ? QTime::fromMSecsSinceStartOfDay(int(msecs)) : QTime();
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    switch (spec) {
    case SpecUtc:
    case SpecOffset: // the offset does not travel: zero, that is UTC
        return QDateTime(date, time, Qt::UTC);
    default:
        return QDateTime(date, time, Qt::LocalTime);
    }
}

// ---------------------------------------------------------------------------
// Tree walks. Trees come from payloads and folders of any depth and width, so
// no walk recurses: each keeps its own stack on the heap.

// Deletes `top`, its subtree and its later siblings. Rotating each first child
// up in front of its parent turns the tree into one chain without any memory
// of its own.
void destroyChain(NTreeNode *top)
{
    while (top) {
        if (NTreeNode *child = top->first_child) {
            top->first_child = child->next;
            child->next = top;
            top = child;
        } else {
            NTreeNode *rest = top->next;
            top->next = nullptr;
            delete top;
            top = rest;
        }
    }
}

// Calls visit(node) for `start`, its subtree and its later siblings in the
// payload's pre-order (node, its children, then its next sibling) until visit
// returns false.
template <typename Visit> bool walkPreOrder(NTreeNode &start, Visit visit)
{
    std::vector<NTreeNode *> pending{&start};
    while (!pending.empty()) {
        NTreeNode *node = pending.back();
        pending.pop_back();
        if (!visit(*node))
            return false;
        if (node->next)
            pending.push_back(node->next);
        if (node->first_child)
            pending.push_back(node->first_child);
    }
    return true;
}

struct RecordLinks
{
    bool next = false;
    bool firstChild = false;
};

NTreeNode *readNode(QDataStream &stream, RecordLinks &links)
{
    NTreeNode *node = new (std::nothrow) NTreeNode;
    if (!node) {
        logWarning() << "[NTreeUtil::build_tree] Not enough memory to create NTreeNode!";
        NTreeUtil::err = ZoNoMemory;
        return nullptr;
    }
    // The parent and previous-sibling links follow from the structure.
    readMarker(stream);
    readMarker(stream);
    links.next = readMarker(stream);
    links.firstChild = readMarker(stream);
    stream >> node->info;
    return node;
}

// ---------------------------------------------------------------------------
// Export.

bool exportFile(const KFileInfo &info, QDataStream &contents, const QDir &folder)
{
    // Names come from the payload: anything but a plain entry name could lead
    // the export out of its destination.
    if (!NTreeUtil::is_plain_name(info.name)) {
        logWarning()
            << "[NTreeUtil::export_tree] Refused a file name that is not a plain entry name:"
            << info.name;
        NTreeUtil::err = ZoOpenFailed;
        return false;
    }
    const QString path = folder.absolutePath() + QLatin1Char('/') + info.name;
    // The file is written, opened to everybody (mode 0777) and given its times
    // through one descriptor: they reach the file just written, never a link's
    // target, and a file costs a handful of system calls.
    if (!FSHelper::export_file(path, contents, info.size, info.last_modified, info.last_read)) {
        logWarning() << "[NTreeUtil::export_tree] Failed to export data to the file:" << path;
        NTreeUtil::err = FSHelper::err;
        return false;
    }
    return true;
}

struct FolderMessages
{
    const char *create;
    const char *enter;
};

const FolderMessages kChildMessages = {"[NTreeUtil::export_tree] Failed to create the folder:",
                                       "[export_tree] Failed to go into the folder:"};
const FolderMessages kSiblingMessages = {"[export_tree] Failed to create the folder:",
                                         "[export_tree] Failed to go into the folder:"};

bool enterFolder(QDir &folder, const KFileInfo &info, const FolderMessages &messages)
{
    if (!NTreeUtil::is_plain_name(info.name)) {
        logWarning()
            << "[NTreeUtil::export_tree] Refused a folder name that is not a plain entry name:"
            << info.name;
        NTreeUtil::err = ZoMkdirFailed;
        return false;
    }
    struct stat status;
    const QString path = folder.absolutePath() + QLatin1Char('/') + info.name;
    const QByteArray native = QFile::encodeName(path);
    const SysCalls::Table &sys = SysCalls::get();
    if (sys.lstat(native.constData(), &status) != 0) {
        // As QDir::mkdir makes it: every permission the umask leaves.
        if (sys.mkdir(native.constData(), 0777) != 0) {
            logWarning() << messages.create << info.name;
            NTreeUtil::err = ZoMkdirFailed;
            return false;
        }
    } else if (S_ISLNK(status.st_mode)) {
        // Entering a link would put the subtree wherever it points.
        logWarning() << messages.enter << info.name;
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    if (!folder.cd(info.name)) {
        logWarning() << messages.enter << info.name;
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    return true;
}

bool leaveFolder(QDir &folder, const NTreeNode &node)
{
    // The folder given for a root is the destination itself: leaving it for a
    // sibling of the root would write beside the destination.
    if (!node.parent) {
        logWarning() << "[NTreeUtil::export_tree] A root folder cannot have siblings, not leaving "
                        "the folder:"
                     << folder.absolutePath();
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    if (!folder.cdUp()) {
        logWarning() << "[export_tree] Failed to go out from the folder:" << folder.absolutePath();
        NTreeUtil::err = ZoCdFailed;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Import.

// The key under which QString::compare with Qt::CaseInsensitive finds two
// names equal: each code unit case-folded, a low surrogate together with the
// high one before it. Lets an import check a folder of any size for clashes
// without comparing every entry with every other.
std::u32string foldKey(const QString &name)
{
    std::u32string key;
    key.reserve(size_t(name.size()));
    char16_t last = 0;
    for (const QChar c : name) {
        char32_t ucs4 = c.unicode();
        if (QChar::isLowSurrogate(ucs4) && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(last, char16_t(ucs4));
        last = c.unicode();
        key.push_back(QChar::toCaseFolded(ucs4));
    }
    return key;
}

// A time as QFileInfo reports it (whole milliseconds; none for a zero), but
// in UTC.
QDateTime utcTime(const struct statx_timestamp &stamp)
{
    const qint64 msecs = qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000;
    return msecs ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : QDateTime();
}

// The times of the entry, links followed, as QFileInfo's getters give them
// converted to UTC. They are read here directly in UTC: the getters hand out
// local time, and converting every time there and back cost more than the
// rest of an import of many small files.
void fillTimes(KFileInfo &info, const QString &path)
{
    struct statx st;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        info.created = info.last_modified = info.last_read = QDateTime();
        return;
    }
    QDateTime created;
    if (st.stx_mask & STATX_BTIME)
        created = utcTime(st.stx_btime);
    // Many Linux file systems (tmpfs among them) keep no birth time; the last
    // status change is the nearest moment the entry is known to have existed.
    if (!created.isValid())
        created = utcTime(st.stx_ctime);
    info.created = created;
    info.last_modified = utcTime(st.stx_mtime);
    info.last_read = utcTime(st.stx_atime);
}

void fillInfo(KFileInfo &info, const QFileInfo &entry, bool isDir)
{
    info.is_dir = isDir;
    info.name = entry.fileName();
    info.abs_path = entry.absoluteFilePath();
    info.size = entry.size();
    fillTimes(info, info.abs_path);
}

struct ImportFrame
{
    NTreeNode *node;
    QFileInfoList entries;
    qsizetype next = 0;
    std::unordered_set<std::u32string> names;
};

// The file or folder at `path` is described by `info`, taken once by the caller.
NTreeNode *newFileNode(const QFileInfo &info, const QString &path)
{
    if (!info.exists()) {
        logWarning() << "[NTreeUtil::import_tree_from_file] File does not exist:" << path;
        NTreeUtil::err = ZoNotFound;
        return nullptr;
    }
    NTreeNode *node = new (std::nothrow) NTreeNode;
    if (!node) {
        logWarning() << "[import_tree_from_file] Not enough memory for" << path;
        NTreeUtil::err = ZoNoMemory;
        return nullptr;
    }
    fillInfo(node->info, info, false);
    return node;
}

NTreeNode *newDirNode(const QFileInfo &info, const QString &path, QFileInfoList &entries)
{
    if (!info.exists()) {
        logWarning() << "[NTreeUtil::import_tree_from_dir] Directory does not exist:" << path;
        NTreeUtil::err = ZoNoSourceDir;
        return nullptr;
    }
    NTreeNode *node = new (std::nothrow) NTreeNode;
    if (!node) {
        logWarning() << "[NTreeUtil::import_tree_from_dir] Not enough memory for" << path;
        NTreeUtil::err = ZoNoMemory;
        return nullptr;
    }
    fillInfo(node->info, info, true);
    entries = QDir(path).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::Readable |
                                           QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                       QDir::Name | QDir::IgnoreCase);
    return node;
}

NTreeNode *refuseOtherKind(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        logWarning() << "[NTreeUtil::import_tree] Neither a file nor a directory:" << path;
    else
        logWarning() << "[NTreeUtil::import_tree] File or directory does not exist:" << path;
    NTreeUtil::err = ZoNotFound;
    return nullptr;
}

// Puts the child in front of the folder's children, as NTreeNode::attach does.
bool attachImported(ImportFrame &frame, NTreeNode *child)
{
    if (frame.names.insert(foldKey(child->info.name)).second) {
        NTreeNode &parent = *frame.node;
        child->parent = &parent;
        child->next = parent.first_child;
        if (parent.first_child)
            parent.first_child->prev = child;
        parent.first_child = child;
        return true;
    }
    // A sibling of that name is there: attach finds it and says so.
    if (child->attach(*frame.node))
        return true;
    NTreeUtil::err = child->err;
    delete child;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// KFileInfo

QDataStream &operator<<(QDataStream &out, const KFileInfo &info)
{
    QByteArray bytes;
    if (!appendInfo(bytes, info) ||
        out.writeRawData(bytes.constData(), int(bytes.size())) != bytes.size())
        out.setStatus(QDataStream::WriteFailed);
    return out;
}

QDataStream &operator>>(QDataStream &in, KFileInfo &info)
{
    uchar flag = 0;
    info.is_dir = in.readRawData(reinterpret_cast<char *>(&flag), 1) == 1 && flag != 0;
    info.name = readString(in);
    uchar bytes[3 * kDateTimeBytes + 8];
    FieldCursor cursor(bytes, in.readRawData(reinterpret_cast<char *>(bytes), int(sizeof bytes)));
    info.created = readDateTime(cursor);
    info.last_modified = readDateTime(cursor);
    info.last_read = readDateTime(cursor);
    info.size = cursor.i64();
    return in;
}

// ---------------------------------------------------------------------------
// NTreeNode

NTreeNode::NTreeNode() = default;

NTreeNode::~NTreeNode()
{
    destroyChain(first_child);
    destroyChain(next);
}

bool NTreeNode::attach(NTreeNode &parentNode)
{
    if (this == &parentNode) {
        logWarning() << "[NTreeNode::attach] Try to add child to itself:" << info.name;
        err = ZoNodeIsSelf;
        return false;
    }
    for (const NTreeNode *sibling = parentNode.first_child; sibling; sibling = sibling->next) {
        if (QString::compare(sibling->info.name, info.name, Qt::CaseInsensitive) == 0) {
            logWarning() << "[NTreeNode::attach]" << info.name << "is already in the folder"
                         << parentNode.info.name;
            err = ZoNameTaken;
            return false;
        }
    }
    parent = &parentNode;
    next = parentNode.first_child;
    if (next)
        next->prev = this;
    parentNode.first_child = this;
    return true;
}

void NTreeNode::detach()
{
    if (prev)
        prev->next = next;
    else if (parent)
        parent->first_child = next;
    if (next)
        next->prev = prev;
    parent = nullptr;
    prev = nullptr;
    next = nullptr;
}

unsigned int NTreeNode::child_count() const
{
    unsigned int count = 0;
    for (const NTreeNode *c = first_child; c; c = c->next)
        ++count;
    return count;
}

unsigned int NTreeNode::index() const
{
    unsigned int position = 0;
    if (parent) {
        for (const NTreeNode *c = parent->first_child; c && c != this; c = c->next)
            ++position;
        return position;
    }
    // Without a parent (a root, or a node being built) the previous siblings
    // still say where it stands; a free node is at 0.
    for (const NTreeNode *c = prev; c; c = c->prev)
        ++position;
    return position;
}

NTreeNode *NTreeNode::child(unsigned int i) const
{
    NTreeNode *c = first_child;
    for (; c && i > 0; --i)
        c = c->next;
    return c;
}

NTreeNode *NTreeNode::child(const QString &name) const
{
    for (NTreeNode *c = first_child; c; c = c->next)
        if (QString::compare(c->info.name, name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

bool NTreeNode::exists(const QString &name) const
{
    return child(name) != nullptr;
}

NTreeNode *NTreeNode::descendent(const QString &path) const
{
    const NTreeNode *node = this;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString &part : parts) {
        node = node->child(part);
        if (!node)
            return nullptr;
    }
    return const_cast<NTreeNode *>(node);
}

QString NTreeNode::file_path() const
{
    // Names are gathered first: prepending level by level would copy the
    // growing path once per level.
    QStringList names;
    for (const NTreeNode *a = parent; a && a->parent; a = a->parent)
        names.prepend(a->info.name);
    if (names.isEmpty())
        return info.name;
    names.append(info.name);
    return names.join(QLatin1Char('/'));
}

QString NTreeNode::path() const
{
    QStringList names;
    for (const NTreeNode *a = parent; a && a->parent; a = a->parent)
        names.prepend(a->info.name);
    // Going upwards, null names below the first non-null one add nothing.
    while (!names.isEmpty() && names.last().isNull())
        names.removeLast();
    if (names.isEmpty())
        return QString();
    return names.join(QLatin1Char('/'));
}

// ---------------------------------------------------------------------------
// NTreeUtil: payload

bool NTreeUtil::store_tree(NTreeNode &root, QDataStream &stream)
{
    return store_dir(root, stream) && store_files(root, stream);
}

bool NTreeUtil::store_dir(NTreeNode &node, QDataStream &stream)
{
    QByteArray record;
    return walkPreOrder(node, [&](NTreeNode &current) {
        record.resize(0);
        appendMarker(record, current.parent != nullptr);
        appendMarker(record, current.prev != nullptr);
        appendMarker(record, current.next != nullptr);
        appendMarker(record, current.first_child != nullptr);
        // A payload missing a record would shift every later one: a failed
        // write must not pass for success.
        if (!appendInfo(record, current.info) ||
            stream.writeRawData(record.constData(), int(record.size())) != record.size()) {
            logWarning() << "[NTreeUtil::store_dir] Failed to write the record of"
                         << current.file_path();
            err = ZoShortWrite;
            return false;
        }
        return true;
    });
}

bool NTreeUtil::store_files(NTreeNode &node, QDataStream &stream)
{
    return walkPreOrder(node, [&](NTreeNode &current) {
        const KFileInfo &info = current.info;
        if (info.is_dir)
            return true;
        const qint64 present = QFileInfo(info.abs_path).size();
        if (present != info.size) {
            logWarning() << "[NTreeUtil::store_files]" << info.abs_path
                         << "'s length is changed from" << info.size << "to" << present;
            err = ZoLengthChanged;
            return false;
        }
        if (!FSHelper::file2stream(stream, info.abs_path, info.size)) {
            logWarning() << "[NTreeUtil::store_files] Failed to store file" << info.abs_path;
            err = FSHelper::err;
            return false;
        }
        return true;
    });
}

NTreeNode *NTreeUtil::build_tree(QDataStream &stream)
{
    RecordLinks links;
    NTreeNode *root = readNode(stream, links);
    if (!root)
        return nullptr;
    // For each folder whose children are being read: whether a sibling
    // follows it once they are done.
    std::vector<bool> siblingAfter;
    NTreeNode *current = root;
    for (;;) {
        if (links.firstChild) {
            siblingAfter.push_back(links.next);
            NTreeNode *child = readNode(stream, links);
            if (!child) {
                delete root;
                return nullptr;
            }
            child->parent = current;
            current->first_child = child;
            current = child;
            continue;
        }
        while (!links.next) {
            if (siblingAfter.empty())
                return root;
            links.next = siblingAfter.back();
            siblingAfter.pop_back();
            current = current->parent;
        }
        NTreeNode *sibling = readNode(stream, links);
        if (!sibling) {
            delete root;
            return nullptr;
        }
        sibling->parent = current->parent;
        sibling->prev = current;
        current->next = sibling;
        current = sibling;
    }
}

// ---------------------------------------------------------------------------
// NTreeUtil: disk

bool NTreeUtil::export_tree(NTreeNode &node, QDataStream &contents, QDir &folder,
                            const std::function<void(const KFileInfo &)> &written)
{
    // The folders whose children are being written, innermost last.
    std::vector<NTreeNode *> open;
    NTreeNode *current = &node;
    for (;;) {
        if (!current->info.is_dir) {
            if (!exportFile(current->info, contents, folder))
                return false;
            if (written)
                written(current->info);
        }
        if (NTreeNode *child = current->first_child) {
            if (child->info.is_dir && !enterFolder(folder, child->info, kChildMessages))
                return false;
            open.push_back(current);
            current = child;
            continue;
        }
        // The node is done with its children: go on with its next sibling, or
        // else leave its folder and finish the folder that holds it.
        for (;;) {
            if (NTreeNode *sibling = current->next) {
                if (current->info.is_dir && !leaveFolder(folder, *current))
                    return false;
                if (sibling->info.is_dir && !enterFolder(folder, sibling->info, kSiblingMessages))
                    return false;
                current = sibling;
                break;
            }
            if (current->parent && current->info.is_dir && !leaveFolder(folder, *current))
                return false;
            if (open.empty())
                return true;
            current = open.back();
            open.pop_back();
        }
    }
}

NTreeNode *NTreeUtil::import_tree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return import_tree_from_dir(path);
    if (info.isFile())
        return import_tree_from_file(path);
    return refuseOtherKind(path);
}

NTreeNode *NTreeUtil::import_tree_from_file(const QString &filePath)
{
    return newFileNode(QFileInfo(filePath), filePath);
}

NTreeNode *NTreeUtil::import_tree_from_dir(const QString &dirPath)
{
    std::vector<ImportFrame> frames(1);
    frames.back().node = newDirNode(QFileInfo(dirPath), dirPath, frames.back().entries);
    if (!frames.back().node)
        return nullptr;
    // Each folder is attached to its parent once it is complete; on failure
    // every folder still open is destroyed with what it holds.
    auto fail = [&frames]() -> NTreeNode * {
        for (ImportFrame &frame : frames)
            delete frame.node;
        return nullptr;
    };
    for (;;) {
        ImportFrame &frame = frames.back();
        if (frame.next == frame.entries.size()) {
            NTreeNode *done = frame.node;
            frames.pop_back();
            if (frames.empty())
                return done;
            if (!attachImported(frames.back(), done))
                return fail();
            continue;
        }
        const QString path = frame.entries.at(frame.next++).absoluteFilePath();
        const QFileInfo entry(path);
        if (entry.isDir()) {
            QFileInfoList entries;
            NTreeNode *node = newDirNode(entry, path, entries);
            if (!node)
                return fail();
            frames.push_back(ImportFrame{node, std::move(entries), 0, {}});
            continue;
        }
        NTreeNode *child = entry.isFile() ? newFileNode(entry, path) : refuseOtherKind(path);
        if (!child || !attachImported(frame, child))
            return fail();
    }
}

bool NTreeUtil::is_plain_name(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}
