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
    // One file, opened once and written over in place for every input: making a file for
    // each input would cost more system calls than the reading does. It is cut to the
    // input's length after the write, never emptied first: ext4 writes a file truncated to
    // nothing out to the disk when it is closed, and the reader closes it every time.
    static QFile file;
    static QString fileName;
    if (!file.isOpen() || fileName != QLatin1String(name)) {
        file.close();
        fileName = QLatin1String(name);
        file.setFileName(folder + QLatin1Char('/') + fileName);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
            fail("the input file cannot be made in the private folder");
    }
    const qint64 length = static_cast<qint64>(size);
    // A run that silently read nothing, or the end of an earlier input, would look like a
    // clean one.
    if (!file.seek(0) || file.write(reinterpret_cast<const char *>(data), length) != length ||
        !file.resize(length))
        fail("the input cannot be written into the private folder");
    return file.fileName();
}

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

} // namespace FuzzSupport
