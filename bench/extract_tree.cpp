// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Times the library's share of an installation, stage by stage, without the installer around it.
//
// Usage: extract_tree PACKAGE DEST_FOLDER [PAYLOAD_FILE]
//   example: extract_tree /work/benchwork/temp-mixed/data.bin /work/benchwork/dest
// Maps the package, counts its checksum, inflates the block into a payload file (default: a
// temporary file, removed at the end), reads the tree and exports it into DEST_FOLDER: the
// calls the installer's stages 1-4 and 6 make, minus backup and logging. Prints the time
// of each step, so a whole-run figure can be split into inflate, export and the rest.
#include "CompressHelper.h"
#include "NTreeUtil.h"
#include "PackageFile.h"
#include "StreamFormat.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>

namespace {

QElapsedTimer clock_;
qint64 last = 0;

void step(const char *what)
{
    const qint64 now = clock_.nsecsElapsed();
    std::fprintf(stderr, "%-10s %8.3f s\n", what, double(now - last) / 1e9);
    last = now;
}

int fail(const char *what)
{
    std::fprintf(stderr, "extract_tree: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: extract_tree PACKAGE DEST_FOLDER [PAYLOAD_FILE]\n");
        return 2;
    }
    clock_.start();

    PackageFile package;
    if (!package.open(QString::fromLocal8Bit(argv[1])))
        return fail("cannot open the package");
    if (!package.map())
        return fail("cannot map the package");
    if (!package.hasMarker())
        return fail("no marker");
    step("map");

    quint64 sum = 0;
    if (!package.countCheckSum(sum) || sum != quint64(package.header().dataCheckSum))
        return fail("checksum");
    step("checksum");

    std::unique_ptr<QFile> payload;
    if (argc == 4) {
        payload.reset(new QFile(QString::fromLocal8Bit(argv[3])));
        if (!payload->open(QIODevice::ReadWrite | QIODevice::Truncate))
            return fail("cannot open the payload file");
    } else {
        auto *temporary = new QTemporaryFile;
        payload.reset(temporary);
        if (!temporary->open())
            return fail("cannot open a temporary file");
    }
    if (!package.blockFits() ||
        !CompressHelper::uncompress_to_device(*payload, package.block(), package.blockLength()))
        return fail("inflate");
    const QString payloadPath = payload->fileName();
    payload->close();
    step("inflate");

    QFile in(payloadPath);
    if (!in.open(QIODevice::ReadOnly))
        return fail("cannot reopen the payload");
    QDataStream stream(&in);
    StreamFormat::apply(stream);
    std::unique_ptr<NTreeNode> root(NTreeUtil::build_tree(stream));
    if (!root)
        return fail("build_tree");
    step("tree");

    QDir dir(QString::fromLocal8Bit(argv[2]));
    if (!dir.exists() && !QDir().mkpath(dir.path()))
        return fail("cannot make the destination");
    if (!NTreeUtil::export_tree(*root, stream, dir))
        return fail("export_tree");
    step("export");
    root.reset();
    in.close();
    if (argc == 3)
        QFile::remove(payloadPath);
    step("cleanup");
    return 0;
}
