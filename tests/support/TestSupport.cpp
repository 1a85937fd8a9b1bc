// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Small helpers shared by the tests.
#include "TestSupport.h"

#include "StreamFormat.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

std::vector<CapturedMessage> g_messages;
QtMessageHandler g_previous = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    g_messages.push_back({type, text});
}

} // namespace

LogCapture::LogCapture()
{
    g_messages.clear();
    g_previous = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

const std::vector<CapturedMessage> &LogCapture::messages() const
{
    return g_messages;
}

QStringList LogCapture::warnings() const
{
    QStringList result;
    for (const CapturedMessage &m : g_messages)
        if (m.type == QtWarningMsg)
            result << m.text;
    return result;
}

bool LogCapture::contains(const QString &text) const
{
    for (const CapturedMessage &m : g_messages)
        if (m.text == text)
            return true;
    return false;
}

void LogCapture::clear()
{
    g_messages.clear();
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

QByteArray compressibleText(qsizetype size)
{
    QByteArray text;
    text.reserve(size);
    for (int i = 0; text.size() < size; ++i)
        text += "entry " + QByteArray::number(i % 1231) + " of a payload that repeats itself\n";
    return text.left(size);
}

bool writeInOddChunks(QIODevice &device, const QByteArray &data)
{
    QDataStream out(&device);
    StreamFormat::apply(out);
    static const int sizes[] = {1, 7, 4093, 65537, 300007, 2};
    qsizetype at = 0;
    for (int i = 0; at < data.size(); ++i) {
        const int n = static_cast<int>(qMin<qsizetype>(sizes[i % 6], data.size() - at));
        if (out.writeRawData(data.constData() + at, n) != n)
            return false;
        at += n;
    }
    return out.status() == QDataStream::Ok;
}

int runWithoutThreads(const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const rlimit one = {1, 1};
        if (setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(255);
        // A plain user already runs more than one process, so the limit binds as it is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(255);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

SmallTmpfs::SmallTmpfs(const QString &dir, const char *options)
    : m_dir(QFile::encodeName(dir)),
      m_ok(::mount("kiplo-small", m_dir.constData(), "tmpfs", 0, options) == 0)
{
}

SmallTmpfs::~SmallTmpfs()
{
    if (m_ok)
        ::umount2(m_dir.constData(), MNT_DETACH);
}

EnvGuard::EnvGuard(const char *name)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
{
}

EnvGuard::~EnvGuard()
{
    if (m_had)
        qputenv(m_name, m_value);
    else
        qunsetenv(m_name);
}

void EnvGuard::set(const QString &value)
{
    qputenv(m_name, QFile::encodeName(value));
}

void EnvGuard::unset()
{
    qunsetenv(m_name);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QString sourceDir()
{
    return qEnvironmentVariable("KIPLO_SOURCE_DIR");
}
QString binaryDir()
{
    return qEnvironmentVariable("KIPLO_BINARY_DIR");
}

unsigned int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace TestSupport
