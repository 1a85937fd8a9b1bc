// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The public keys that this machine trusts to sign packages, read from one folder.
#pragma once

#include "PublicKey.h"

#include <QList>
#include <QString>
#include <QStringList>

/**
 * A folder that someone other than its owner can change would let that someone add a key,
 * so such a folder is refused whole, as are key files that others can write: nothing in it
 * is trusted. The owner must be root or the user running us (who could change the folder
 * anyway), as OpenSSH asks of its own files.
 */
class TrustedKeys
{
public:
    static QString defaultFolder();

    /// Reads every public key file in `folder`. False when the folder is refused or cannot
    /// be listed (see refusal()); a missing folder is no failure but holds no key.
    bool load(const QString &folder = defaultFolder());
    /// Whether something stands at the folder's path: then the machine asks for signed
    /// packages, even when no key in it could be loaded.
    bool present() const { return m_present; }

    const QList<PublicKey> &keys() const { return m_keys; }
    /// The key with this id (PublicKey::id()), or nullptr.
    const PublicKey *find(const QByteArray &id) const;

    /// One line for each entry of the folder that is not a trusted key: its path and why.
    const QStringList &ignored() const { return m_ignored; }
    /// Why the folder was refused; empty when it was not.
    const QString &refusal() const { return m_refusal; }

private:
    /// Why the folder cannot hold trust, from its open handle; empty when it can.
    static QString folderUnsafeByHandle(const QString &folder);
    void loadFile(const QString &path);

    QList<PublicKey> m_keys;
    QStringList m_ignored;
    bool m_present = false;
    QString m_refusal;
};
