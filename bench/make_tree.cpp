// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writes the benchmark trees (mixed, small, large) and the version before each: seeded, so every
// run gets the same bytes.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

// xorshift64*: fast and the same on every machine, unlike rand().
class Random
{
public:
    // Zero would stay zero through every shift and xor in next(), so a seed of 0 becomes 1.
    explicit Random(quint64 seed) : m_state(seed ? seed : 1) {}
    quint64 next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        // The product is only the output; m_state keeps the unmultiplied value, which the shifts
        // can never turn from nonzero to zero.
        return m_state * 2685821657736338717ull;
    }
    // Gives 0 to n - 1, so n must not be 0. Each call uses up one draw, so adding or dropping a
    // call changes all the bytes that follow.
    quint64 below(quint64 n) { return next() % n; }

private:
    quint64 m_state;
};

// Words are picked by index: reordering, adding or removing one changes the bytes of every tree.
const char *const kWords[] = {
    "install", "package", "folder",  "file",    "version", "header", "checksum", "stream",
    "payload", "tree",    "backup",  "restore", "the",     "a",      "of",       "to",
    "and",     "in",      "is",      "for",     "with",    "on",     "this",     "that",
    "config",  "value",   "element", "key",     "name",    "path",   "size",     "time",
};

// Installers carry code (barely compressible) and text and resources
// (compressible): alternate the two so deflate does realistic work.
void fillContent(Random &random, QByteArray &buffer, qint64 size)
{
    buffer.resize(size);
    char *out = buffer.data();
    qint64 pos = 0;
    while (pos < size) {
        // A run is 4096 to 64095 bytes, cut to what is left: with 5000 bytes to go and a draw of
        // 10000, it is 5000.
        const qint64 run =
            qMin<qint64>(size - pos, 4096 + static_cast<qint64>(random.below(60000)));
        // One draw decides for the whole run, so two runs of a kind can follow each other, and a
        // file under 4096 bytes is all of one kind.
        if (random.below(2) == 0) {
            for (qint64 i = 0; i < run; i += 8) {
                const quint64 v = random.next();
                // The last copy may be shorter: a run of 4100 bytes ends with 4 bytes at i = 4096.
                // A full 8 there could write past the buffer.
                std::memcpy(out + pos + i, &v, static_cast<size_t>(qMin<qint64>(8, run - i)));
            }
        } else {
            qint64 i = 0;
            while (i < run) {
                const char *word = kWords[random.below(sizeof(kWords) / sizeof(kWords[0]))];
                // The last word is cut to fit: with 3 bytes left, "install" becomes "ins".
                const qint64 len = qMin<qint64>(static_cast<qint64>(std::strlen(word)), run - i);
                std::memcpy(out + pos + i, word, static_cast<size_t>(len));
                i += len;
                // A word that ends exactly at the run's end gets no separator, which would fall
                // outside the run. About one separator in twelve is a line break.
                if (i < run)
                    out[pos + i++] = random.below(12) == 0 ? '\n' : ' ';
            }
        }
        pos += run;
    }
}

// Fills and writes at most 8 MiB at a time, so the largest file never has to be in memory whole.
// Runs also end at each chunk's end, so the chunk size is part of what fixes the bytes.
bool writeFile(const QString &path, Random &random, qint64 size, QByteArray &buffer)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "make_tree: cannot write %s\n", qPrintable(path));
        return false;
    }
    const qint64 chunk = 8 << 20;
    for (qint64 done = 0; done < size; done += chunk) {
        const qint64 n = qMin(chunk, size - done);
        fillContent(random, buffer, n);
        if (file.write(buffer.constData(), n) != n) {
            std::fprintf(stderr, "make_tree: short write to %s\n", qPrintable(path));
            return false;
        }
    }
    // Closed before the times are set: data still buffered would be written at the close and move
    // the modification time again.
    file.close();
    // Fixed times, so packages made from the tree are reproducible.
    const struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimes(QFile::encodeName(path).constData(), times);
    return true;
}

bool makeMixed(const QString &root)
{
    // 1,003 files with run.sh, about 205 MB: a few big resources and many middling files.
    Random random(1);
    QByteArray buffer;
    for (int d = 0; d < 20; ++d)
        QDir().mkpath(QStringLiteral("%1/dir%2/sub").arg(root).arg(d));
    for (int i = 0; i < 999; ++i) {
        // For example, file 21 goes to dir1/sub/file21.dat, as 21 % 20 is 1 and 21 divides by 3;
        // file 22 goes to dir2/file22.dat.
        const QString path = QStringLiteral("%1/dir%2/%3file%4.dat")
                                 .arg(root)
                                 .arg(i % 20)
                                 .arg(i % 3 == 0 ? QStringLiteral("sub/") : QString())
                                 .arg(i);
        // Sizes run from 20000 to 269999 bytes. Size and content come from the same generator, so
        // the order of the files matters too.
        if (!writeFile(path, random, 20000 + static_cast<qint64>(random.below(250000)), buffer))
            return false;
    }
    const qint64 big[] = {35 << 20, 20 << 20, 10 << 20};
    for (int i = 0; i < 3; ++i)
        if (!writeFile(QStringLiteral("%1/big%2.bin").arg(root).arg(i), random, big[i], buffer))
            return false;
    return true;
}

