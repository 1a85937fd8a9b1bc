// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Whether the dialog can have a window, and what a refused machine without a display is told.
#include "DisplayCheck.h"
#include "NstFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using TestSupport::LogCapture;

namespace {

// Only these are cleared and put back by DisplayEnvironment. A case that sets a variable missing
// from this list would leave it set for the cases after it.
const char *const kDisplayVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                         "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"};

/// Sets the display variables for one case and puts the old ones back.
class DisplayEnvironment
{
public:
    // Everything is saved and unset before the case's own values go in, so a DISPLAY of the
    // machine running the tests cannot change a result. A variable the case does not name stays
    // unset.
    explicit DisplayEnvironment(const std::map<QByteArray, QByteArray> &values)
    {
        for (const char *name : kDisplayVariables) {
            saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            qunsetenv(name);
        }
        for (const auto &[name, value] : values)
            qputenv(name.constData(), value);
    }
    ~DisplayEnvironment()
    {
        // An unset variable and an empty one both read as an empty value, so the flag decides
        // whether to set it again or remove it.
        for (const Saved &s : saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    // A copy would put the old values back a second time, perhaps in the middle of a later case.
    DisplayEnvironment(const DisplayEnvironment &) = delete;
    DisplayEnvironment &operator=(const DisplayEnvironment &) = delete;

private:
    struct Saved
    {
        // A plain pointer is enough: it points to a literal from kDisplayVariables.
        const char *name;
        bool set;
        QByteArray value;
    };
    std::vector<Saved> saved;
};

/// A listening socket that stands in for a display server; it never accepts.
class Listener
{
public:
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.isEmpty())
            ::unlink(path.constData());
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    // Descriptor and path change hands. The source is emptied so that its destructor neither
    // closes the socket nor removes the file the new object now owns.
    Listener(Listener &&other) noexcept : listening(other.listening), fd(other.fd), path(other.path)
    {
        other.fd = -1;
        other.path.clear();
    }

    // An abstract name starts after a leading zero byte and has no terminator; a path starts at
    // once and counts its terminator. For the 20 bytes of "/tmp/.X11-unix/X4713" both come to 21
    // bytes after the family field: 1 + 20 or 20 + 1. The length must be exact, because every byte
    // it covers belongs to an abstract name. The name has to fit in sun_path. Callers check
    // listening, as a failure is not reported otherwise.
    static Listener unixSocket(const QByteArray &socketPath, bool abstract)
    {
        Listener l;
        l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, socketPath.constData(), size_t(socketPath.size()));
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset +
                                           size_t(socketPath.size()) + (abstract ? 0 : 1));
        if (l.fd >= 0 && ::bind(l.fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            ::listen(l.fd, 4) == 0) {
            // Kept only for a socket file that was really bound here, so the destructor does not
            // remove a file that something else made. An abstract name has no file and goes away
            // with its socket.
            if (!abstract)
                l.path = socketPath;
            l.listening = true;
        }
        return l;
    }

    /// Listens on 127.0.0.1 at the port of the first X display number from `first` that is free.
    static Listener tcpDisplay(int first, int *number)
    {
        // X display n listens on TCP port 6000 + n, so display 4720 means port 10720. If the port
        // is taken, l goes out of scope, which closes its socket, and the next number is tried.
        // After 100 failures the caller gets a Listener that is not listening, and number is left
        // as it was.
        for (int n = first; n < first + 100; ++n) {
            Listener l;
            l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(6000 + n));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (l.fd >= 0 &&
                ::bind(l.fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
                ::listen(l.fd, 4) == 0) {
                l.listening = true;
                *number = n;
                return l;
            }
        }
        return Listener();
    }

    bool listening = false;

private:
    // Private, so outside code gets a Listener only from the two functions above.
    Listener() = default;
    int fd = -1;
    QByteArray path;
};

// A display number nobody uses: its sockets exist neither in the private /tmp nor in the
// abstract namespace, which the whole machine shares.
constexpr int kDeadDisplay = 4711;

