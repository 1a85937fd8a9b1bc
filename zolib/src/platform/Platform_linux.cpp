// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The Linux side of the platform layer: /proc, sysfs, sockets, pauses, the reboot call and
// running a program by its open file.
#include "platform/Platform.h"

#include "platform/ConfinedRoots.h"
#include "platform/Platform_p.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Linux 5.3; the same number on every architecture.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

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

/// The canonical path of the regular file at `path`; empty when there is none.
QString regularFile(const QByteArray &path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(QFile::decodeName(path));
    return info.isFile() ? info.canonicalFilePath() : QString();
}

} // namespace

namespace PlatformPrivate {

QString findExecutable(const QByteArray &execFn, const QByteArray &argv0,
                       const QByteArray &pathVariable)
{
    const QString named = regularFile(execFn);
    if (!named.isEmpty())
        return named;
    if (argv0.isEmpty() || argv0.contains('/'))
        return regularFile(argv0);
    for (const QByteArray &folder : pathVariable.split(':')) {
        const QByteArray candidate = folder.isEmpty() ? argv0 : folder + '/' + argv0;
        const QString found = regularFile(candidate);
        if (!found.isEmpty() && ::access(candidate.constData(), X_OK) == 0)
            return found;
    }
    return QString();
}

} // namespace PlatformPrivate

