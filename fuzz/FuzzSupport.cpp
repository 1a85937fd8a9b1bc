// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What every fuzz target shares: silence, and a private folder for readers that want a file.
#include "FuzzSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

namespace FuzzSupport {

void silence()
{
    qInstallMessageHandler(dropMessage);
}

QByteArray view(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                   static_cast<qsizetype>(size));
}

QString privateFolder(bool &ok)
{
    // A static object, so that a run that ends normally leaves nothing behind.
    static QTemporaryDir folder;
    ok = folder.isValid();
    return folder.path();
}

QString writeInput(const char *name, const uint8_t *data, size_t size)
{
    bool ok = false;
    const QString folder = privateFolder(ok);
    if (!ok)
        fail("the private folder cannot be made");
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    // A new file each time: ext4 writes a file truncated to nothing out to the disk when it
    // is closed, which would cost more than all the reading.
    file.remove();
    const qint64 length = static_cast<qint64>(size);
    // A run that silently read nothing would look like a clean one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(reinterpret_cast<const char *>(data), length) != length)
        fail("the input cannot be written into the private folder");
    return file.fileName();
}

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

} // namespace FuzzSupport
