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

#include <memory>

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

/// Leaves the destination empty for the next input.
void emptyDestination(const ExportFolders &folders)
{
    if (QDirIterator(folders.destination, kEverything).hasNext() &&
        (!QDir(folders.destination).removeRecursively() || !QDir().mkdir(folders.destination)))
        FuzzSupport::fail("the destination cannot be emptied");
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
    const ExportFolders &folders = exportFolders();
    QDir destination(folders.destination);
    NTreeUtil::export_tree(*root, stream, destination);
    checkContained(folders);
    emptyDestination(folders);
    return 0;
}
