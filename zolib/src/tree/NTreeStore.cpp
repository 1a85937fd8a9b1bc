// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writing a tree as a payload: its records, then the contents of its files.
#include "NTreeUtil.h"

#include "FSHelper.h"
#include "LogMessage.h"
#include "NTreeWalker.h"
#include "PayloadFields_p.h"
#include "ZoError.h"

#include <QDataStream>
#include <QFileInfo>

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

bool storeFile(const KFileInfo &info, QDataStream &stream)
{
    const qint64 present = QFileInfo(info.abs_path).size();
    if (present != info.size) {
        logWarning() << "[NTreeUtil::store_files]" << info.abs_path << "'s length is changed from"
                     << info.size << "to" << present;
        NTreeUtil::err = ZoLengthChanged;
        return false;
    }
    if (!FSHelper::file2stream(stream, info.abs_path, info.size)) {
        logWarning() << "[NTreeUtil::store_files] Failed to store file" << info.abs_path;
        NTreeUtil::err = FSHelper::err;
        return false;
    }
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
    NTreeWalker walk(node, NTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        const KFileInfo &info = walk.node().info;
        if (walk.entering() && !info.is_dir && !storeFile(info, stream))
            return false;
    }
    return true;
}