namespace Platform {

QString executablePath()
{
    const QString path = readLink("/proc/self/exe");
    if (!path.isEmpty())
        return path;
    const auto *execFn = reinterpret_cast<const char *>(::getauxval(AT_EXECFN));
    return PlatformPrivate::findExecutable(QByteArray(execFn), QByteArray(program_invocation_name),
                                           qgetenv("PATH"));
}

QString invocationName()
{
    return QFile::decodeName(program_invocation_name);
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

void *sharedLibrarySymbol(const char *library, const char *symbol)
{
    // A wholly static program (no program interpreter) would load a second C library with
    // the one it asks for: it does without.
    if (::getauxval(AT_BASE) == 0)
        return nullptr;
    // Kept loaded for the process's life: its functions may be in use on any thread.
    void *handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return handle ? ::dlsym(handle, symbol) : nullptr;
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

// ---- Stop signals ----------------------------------------------------------------------------

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free atomics and write(2) are all a handler may use.
std::atomic<int> g_interruption{0};
std::atomic<int> g_stopSignalsCaught{0};
std::atomic<bool> g_sentByTerminal{false};
// Set once a started program shares our group: only from then on does a signal the terminal
// sends to the group reach it too.
std::atomic<bool> g_programRunning{false};
// Written by the handler so that a wait in poll wakes at once (the self-pipe trick): a
// signal that comes just before the wait begins is not missed.
int g_wakeFds[2] = {-1, -1};
// What each stop signal did before catchInterruptions, for releaseInterruptions.
struct sigaction g_before[sizeof kStopSignals / sizeof kStopSignals[0]];
bool g_caught = false;

void noteStopSignal(int signal, siginfo_t *info, void *)
{
    const int saved = errno;
    if (g_interruption.load() == 0) {
        // The terminal sends Ctrl-C and a hang-up to the whole foreground group itself, but
        // not to a program forked after it did.
        g_sentByTerminal.store(info && info->si_code == SI_KERNEL && g_programRunning.load());
        g_interruption.store(signal);
    }
    g_stopSignalsCaught.fetch_add(1);
    if (g_wakeFds[1] >= 0) {
        const char byte = 0;
        (void)!::write(g_wakeFds[1], &byte, 1);
    }
    errno = saved;
}

bool caughtHere(int signal)
{
    struct sigaction current = {};
    return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
           current.sa_sigaction == noteStopSignal;
}

void drainWakeFd()
{
    char bytes[64];
    while (g_wakeFds[0] >= 0 && ::read(g_wakeFds[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

namespace Platform {

void catchInterruptions()
{
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                  "a signal handler may only use lock-free atomics");
    if (g_wakeFds[0] < 0 && ::pipe2(g_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wakeFds[0] = g_wakeFds[1] = -1;
    struct sigaction action = {};
    action.sa_sigaction = noteStopSignal;
    // Slow calls carry on as they would have; the run looks at the note between its steps.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals)
        ::sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
        const int signal = kStopSignals[i];
        if (::sigaction(signal, nullptr, &g_before[i]) == 0 && signal == SIGHUP &&
            g_before[i].sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, &g_before[i]);
    }
    g_caught = true;
}

void releaseInterruptions()
{
    if (!g_caught)
        return;
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
        ::sigaction(kStopSignals[i], &g_before[i], nullptr);
    g_caught = false;
    // Noted meanwhile: it does now what it would have done then.
    if (const int signal = g_interruption.exchange(0))
        ::raise(signal);
}

int interruption()
{
    return g_interruption.load();
}

} // namespace Platform

// ---- Running a program by its open file ----------------------------------------------------

namespace {

// How long a program may take to end after a stop signal before it is killed.
constexpr int kStopGraceMs = 10000;
// Without pidfd_open (Linux before 5.3) the wait looks at the program this often.
constexpr int kPollMs = 50;

qint64 nowMs()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Waits for `child` to end and gives its status. A stop signal caught meanwhile reaches
/// the program too, unless the terminal sent it to the whole group already; a program that
/// has not ended after the grace period, or at a second stop signal, is killed.
int waitForChild(pid_t child)
{
    const int pidFd = int(::syscall(SYS_pidfd_open, child, 0));
    int status = 0;
    qint64 stopSeenAt = -1;
    bool killed = false;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        int timeoutMs = pidFd >= 0 ? -1 : kPollMs;
        if (const int stop = g_interruption.load()) {
            if (stopSeenAt < 0) {
                stopSeenAt = nowMs();
                if (!g_sentByTerminal.load())
                    ::kill(child, stop);
            }
            const qint64 waited = nowMs() - stopSeenAt;
            if (!killed && (g_stopSignalsCaught.load() > 1 || waited >= kStopGraceMs)) {
                ::kill(child, SIGKILL);
                killed = true;
            }
            if (!killed && (timeoutMs < 0 || kStopGraceMs - waited < timeoutMs))
                timeoutMs = int(kStopGraceMs - waited);
        }
        pollfd events[2] = {{pidFd, POLLIN, 0}, {g_wakeFds[0], POLLIN, 0}};
        ::poll(events, 2, timeoutMs);
        drainWakeFd();
    }
    if (pidFd >= 0)
        ::close(pidFd);
    return status;
}

/// A descriptor at 3 or above, so that putting the null device on 0, 1 and 2 spares it.
/// Only async-signal-safe calls: it runs in the child between fork and exec.
int aboveStandardChannels(int fd)
{
    return fd > STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

/// The child's side: never returns. Only async-signal-safe calls.
[[noreturn]] void startInChild(int fd, const char *path, char *const argv[], bool script,
                               bool passOutput, int reportFd, int errorFd, bool endWithUs)
{
    // A window left on the screen by an installer that was killed would answer to nobody.
    if (endWithUs)
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    // A stop signal held back since the fork ends the program as it would have ended it.
    for (const int signal : kStopSignals) {
        if (caughtHere(signal))
            ::sigaction(signal, &fallback, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::sigaction(SIGPIPE, &fallback, nullptr);
    reportFd = aboveStandardChannels(reportFd);
    fd = aboveStandardChannels(fd);
    if (errorFd >= 0)
        errorFd = aboveStandardChannels(errorFd);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && reportFd >= 0 && null >= 0 && ::dup2(null, STDIN_FILENO) >= 0 &&
        (passOutput || (::dup2(null, STDOUT_FILENO) >= 0 && ::dup2(null, STDERR_FILENO) >= 0)) &&
        (errorFd < 0 || ::dup2(errorFd, STDERR_FILENO) >= 0)) {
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

/// An anonymous file holding `bytes`, sealed against any change; -1 with errno set.
int sealedMemoryFile(const char *name, const QByteArray &bytes)
{
    const int fd = int(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return -1;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            errno = error;
            return -1;
        }
        written += n;
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

Platform::ProgramEnd startAndWait(int fd, const QByteArray &path,
                                  const QList<QByteArray> &arguments, bool script, bool passOutput,
                                  int errorFd, bool endWithUs)
{
    using Platform::ProgramEnd;
    // The program may move or remove folders of the tree: the reports of that must not
    // reach this process while it waits, and nothing held stands for a path afterwards.
    ConfinedRoots::stopHolding();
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
    // Held back over the fork: in the child, until our handlers are gone from it.
    sigset_t stops;
    sigset_t previous;
    ::sigemptyset(&stops);
    for (const int signal : kStopSignals)
        ::sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    // A run being stopped starts nothing more.
    if (g_interruption.load() != 0) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::close(report[0]);
        ::close(report[1]);
        end.startError = EINTR;
        return end;
    }
    const pid_t child = ::fork();
    if (child == 0)
        startInChild(fd, pathOrNull, argv.data(), script, passOutput, report[1], errorFd,
                     endWithUs);
    const int forkError = errno;
    if (child > 0)
        g_programRunning.store(true);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
    const int status = waitForChild(child);
    g_programRunning.store(false);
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

} // namespace

namespace Platform {

ProgramEnd runCarriedProgram(const QByteArray &image, const QList<QByteArray> &arguments,
                             QByteArray *errorOutput)
{
    ProgramEnd end;
    const int program = sealedMemoryFile("kiplo-carried", image);
    const int errors = int(::memfd_create("kiplo-carried-errors", MFD_CLOEXEC));
    if (program < 0 || errors < 0) {
        end.startError = errno;
    } else {
        end = startAndWait(program, QByteArray(), arguments, false, true, errors, true);
        if (errorOutput) {
            QByteArray said(64 * 1024, Qt::Uninitialized);
            const ssize_t n = ::pread(errors, said.data(), size_t(said.size()), 0);
            said.truncate(n > 0 ? qsizetype(n) : 0);
            *errorOutput = said;
        }
    }
    if (program >= 0)
        ::close(program);
    if (errors >= 0)
        ::close(errors);
    return end;
}

ProgramEnd runProgram(int fd, const QByteArray &path, const QList<QByteArray> &arguments,
                      bool script, bool passOutput)
{
    return startAndWait(fd, path, arguments, script, passOutput, -1, false);
}

} // namespace Platform