bool makeSmall(const QString &root)
{
    // 20,001 files with run.sh, about 87 MB: where per-file cost dominates.
    Random random(2);
    QByteArray buffer;
    for (int i = 0; i < 20000; ++i) {
        // File 12345 goes to d12/e3: a hundred files in each e folder, ten e folders in each d
        // folder.
        const QString dir =
            QStringLiteral("%1/d%2/e%3").arg(root).arg(i / 1000).arg((i / 100) % 10);
        // The files of one folder have consecutive numbers, so it is made once, at the first of
        // them.
        if (i % 100 == 0)
            QDir().mkpath(dir);
        const QString path = QStringLiteral("%1/f%2.txt").arg(dir).arg(i);
        if (!writeFile(path, random, 200 + static_cast<qint64>(random.below(8300)), buffer))
            return false;
    }
    return true;
}

bool makeLarge(const QString &root)
{
    // Two files (one is run.sh) and a folder, about 1.07 GB.
    Random random(3);
    QByteArray buffer;
    QDir().mkpath(root + QStringLiteral("/data"));
    return writeFile(root + QStringLiteral("/data/disk.img"), random, 1020ll << 20, buffer);
}

// The program a temporary-mode package runs: it only has to end well.
bool writeRunScript(const QString &root)
{
    QFile file(root + QStringLiteral("/run.sh"));
    // The script is 17 bytes long; change the count along with the text.
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") != 17)
        return false;
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther);
}

bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite, so an existing target has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "make_tree: cannot copy %s\n", qPrintable(from));
        return false;
    }
    // The same times as in writeFile, so an unchanged file matches its source in time as well as
    // content.
    const struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimes(QFile::encodeName(to).constData(), times);
    return true;
}

// The version before `tree`, for upgrades: of its files in name order, a tenth are missing
// (the new version adds them), a third have other content of another size (changed), and a
// tenth more exist only here (the new version dropped them); run.sh is the same.
bool makePrevious(const QString &tree, const QString &root)
{
    Random random(4);
    QByteArray buffer;
    QStringList files;
    QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(tree).relativeFilePath(it.next());
    // A folder is listed in no fixed order, yet the position in this list decides each file's fate
    // and which draws it gets.
    files.sort();
    // Taken out before the positions are counted, so that it shifts no other file; main writes it
    // afterwards.
    files.removeAll(QStringLiteral("run.sh"));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString from = tree + QLatin1Char('/') + files.at(i);
        const QString to = root + QLatin1Char('/') + files.at(i);
        QDir().mkpath(QFileInfo(to).path());
        const qint64 size = QFileInfo(from).size();
        bool ok = true;
        // This comes before the test for changed files: file 9 is left out although 9 divides by
        // 3. Its folder has been made by then.
        if (i % 10 == 9)
            continue;
        // A file of 1000 bytes gets 750 to 1250 new ones. The + 1 includes the upper end and keeps
        // below() from dividing by zero for files of 0 or 1 byte.
        if (i % 3 == 0)
            ok = writeFile(to, random,
                           size - size / 4 + qint64(random.below(quint64(size / 2 + 1))), buffer);
        else
            ok = copyFile(from, to);
        // Independent of the choice above: file 5 is copied and file 15 is changed, and both get a
        // dropped- neighbour of the source's size.
        if (ok && i % 10 == 5)
            ok = writeFile(QFileInfo(to).path() + QStringLiteral("/dropped-") +
                               QFileInfo(to).fileName(),
                           random, size, buffer);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && QLatin1String(argv[1]) == QLatin1String("previous")) {
        const QString root = QString::fromLocal8Bit(argv[3]);
        // An existing folder is refused, so files of an earlier run never mix with the new ones.
        if (QFileInfo::exists(root)) {
            std::fprintf(stderr, "make_tree: %s exists already\n", argv[3]);
            return 1;
        }
        QDir().mkpath(root);
        return makePrevious(QString::fromLocal8Bit(argv[2]), root) && writeRunScript(root) ? 0 : 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_tree mixed|small|large FOLDER\n"
                             "       make_tree previous TREE FOLDER\n"
                             "example: make_tree mixed /work/bench/mixed\n");
        return 1;
    }
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString root = QString::fromLocal8Bit(argv[2]);
    if (QFileInfo::exists(root)) {
        std::fprintf(stderr, "make_tree: %s exists already\n", argv[2]);
        return 1;
    }
    QDir().mkpath(root);
    bool ok = false;
    if (kind == QLatin1String("mixed"))
        ok = makeMixed(root);
    else if (kind == QLatin1String("small"))
        ok = makeSmall(root);
    else if (kind == QLatin1String("large"))
        ok = makeLarge(root);
    else
        std::fprintf(stderr, "make_tree: unknown tree %s\n", argv[1]);
    // run.sh is written only after the whole tree succeeded. A failed run leaves its folder
    // behind, which must be removed before the next try.
    return ok && writeRunScript(root) ? 0 : 1;
}
