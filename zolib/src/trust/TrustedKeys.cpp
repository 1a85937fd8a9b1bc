// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Loading the trusted keys' folder, refusing what others could have changed.
#include "TrustedKeys.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>

QString TrustedKeys::defaultFolder()
{
    return QStringLiteral("/etc/kiplo/trusted-keys");
}

QString TrustedKeys::unsafeBecause(const QString &path)
{
    const QFileInfo info(path);
    const uint owner = info.ownerId();
    if (owner != 0 && owner != Platform::effectiveUserId())
        return QStringLiteral("owned by user %1, neither root nor the user running us").arg(owner);
    // A group that holds root alone is as safe as root; any other may hold anyone.
    if (info.permissions() & QFileDevice::WriteOther)
        return QStringLiteral("writable by every user");
    if ((info.permissions() & QFileDevice::WriteGroup) && info.groupId() != 0)
        return QStringLiteral("writable by group %1").arg(info.groupId());
    return QString();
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
    const QString unsafe = unsafeBecause(folder);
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
    const QString unsafe = unsafeBecause(path);
    if (!unsafe.isEmpty()) {
        m_ignored << QStringLiteral("%1: %2").arg(path, unsafe);
        return;
    }
    QString reason;
    const std::optional<PublicKey> key = PublicKey::load(path, &reason);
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
