// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The shape a package's tree must have before any of it is written.
#include "TreeAdmission.h"

#include "FSHelper.h"
#include "FailureReport.h"
#include "LogMessage.h"
#include "NTreeUtil.h"
#include "NTreeWalker.h"
#include "PrintableText.h"
#include "RunState.h"
#include "TrailerInstall.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <climits>
#include <limits>
#include <vector>

namespace {

bool refuse(const char *logText, const QString &name, const QString &cause)
{
    logWarning() << "[Kiplo.exe extractFiles]" << logText << name;
    FailureReport::noteCause(cause);
    return false;
}

/// A name as the failure line shows it: no control character reaches the
/// terminal, and an empty name is seen.
QString shown(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("\"\"") : PrintableText::of(name);
}

QString damaged(const QString &what)
{
    return QStringLiteral("the package's tree is damaged: ") + what;
}

/// One walk over the tree in the export's order, the root's siblings included,
/// since the export writes them too.
class Admission
{
public:
    Admission(const NTreeNode &root, const TreeAdmission::Destination &destination)
        : m_root(root), m_base(QFile::encodeName(destination.folder).size() +
                               (destination.nameToCome > 0 ? 1 + destination.nameToCome : 0)),
          m_destination(destination.folder), m_stagingName(destination.stagingName)
    {
    }

    bool run();
    const ExtractProgress::Totals &contents() const { return m_contents; }

private:
    bool entering(const NTreeNode &node, size_t depth, const NTreeNode *parent);
    bool name(const NTreeNode &node, const QByteArray &native);
    bool shape(const NTreeNode &node, size_t depth);
    bool size(const NTreeNode &node);
    bool pathLength(const NTreeNode &node, size_t depth, const QByteArray &native);
    bool kindsAgree(const NTreeNode &first);

    const NTreeNode &m_root;
    const qsizetype m_base;
    const QString &m_destination;
    const qsizetype m_stagingName;
    /// Bytes of the path, as the system sees it, of the entry entered last at each depth.
    std::vector<qsizetype> m_lengths;
    /// The folders' names in the folder whose entries are being looked at.
    QSet<QByteArray> m_folders;
    ExtractProgress::Totals m_contents;
};

bool Admission::run()
{
    ConstNTreeWalker walker(m_root, ConstNTreeWalker::SubtreeAndSiblings);
    while (walker.next()) {
        if (walker.entering() && !entering(walker.node(), size_t(walker.depth()), walker.parent()))
            return false;
    }
    return true;
}

bool Admission::entering(const NTreeNode &node, size_t depth, const NTreeNode *parent)
{
    // The root folder stands for the destination itself: its name is never used.
    if (&node == &m_root && node.info.is_dir) {
        m_lengths.assign(1, m_base);
        return shape(node, depth);
    }
    const bool firstOfFolder = parent ? parent->first_child == &node : &node == &m_root;
    if (firstOfFolder && !kindsAgree(node))
        return false;
    const QByteArray native = QFile::encodeName(node.info.name);
    return name(node, native) && shape(node, depth) && size(node) &&
           pathLength(node, depth, native);
}

bool Admission::name(const NTreeNode &node, const QByteArray &native)
{
    const QString &name = node.info.name;
    if (!NTreeUtil::is_plain_name(name))
        return refuse("Not a plain entry name:", name,
                      QStringLiteral("the package holds a name that would leave the folder: %1")
                          .arg(shown(name)));
    if (native.size() > NAME_MAX)
        return refuse("A name is longer than the system allows:", name,
                      QStringLiteral("the package holds a name longer than %1 bytes: %2")
                          .arg(NAME_MAX)
                          .arg(shown(name)));
    return true;
}

bool Admission::shape(const NTreeNode &node, size_t depth)
{
    const QString &name = node.info.name;
    if (!node.info.is_dir && node.first_child)
        return refuse("A file entry holds other entries:", name,
                      damaged(QStringLiteral("the file %1 holds other entries").arg(shown(name))));
    // The export leaves a top folder for what follows it, and that is the
    // destination's parent.
    if (node.info.is_dir && depth == 0 && node.next)
        return refuse("A folder at the top of the tree has entries beside it:", name,
                      damaged(QStringLiteral("a folder at its top has entries beside it")));
    return true;
}

bool Admission::size(const NTreeNode &node)
{
    if (node.info.is_dir)
        return true;
    const qint64 bytes = node.info.size;
    if (bytes < 0 || bytes > std::numeric_limits<qint64>::max() - m_contents.bytes)
        return refuse("A file has a size no file can have:", node.info.name,
                      damaged(QStringLiteral("the file %1 has a size of %2 bytes")
                                  .arg(shown(node.info.name))
                                  .arg(bytes)));
    ++m_contents.files;
    m_contents.bytes += bytes;
    return true;
}

bool Admission::pathLength(const NTreeNode &node, size_t depth, const QByteArray &native)
{
    // A root file, and the root's siblings, lie in the destination.
    const qsizetype above = depth == 0 ? m_base : m_lengths[depth - 1];
    m_lengths.resize(depth);
    m_lengths.push_back(above + 1 + native.size());
    const qsizetype written =
        node.info.is_dir ? m_lengths.back() : above + 1 + std::max(native.size(), m_stagingName);
    // PATH_MAX counts the closing NUL.
    if (written >= PATH_MAX)
        return refuse("A path would be longer than the system allows:", node.info.name,
                      QStringLiteral("the package's tree is too deep: a path below %1 "
                                     "would be longer than %2 bytes")
                          .arg(m_destination)
                          .arg(PATH_MAX - 1));
    return true;
}

/// A file and a folder of one name cannot both be written: the second fails
/// once the first is there. Two of one kind are written over each other, as
/// they always were. Names that are not plain are left to name(). Only the
/// folders' names are kept, which most folders hold few of.
bool Admission::kindsAgree(const NTreeNode &first)
{
    if (!first.next)
        return true;
    m_folders.clear();
    for (const NTreeNode *entry = &first; entry; entry = entry->next) {
        if (entry->info.is_dir && NTreeUtil::is_plain_name(entry->info.name))
            m_folders.insert(QFile::encodeName(entry->info.name));
    }
    if (m_folders.isEmpty())
        return true;
    for (const NTreeNode *entry = &first; entry; entry = entry->next) {
        const QString &name = entry->info.name;
        if (!entry->info.is_dir && NTreeUtil::is_plain_name(name) &&
            m_folders.contains(QFile::encodeName(name)))
            return refuse(
                "A folder holds a file and a folder of the same name:", name,
                damaged(QStringLiteral("%1 is both a file and a folder").arg(shown(name))));
    }
    return true;
}

} // namespace

bool TreeAdmission::admit(const NTreeNode &root, const Destination &destination,
                          ExtractProgress::Totals *contents)
{
    Admission admission(root, destination);
    if (!admission.run())
        return false;
    if (contents)
        *contents = admission.contents();
    return true;
}

bool TreeAdmission::admitPackage(RunState &state, const NTreeNode &root,
                                 const Destination &destination, ExtractProgress::Totals *contents)
{
    Destination where = destination;
    if (state.hdr.targetDirPath == QLatin1String("$install"))
        where.stagingName = QFile::encodeName(FSHelper::staging_path(QStringLiteral("x"))).size();
    return admit(root, where, contents) && TrailerInstall(state, root).fits();
}
