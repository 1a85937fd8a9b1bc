// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What the rest of Kiplo needs to know of the operating system, and nothing more.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>

namespace Platform {

/// Absolute path of the running executable, of any length and any characters;
/// empty only when the system gives none. Without /proc (a bare chroot or container) it
/// is the name the process was started by, as the kernel kept it, or else its first
/// argument found as a shell would (against the working folder or along PATH).
QString executablePath();
/// The name the process was started by (its first argument), as given.
QString invocationName();

/// From here on SIGINT, SIGTERM and SIGHUP no longer end the process at once: the first
/// one is noted for the run to stop at its next step and tidy up (interruption()). A SIGHUP
/// that the parent left ignored (nohup) stays ignored. Only the noting happens in the
/// handler.
void catchInterruptions();
/// Gives the stop signals back what they did before catchInterruptions(); one caught
/// meanwhile is raised again, to have the effect it would have had.
void releaseInterruptions();
/// The first stop signal caught since catchInterruptions(), 0 while none was.
int interruption();

/// The disk-image file behind the volume that holds `path` (on Linux: the
/// backing file of the loop device, or of the loop device a partition lies
/// on); empty when the volume is not a mounted image or `path` cannot be examined.
QString diskImageBehind(const QString &path);

/// Asks the system to restart the machine at once; false when it refuses.
bool reboot();

/// Whether the file system that holds `path` refuses to run programs (mounted
/// noexec); false when it does not, or when `path` cannot be examined.
bool isMountedNoExec(const QString &path);

/// Whether the process's standard error is a terminal, where a person reads it.
bool standardErrorIsTerminal();

/// The user whose rights the process has (its effective user id).
uint effectiveUserId();

/// The address of `symbol` in the shared library `library` (a name the dynamic loader
/// looks up, such as "libisal.so.2"), loaded once and kept; null when the library or the
/// symbol is missing. For optional libraries: a faster decoder, used where it is installed.
void *sharedLibrarySymbol(const char *library, const char *symbol);
/// Pauses the process for `milliseconds`, however many signals arrive meanwhile.
void sleep(unsigned long milliseconds);

/// Gives the anonymous memory at `address` (`length` bytes, from mmap) its pages now,
/// large ones where the system has them: a buffer that is about to be filled whole costs
/// one fault per 2 MiB instead of one per 4 KiB page. Only a hint: memory it could not
/// prepare is still usable and gets its pages when first written.
void prepareLargeBuffer(void *address, size_t length);

/// Whether a server accepts a stream connection on the local socket `path`
/// (with `abstract`, the name in Linux's abstract namespace) within `timeoutMs`.
bool localSocketAnswers(const QByteArray &path, bool abstract, int timeoutMs);

/// Whether a server accepts a TCP connection on `host`, at any of its
/// addresses, on `port` within `timeoutMs` each.
bool tcpPortAnswers(const QByteArray &host, int port, int timeoutMs);

/// How a program that runProgram started has ended.
struct ProgramEnd
{
    /// The system's error when the program could not be started; 0 once it ran. EINTR: a
    /// stop signal was caught (catchInterruptions) before it started, so it was not.
    int startError = 0;
    /// The signal that ended it; 0 when it exited.
    int signal = 0;
    /// Its exit code when it exited.
    int exitCode = 0;
};

/// Runs the open regular file `fd` as a program and waits for it without a time limit.
/// Once a stop signal is caught (catchInterruptions), the program gets it too unless the
/// terminal sent it to the program's group already, and is killed if it has not ended
/// after a grace period or at a second stop signal; once one is caught, no program starts.
/// Without `path` the file itself runs (execveat with AT_EMPTY_PATH), whatever its path
/// names meanwhile; `fd` then stays open in the program when `script`, where its
/// interpreter reads it as /dev/fd/N. With `path` the file at `path` runs, and only while
/// it is still the file `fd` (ESTALE otherwise). `arguments` begins with the program's
/// name. Its standard input is the null device, and so are its output and error unless
/// `passOutput`, which leaves them ours; it inherits the environment and the working
/// directory.
ProgramEnd runProgram(int fd, const QByteArray &path, const QList<QByteArray> &arguments,
                      bool script, bool passOutput = false);

/// Runs a program this process carries as bytes (`image`, an executable file's contents)
/// from a sealed anonymous file, as runProgram runs a file by its handle, and waits for it.
/// Its output is ours; its standard error goes, up to its first 64 KiB, into `errorOutput`
/// (where a program that cannot start says why, its libraries missing, say). It gets
/// SIGTERM when this process ends, however it ends.
ProgramEnd runCarriedProgram(const QByteArray &image, const QList<QByteArray> &arguments,
                             QByteArray *errorOutput);

} // namespace Platform
