// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Keeps copies of files about to be overwritten, to put them back if installing fails.
#pragma once

#include <QString>
#include <QStringList>

class FileRestore
{
public:
    FileRestore();
    ~FileRestore();
    FileRestore(const FileRestore &) = delete;
    FileRestore &operator=(const FileRestore &) = delete;

    bool storeFile(const QString &path);
    bool restoreAllFiles();
    void removeAllStores();
    bool restoreFile(const QString &path);
    void removeStore(const QString &path);

    QString storeDirPath;
    QStringList oriFileList;
    QStringList storeFileList;
};
