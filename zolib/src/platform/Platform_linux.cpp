// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The Linux side of the platform layer: /proc, sysfs, sockets, pauses, the reboot call and
// running a program by its open file.
#include "platform/Platform.h"

#include <QFile>
#include <QString>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString readLink(const char *path)
{
    // readlink does not say how long the target is: grow until it fits.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path, buffer.data(), buffer.size());
        if (n < 0)
            return QString();
        if (static_cast<size_t>(n) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), static_cast<qsizetype>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

QString readSysfsLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray line = file.readAll();
    while (line.endsWith('\n'))
        line.chop(1);
    return QFile::decodeName(line);
}

QString loopBackingFile(unsigned int maj, unsigned int min)
{
    const QString device = QStringLiteral("/sys/dev/block/%1:%2").arg(maj).arg(min);
    QString backing = readSysfsLine(device + QStringLiteral("/loop/backing_file"));
    if (!backing.isEmpty())
        return backing;
    // A partition of a loop device: its parent device carries the loop data.
    return readSysfsLine(device + QStringLiteral("/../loop/backing_file"));
}

class Socket
{
public:
    explicit Socket(int fd) : fd(fd) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    const int fd;
};

// Non-blocking, so that an address that swallows packets cannot hang the caller.
bool connectWithin(int family, const sockaddr *address, socklen_t length, int timeoutMs)
{
    const Socket socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        return false;
    if (::connect(socket.fd, address, length) == 0)
        return true;
    // A full backlog still means that a server listens there.
    if (errno == EAGAIN)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting = {socket.fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    int error = 0;
    socklen_t size = sizeof(error);
    return ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

} // namespace

namespace Platform {

QString executablePath()
{
    return readLink("/proc/self/exe");
}

QString diskImageBehind(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return loopBackingFile(major(status.st_dev), minor(status.st_dev));
}

bool reboot()
{
    return ::reboot(RB_AUTOBOOT) != -1;
}

bool isMountedNoExec(const QString &path)
{
    struct statvfs status;
    if (::statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return (status.f_flag & ST_NOEXEC) != 0;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

uint effectiveUserId()
{
    return uint(::geteuid());
}

void sleep(unsigned long milliseconds)
{
    struct timespec left;
    left.tv_sec = time_t(milliseconds / 1000);
    left.tv_nsec = long(milliseconds % 1000) * 1000000L;
    // A signal must not cut the pause short.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void prepareLargeBuffer(void *address, size_t length)
{
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14; older kernels refuse it with EINVAL.
#endif
    // Both are hints: a kernel without transparent huge pages, or one that cannot
    // populate ahead, leaves the memory as plain mmap gave it.
    const int saved = errno;
    ::madvise(address, length, MADV_HUGEPAGE);
    ::madvise(address, length, MADV_POPULATE_WRITE);
    errno = saved;
}

bool localSocketAnswers(const QByteArray &path, bool abstract, int timeoutMs)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.isEmpty() || offset + size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset +
                                       size_t(path.size()) + (abstract ? 0 : 1));
    return connectWithin(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length, timeoutMs);
}

bool tcpPortAnswers(const QByteArray &host, int port, int timeoutMs)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool connected = false;
    for (const addrinfo *a = found; a && !connected; a = a->ai_next)
        connected = connectWithin(a->ai_family, a->ai_addr, a->ai_addrlen, timeoutMs);
    ::freeaddrinfo(found);
    return connected;
}

} // namespace Platform

// ---- Running a program by its open file ----------------------------------------------------

namespace {

/// A descriptor at 3 or above, so that putting the null device on 0, 1 and 2 spares it.
/// Only async-signal-safe calls: it runs in the child between fork and exec.
int aboveStandardChannels(int fd)
{
    return fd > STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

/// The child's side: never returns. Only async-signal-safe calls.
[[noreturn]] void startInChild(int fd, const char *path, char *const argv[], bool script,
                               bool passOutput, int reportFd)
{
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fallback, nullptr);
    reportFd = aboveStandardChannels(reportFd);
    fd = aboveStandardChannels(fd);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && reportFd >= 0 && null >= 0 && ::dup2(null, STDIN_FILENO) >= 0 &&
        (passOutput || (::dup2(null, STDOUT_FILENO) >= 0 && ::dup2(null, STDERR_FILENO) >= 0))) {
        // The interpreter of a script opens it again as /dev/fd/N.
        if (script)
            ::fcntl(fd, F_SETFD, 0);
        if (!path) {
            ::syscall(SYS_execveat, fd, "", argv, environ, AT_EMPTY_PATH);
        } else {
            struct stat checked = {};
            struct stat named = {};
            if (::fstat(fd, &checked) == 0 && ::stat(path, &named) == 0 &&
                (checked.st_dev != named.st_dev || checked.st_ino != named.st_ino))
                errno = ESTALE;
            else
                ::execve(path, argv, environ);
        }
    }
    const int error = errno;
    if (reportFd >= 0)
        (void)!::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

namespace Platform {

ProgramEnd runProgram(int fd, const QByteArray &path, const QList<QByteArray> &arguments,
                      bool script, bool passOutput)
{
    ProgramEnd end;
    // Everything the child needs is made before the fork: after it, another thread may hold
    // the allocator's lock.
    QList<QByteArray> kept = arguments;
    std::vector<char *> argv;
    for (QByteArray &argument : kept)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray pathCopy = path;
    const char *const pathOrNull = pathCopy.isEmpty() ? nullptr : pathCopy.constData();

    // A start that fails is told through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        end.startError = errno;
        return end;
    }
    const pid_t child = ::fork();
    if (child == 0)
        startInChild(fd, pathOrNull, argv.data(), script, passOutput, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        end.startError = forkError;
        return end;
    }
    int error = 0;
    ssize_t got = -1;
    do
        got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof error)) {
        end.startError = error ? error : ENOEXEC;
        return end;
    }
    if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    else
        end.exitCode = WEXITSTATUS(status);
    return end;
}

} // namespace Platform
