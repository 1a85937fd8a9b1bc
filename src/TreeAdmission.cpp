// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The shape a package's tree must have before any of it is written.
#include "TreeAdmission.h"

#include "FailureReport.h"
#include "LogMessage.h"
#include "NTreeUtil.h"
#include "NTreeWalker.h"

#include <QFile>

#include <climits>
#include <vector>

namespace {

bool refuse(const char *logText, const QString &name, const QString &cause)
{
    logWarning() << "[Kiplo.exe extractFiles]" << logText << name;
    FailureReport::noteCause(cause);
    return false;
}

} // namespace

bool TreeAdmission::admit(const NTreeNode &root, const QString &destination)
{
    // Bytes of each depth's path as the system sees it; the root folder is
    // the destination itself, a root file lies in it.
    std::vector<qsizetype> lengths;
    const qsizetype base = QFile::encodeName(destination).size();
    ConstNTreeWalker walker(root);
    while (walker.next()) {
        if (!walker.entering())
            continue;
        const NTreeNode &node = walker.node();
        const size_t depth = size_t(walker.depth());
        const bool destinationItself = &node == &root && node.info.is_dir;
        const qsizetype above = depth == 0 ? base : lengths[depth - 1];
        const qsizetype length =
            destinationItself ? base : above + 1 + QFile::encodeName(node.info.name).size();
        lengths.resize(depth + 1);
        lengths[depth] = length;
        if (!node.info.is_dir && node.first_child)
            return refuse("A file entry holds other entries:", node.info.name,
                          QStringLiteral("the package's tree is damaged: the file %1 holds "
                                         "other entries")
                              .arg(node.info.name));
        // PATH_MAX counts the closing NUL.
        if (length >= PATH_MAX)
            return refuse("A path would be longer than the system allows:", node.info.name,
                          QStringLiteral("the package's tree is too deep: a path below %1 "
                                         "would be longer than %2 bytes")
                              .arg(destination)
                              .arg(PATH_MAX - 1));
    }
    return true;
}
