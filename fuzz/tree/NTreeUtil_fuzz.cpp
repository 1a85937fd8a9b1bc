// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: a payload (tree, then contents) read and written out as the installer does.
#include "FuzzSupport.h"
#include "NTreeUtil.h"
#include "StreamFormat.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>

#include <memory>

namespace {

/// The export goes three folders down in the private folder, so that a name climbing out
/// of it still lands where this target can see it, and nowhere else.
struct ExportFolders
{
    QString watched;
    QString destination;
};

ExportFolders prepareFolders()
{
    bool ok = false;
    const QString top = FuzzSupport::privateFolder(ok);
    if (!ok)
        FuzzSupport::fail("the private folder cannot be made");
    ExportFolders folders{top + QStringLiteral("/a/b/c"), top + QStringLiteral("/a/b/c/dst")};
    QDir(top + QStringLiteral("/a")).removeRecursively();
    if (!QDir().mkpath(folders.destination))
        FuzzSupport::fail("the destination cannot be made");
    return folders;
}

/// Everything the export wrote must be below the destination.
void checkContained(const QString &top, const ExportFolders &folders)
{
    const QStringList atTop =
        QDir(top).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QStringList besideDestination =
        QDir(folders.watched)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (atTop != QStringList{QStringLiteral("a")} ||
        besideDestination != QStringList{QStringLiteral("dst")})
        FuzzSupport::fail("the export wrote outside its destination");
}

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
    bool ok = false;
    const QString top = FuzzSupport::privateFolder(ok);
    const ExportFolders folders = prepareFolders();
    QDir destination(folders.destination);
    NTreeUtil::export_tree(*root, stream, destination);
    checkContained(top, folders);
    return 0;
}
