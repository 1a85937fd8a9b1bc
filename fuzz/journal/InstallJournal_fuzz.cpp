// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: the installation journal an interrupted run left, as the next run reads it.
#include "FuzzSupport.h"
#include "InstallJournal.h"

namespace {

// Without the plan's end: where it stood is not part of an entry, and links may stand on
// either side of it.
QByteArray rewritten(const InstallJournal &journal)
{
    QByteArray bytes = journal.headerRecord();
    for (int i = 0; i < journal.entries.size(); ++i)
        bytes += journal.entryRecord(i);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::view(data, size);
    QString why;
    const std::optional<InstallJournal> journal = InstallJournal::read(bytes, &why);
    if (!journal) {
        if (why.isEmpty())
            FuzzSupport::fail("a refused journal gives no reason");
        return 0;
    }
    if (journal->written && !journal->planned)
        FuzzSupport::fail("a journal is finished without a plan");
    if (journal->hostPath.isEmpty()) {
        if (!journal->entries.isEmpty() || journal->planned)
            FuzzSupport::fail("entries without a header");
        return 0;
    }
    // A playback acts only on what the entries name: every one must lie in the host.
    for (const InstallJournal::Entry &entry : journal->entries) {
        if (!InstallJournal::isInsideHost(entry.relative))
            FuzzSupport::fail("an entry leaves the host");
        const QString path = journal->pathOf(entry.relative);
        if (path != journal->hostPath && !path.startsWith(journal->hostPath + QLatin1Char('/')))
            FuzzSupport::fail("an entry's path is not below the host");
        if (path.contains(QStringLiteral("/../")) || path.endsWith(QStringLiteral("/..")))
            FuzzSupport::fail("an entry's path climbs");
    }
    // What was read, written again, reads back the same.
    const std::optional<InstallJournal> again = InstallJournal::read(rewritten(*journal), &why);
    if (!again || again->hostPath != journal->hostPath ||
        again->permissionPass != journal->permissionPass ||
        again->entries.size() != journal->entries.size())
        FuzzSupport::fail("a journal does not read back as written");
    for (int i = 0; i < journal->entries.size(); ++i) {
        const InstallJournal::Entry &a = journal->entries.at(i);
        const InstallJournal::Entry &b = again->entries.at(i);
        if (a.kind != b.kind || a.existed != b.existed || a.relative != b.relative ||
            a.inode != b.inode || a.device != b.device ||
            a.attributes.modified[1] != b.attributes.modified[1])
            FuzzSupport::fail("an entry does not read back as written");
    }
    return 0;
}
