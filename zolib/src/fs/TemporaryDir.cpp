// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Makes new, private, uniquely named folders in the system's temporary folder.
#include "TemporaryDir.h"

#include "LogMessage.h"
#include "platform/SysCalls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdlib>
#include <memory>

bool TemporaryDir::randInited = false;

QString TemporaryDir::open()
{
    return open_in(QDir::tempPath());
}

QString TemporaryDir::open_in(const QString &folder)
{
    if (!randInited) {
        std::srand(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
        randInited = true;
    }

    // The placeholder reserves the name the folder is derived from, and lives
    // until the folder is made. The template is explicit: the default one
    // would take the application's name once one is set. The toolkit answers
    // an empty path for a TMPDIR that does not exist, and the template would
    // then name the root folder.
    std::unique_ptr<QTemporaryFile> placeholder;
    const auto nextPath = [&placeholder, &folder]() {
        if (!folder.isEmpty())
            placeholder =
                std::make_unique<QTemporaryFile>(folder + QStringLiteral("/qt_temp.XXXXXX"));
        if (!placeholder || !placeholder->open()) {
            logWarning() << "[TemporaryDir::open] Failed to open a temporary file!";
            return QString();
        }
        return placeholder->fileName() + QString::number(std::rand());
    };
    return create_new_dir(nextPath);
}

QString TemporaryDir::create_new_dir(const std::function<QString()> &nextPath)
{
    QString tried;
    const QString path = try_new_dir([&] { return tried = nextPath(); });
    if (path.isEmpty() && !tried.isEmpty())
        logWarning() << "[TemporaryDir::open] Failed to make the temporary directory" << tried;
    return path;
}

QString TemporaryDir::try_new_dir(const std::function<QString()> &nextPath)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString path = nextPath();
        if (path.isEmpty())
            return QString();
        // mkdir() never follows a link in the last component and fails on
        // anything already there, so a folder planted by someone else is
        // never taken for ours.
        if (SysCalls::get().mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return path;
        if (errno != EEXIST)
            break;
    }
    return QString();
}
