// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Shared by the kiplo-pack tests: running the tool, fixing file times, building packages by hand.
#pragma once

#include "ExHeader.h"
#include "StreamFormat.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackTest {

struct Result
{
    bool finished = false; ///< ended by itself, in time, without a crash
    int exitCode = -1;
    QString out;
    QString err;
};

inline QString packBinary()
{
    return TestSupport::binaryDir() + QStringLiteral("/tools/kiplo-pack/kiplo-pack");
}

/// Waits for a started process, killing it after `timeoutMs`, and collects what it said.
inline Result finish(QProcess &process, int timeoutMs)
{
    Result r;
    if (!process.waitForStarted(10000))
        return r;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.finished = process.exitStatus() == QProcess::NormalExit;
    r.exitCode = process.exitCode();
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

/// Runs kiplo-pack; `prefix` runs it through another program first (setpriv to drop root).
/// SOURCE_DATE_EPOCH, which a package build may have set around the tests, changes the
/// times packed, so it reaches kiplo-pack only through `extraEnvironment`.
inline Result runPack(const QStringList &args, int timeoutMs = 120000,
                      const QStringList &prefix = QStringList(),
                      const QProcessEnvironment &extraEnvironment = QProcessEnvironment())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    environment.insert(extraEnvironment);
    process.setProcessEnvironment(environment);
    if (prefix.isEmpty()) {
        process.start(packBinary(), args);
    } else {
        process.start(prefix.first(), prefix.mid(1) + QStringList{packBinary()} + args);
    }
    return finish(process, timeoutMs);
}

/// A temporary folder for a test, with `m_src` the tree to pack inside it; the test stops
/// at once when kiplo-pack was not built.
class PackFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(packBinary()).isExecutable()) << packBinary().toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_src = m_dir.filePath(QStringLiteral("src"));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_src;
};

inline std::string describe(const Result &r)
{
    return QStringLiteral("exit %1, finished %2\nstdout: %3\nstderr: %4")
        .arg(r.exitCode)
        .arg(r.finished)
        .arg(r.out.left(2000), r.err.left(2000))
        .toStdString();
}

/// Sets modification and access time. Access times in the future keep the kernel's
/// relatime from moving them when the files are read, so packing twice sees the same.
inline bool setTimes(const QString &path, const QDateTime &modified, const QDateTime &accessed)
{
    struct timespec ts[2];
    ts[0].tv_sec = accessed.toMSecsSinceEpoch() / 1000;
    ts[0].tv_nsec = (accessed.toMSecsSinceEpoch() % 1000) * 1000000;
    ts[1].tv_sec = modified.toMSecsSinceEpoch() / 1000;
    ts[1].tv_nsec = (modified.toMSecsSinceEpoch() % 1000) * 1000000;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

inline QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

inline quint64 byteSum(const QByteArray &bytes)
{
    quint64 sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum;
}

inline QByteArray headerBytes(const ExHeader &header)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    StreamFormat::apply(out);
    out << header;
    return bytes;
}

/// A package around a compressed block, with the block's true length and checksum.
inline QByteArray packageAround(ExHeader header, const QByteArray &block)
{
    header.dataLength = block.size();
    header.dataCheckSum = qint64(byteSum(block));
    return headerBytes(header) + block;
}

inline ExHeader tempHeader(const QString &exec)
{
    ExHeader h;
    h.targetDirPath = QStringLiteral("$temp");
    h.autoExecFile = exec;
    return h;
}

/// Writes payload records by hand, for trees that no import would ever make.
class PayloadWriter
{
public:
    PayloadWriter() : m_buffer(&m_bytes)
    {
        m_buffer.open(QIODevice::WriteOnly);
        m_out.setDevice(&m_buffer);
        StreamFormat::apply(m_out);
    }

    /// One node record: parent, previous, next, first-child markers, then the record.
    void node(bool parent, bool prev, bool next, bool child, bool isDir, const QString &name,
              qint64 size = 0)
    {
        for (bool present : {parent, prev, next, child}) {
            if (present)
                m_out << quint32(1) << quint8(0);
            else
                m_out << quint32(0);
        }
        const QDateTime t = utc(2000, 1, 1, 0, 0, 0);
        m_out << isDir << name << t << t << t << size;
    }

    void raw(const QByteArray &bytes) { m_out.writeRawData(bytes.constData(), int(bytes.size())); }

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QDataStream m_out;
};

/// Mounts a tiny tmpfs (`size` as mount takes it) for the test's life, so writes fail with
/// a full disk for real.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &where, const QString &size = QStringLiteral("64k"))
        : m_where(where)
    {
        QDir().mkpath(where);
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                       QStringLiteral("-o"), QStringLiteral("size=") + size,
                                       QStringLiteral("kiplo-small"), where}) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_where});
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_where;
    bool m_mounted = false;
};

/// Entries below a folder, recursively, as relative paths; to see what a run created.
inline QStringList entriesBelow(const QString &folder)
{
    QStringList result;
    QDir dir(folder);
    const QFileInfoList infos = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        result << info.fileName();
        if (info.isDir() && !info.isSymLink())
            for (const QString &sub : entriesBelow(info.filePath()))
                result << info.fileName() + QLatin1Char('/') + sub;
    }
    return result;
}

} // namespace PackTest
