// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Loading the trusted keys' folder, refusing what others could have changed.
#include "TrustedKeys.h"

#include "FileTrust.h"
#include "KeyFile.h"
#include "platform/Platform.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

QString TrustedKeys::defaultFolder()
{
    return QStringLiteral("/etc/kiplo/trusted-keys");
}

bool TrustedKeys::load(const QString &folder)
{
    m_keys.clear();
    m_ignored.clear();
    m_refusal.clear();
    const QFileInfo info(folder);
    // A link that leads nowhere still says that this machine wants signed packages.
    m_present = info.exists() || info.isSymLink();
    if (!m_present)
        return true;
    if (info.isSymLink()) {
        m_refusal = QStringLiteral("%1: a symbolic link, not a folder").arg(folder);
        return false;
    }
    if (!info.isDir()) {
        m_refusal = QStringLiteral("%1: not a folder").arg(folder);
        return false;
    }
    const QString unsafe = folderUnsafeByHandle(folder);
    if (!unsafe.isEmpty()) {
        m_refusal = QStringLiteral("%1: %2; no key in it is trusted").arg(folder, unsafe);
        return false;
    }
    QDir dir(folder);
    if (!dir.isReadable()) {
        m_refusal = QStringLiteral("%1: cannot be listed").arg(folder);
        return false;
    }
    // In name order, so that of two files with one key the same one is always kept.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries)
        loadFile(entry.filePath());
    return true;
}

QString TrustedKeys::folderUnsafeByHandle(const QString &folder)
{
    const int fd = SysCalls::get().open(QFile::encodeName(folder).constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    struct stat status;
    const bool examined = fd >= 0 && SysCalls::get().fstat(fd, &status) == 0;
    const int error = errno;
    if (fd >= 0)
        SysCalls::get().close(fd);
    if (!examined)
        return QStringLiteral("cannot be opened: %1")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    // Sticky or not, a folder that others can add files to would let them add a key.
    return FileTrust::folderUnsafe(status.st_uid, status.st_gid, status.st_mode,
                                   Platform::effectiveUserId(), false);
}

void TrustedKeys::loadFile(const QString &path)
{
    const QFileInfo info(path);
    // The file a link leads to may sit in a folder that others can change.
    if (info.isSymLink()) {
        m_ignored << QStringLiteral("%1: a symbolic link, not a key file").arg(path);
        return;
    }
    if (!info.isFile()) {
        m_ignored << QStringLiteral("%1: not a regular file").arg(path);
        return;
    }
    // Checked and read by one handle, so that the key read is the file checked.
    QFile file;
    QString reason;
    const FileTrust::Outcome trust = FileTrust::open(path, file, &reason);
    if (trust != FileTrust::Trusted) {
        m_ignored << QStringLiteral("%1: %2").arg(
            path, trust == FileTrust::Missing ? QStringLiteral("gone while it was read") : reason);
        return;
    }
    QByteArray text;
    const QByteArray raw = KeyFile::read(file, text, &reason)
                               ? KeyFile::parse(text, KeyFile::publicKind, &reason)
                               : QByteArray();
    const std::optional<PublicKey> key = PublicKey::fromRaw(raw);
    if (!key) {
        m_ignored << QStringLiteral("%1: %2").arg(path, reason);
        return;
    }
    if (find(key->id())) {
        m_ignored << QStringLiteral("%1: key %2 is already loaded from another file")
                         .arg(path, key->idText());
        return;
    }
    m_keys.append(*key);
}

const PublicKey *TrustedKeys::find(const QByteArray &id) const
{
    for (const PublicKey &key : m_keys)
        if (key.id() == id)
            return &key;
    return nullptr;
}
