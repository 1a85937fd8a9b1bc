// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Trees, payloads and folders made up for the file tree tests.
#pragma once

#include "NTreeUtil.h"
#include "StreamFormat.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include <pthread.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace NTreeTest {

/// 2000-01-01 00:00:00.000 UTC, the time of the payload examples.
inline QDateTime y2k()
{
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
}

inline NTreeNode *makeNode(const QString &name, bool isDir, qint64 size = 0,
                           const QDateTime &time = y2k())
{
    auto *node = new NTreeNode;
    node->info.name = name;
    node->info.is_dir = isDir;
    node->info.size = size;
    node->info.created = time;
    node->info.last_modified = time;
    node->info.last_read = time;
    return node;
}

/// Links the children under the parent in the given order, first given first,
/// as a payload lists them (attach would reverse them).
inline void link(NTreeNode &parent, const std::vector<NTreeNode *> &children)
{
    NTreeNode *previous = nullptr;
    for (NTreeNode *child : children) {
        child->parent = &parent;
        child->prev = previous;
        if (previous)
            previous->next = child;
        else
            parent.first_child = child;
        previous = child;
    }
}

/// The tree in payload order: "pkg/(a.txt,sub/(x))", a folder marked by "/".
inline QString describe(const NTreeNode &node)
{
    QString text = node.info.name + (node.info.is_dir ? QStringLiteral("/") : QString());
    if (node.first_child) {
        QStringList children;
        for (const NTreeNode *c = node.first_child; c; c = c->next)
            children << describe(*c);
        text += QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    return text;
}

/// A data stream on bytes in memory, set up as every stream of the system.
class MemoryStream
{
public:
    explicit MemoryStream(const QByteArray &bytes = QByteArray(),
                          QIODevice::OpenMode mode = QIODevice::ReadWrite)
        : m_bytes(bytes), m_buffer(&m_bytes)
    {
        m_buffer.open(mode);
        m_stream.setDevice(&m_buffer);
        StreamFormat::apply(m_stream);
    }
    QDataStream &stream() { return m_stream; }
    const QByteArray &bytes() const { return m_bytes; }
    qint64 pos() const { return m_buffer.pos(); }
    QByteArray rest() const { return m_bytes.mid(m_buffer.pos()); }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QDataStream m_stream;
};

inline QByteArray treeSection(NTreeNode &root)
{
    MemoryStream out;
    NTreeUtil::store_dir(root, out.stream());
    return out.bytes();
}

inline std::unique_ptr<NTreeNode> readTree(MemoryStream &in)
{
    return std::unique_ptr<NTreeNode>(NTreeUtil::build_tree(in.stream()));
}

inline QByteArray fromHex(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

/// Every path below the folder, relative and sorted, folders marked by "/".
inline QStringList listing(const QString &folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        it.next();
        paths << base.relativeFilePath(it.filePath()) +
                     (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? QStringLiteral("/")
                                                                          : QString());
    }
    paths.sort();
    return paths;
}

/// Runs the work on a thread with a stack of 1 MiB: any walk that recursed once
/// per level of a tree 100000 deep (or per sibling of 100000) overflows it.
inline void onSmallStack(const std::function<void()> &work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1024 * 1024);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    const bool started =
        pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&work)) == 0;
    pthread_attr_destroy(&attr);
    if (started)
        pthread_join(thread, nullptr);
    else
        work();
}

inline QString fixture(const char *name)
{
    return TestSupport::sourceDir() + QStringLiteral("/tests/zolib/data/") +
           QString::fromLatin1(name);
}

} // namespace NTreeTest