TEST(DisplayCheckTest, DecidesFromThePlatformAndItsServer)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/tmp/.X11-unix")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/tmp/kiplo-runtime")));
    Listener fileX = Listener::unixSocket("/tmp/.X11-unix/X4712", false);
    ASSERT_TRUE(fileX.listening);
    Listener abstractX = Listener::unixSocket("/tmp/.X11-unix/X4713", true);
    ASSERT_TRUE(abstractX.listening);
    int tcpNumber = -1;
    Listener tcpX = Listener::tcpDisplay(4720, &tcpNumber);
    ASSERT_TRUE(tcpX.listening);
    const QByteArray tcpDisplay = "127.0.0.1:" + QByteArray::number(tcpNumber) + ".0";
    Listener wayland = Listener::unixSocket("/tmp/kiplo-runtime/wayland-test", false);
    ASSERT_TRUE(wayland.listening);

    struct Case
    {
        const char *name;
        std::map<QByteArray, QByteArray> environment;
        bool available;
    };
    const QByteArray dead = ":" + QByteArray::number(kDeadDisplay);
    // Offscreen, minimal and vnc count as available with no display variable set. The "unix/:n"
    // form must fail although its number is served, because that server is on TCP only. The
    // misspelt platform must fail although display 4712 is up. The fallback list succeeds through
    // its second entry after the dead display rules out xcb.
    const std::vector<Case> cases = {
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {"offscreen with options", {{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, true},
        {"minimal", {{"QT_QPA_PLATFORM", "minimal"}}, true},
        {"vnc", {{"QT_QPA_PLATFORM", "vnc"}}, true},
        {"xcb without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, false},
        {"default platform without DISPLAY", {}, false},
        {"xcb with a display that does not exist",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", dead}},
         false},
        {"default platform, display that does not exist", {{"DISPLAY", dead + ".0"}}, false},
        {"xcb, server in /tmp/.X11-unix", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":4712"}}, true},
        {"xcb, unix:n form", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "unix:4712.0"}}, true},
        {"xcb, server in the abstract namespace",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":4713"}},
         true},
        {"xcb, server over TCP", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", tcpDisplay}}, true},
        {"xcb, unix only but server over TCP",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "unix/:" + QByteArray::number(tcpNumber)}},
         false},
        {"xcb, nonsense DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "nonsense"}}, false},
        {"xcb, DECnet DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "host::0"}}, false},
        {"fallback list reaches offscreen",
         {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", dead}},
         true},
        {"platform that cannot be checked", {{"QT_QPA_PLATFORM", "eglfs"}}, false},
        {"misspelt platform", {{"QT_QPA_PLATFORM", "xbc"}, {"DISPLAY", ":4712"}}, false},
        {"wayland, compositor listening",
         {{"QT_QPA_PLATFORM", "wayland"},
          {"XDG_RUNTIME_DIR", "/tmp/kiplo-runtime"},
          {"WAYLAND_DISPLAY", "wayland-test"}},
         true},
        {"wayland, no compositor",
         {{"QT_QPA_PLATFORM", "wayland"},
          {"XDG_RUNTIME_DIR", "/tmp/kiplo-runtime"},
          {"WAYLAND_DISPLAY", "wayland-gone"}},
         false},
        {"wayland session falls back to X",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"XDG_RUNTIME_DIR", "/tmp/kiplo-runtime"},
          {"DISPLAY", ":4712"}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DisplayEnvironment environment(c.environment);
        QString reason;
        EXPECT_EQ(displayAvailable(&reason), c.available) << reason.toStdString();
        // The reason must be empty exactly when a display is found. With "xcb;offscreen" this
        // means that the failure of xcb may not linger in it.
        EXPECT_EQ(reason.isEmpty(), c.available) << reason.toStdString();
        // The reason is optional, and leaving it out must give the same answer.
        EXPECT_EQ(displayAvailable(), c.available);
    }
}

/// Catches what is written to standard error while it lives.
class StderrCapture
{
public:
    // The flush sends text that is still buffered to the old target before descriptor 2 is
    // switched to the file. If the file cannot be opened, saved stays -1 and standard error is
    // left alone.
    StderrCapture()
    {
        std::fflush(stderr);
        if (file.open()) {
            saved = ::dup(STDERR_FILENO);
            ::dup2(file.handle(), STDERR_FILENO);
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Reading ends the capture: standard error is restored first, which also flushes the last text
    // into the file. Anything written later is not caught.
    QByteArray text()
    {
        restore();
        return TestSupport::readFile(file.fileName());
    }

private:
    // Runs from text() and again from the destructor; saved is set to -1 so that the second call
    // does nothing. The flush has to come before dup2, or buffered text would go to the real
    // standard error instead of the file.
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

TEST(DisplayCheckTest, WithoutDisplayTellsTheWarningOnStandardError)
{
    struct Case
    {
        const char *name;
        QByteArray nst;
        QByteArray printed;
    };
    // Title and message are printed on a line each. Without a title only the message appears, and
    // with neither a fixed sentence takes their place, so the user is always told something.
    const std::vector<Case> cases = {
        {"English", englishWarning(),
         "Setup cannot continue\nThis version of Kiplo setup does not support computers with an "
         "Intel processor. Please click OK to exit setup.\n"},
        {"Hebrew", hebrewWarning(),
         u8"ההתקנה אינה יכולה להמשיך\nגרסה זו של תוכנית ההתקנה אינה תומכת במחשבים עם מעבד Intel. "
         u8"לחצו על אישור כדי לצאת מההתקנה.\n"},
        {"message only",
         nstDocument("<NonSupportedTarget>intel</NonSupportedTarget>"
                     "<Message>Not here.</Message>"),
         "Not here.\n"},
        {"no texts", nstDocument("<NonSupportedTarget>intel</NonSupportedTarget>"),
         "This installer does not support this machine.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The call below is given only the reason, so building this object is what supplies the
        // texts. It stays alive until the checks are done.
        NstFile nst(c.nst);
        ASSERT_TRUE(nst.ok);
        LogCapture log;
        StderrCapture err;
        const int code = showWarningWithoutDisplay(QStringLiteral("DISPLAY is not set"));
        EXPECT_EQ(err.text(), c.printed);
        EXPECT_EQ(code, 7);
        // The number itself is checked above and the constant here, so changing kNoDisplayExitCode
        // alone makes the test fail.
        EXPECT_EQ(code, kNoDisplayExitCode);
        // Compared as a whole list: this must be the only warning, and the quotes around the
        // reason and the space at the end count too.
        EXPECT_EQ(log.warnings(),
                  QStringList(QStringLiteral(
                      "[Kiplo.exe] No display for the warning dialog: \"DISPLAY is not set\" ")));
    }
}

} // namespace
