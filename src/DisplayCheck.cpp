// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Whether the warning dialog can open a window, and what a refused machine without a display gets.
#include "DisplayCheck.h"

#include "ExePath.h"
#include "FailureReport.h"
#include "IniXmlReader.h"
#include "LogMessage.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QStringList>
#include <QTextStream>

namespace {

// A display server that does not answer within this time would leave the user waiting anyway.
constexpr int kConnectTimeoutMs = 2000;
constexpr int kX11TcpPort = 6000;

// An empty path with `abstract` names the socket in Linux's abstract namespace, where X
// servers listen as well as in /tmp/.X11-unix (which a private /tmp may hide).
bool connectUnix(const QByteArray &path, bool abstract)
{
    return Platform::localSocketAnswers(path, abstract, kConnectTimeoutMs);
}

// DISPLAY is [protocol/][host]:number[.screen]; a local display is reached through its
// Unix socket, and like the X library we fall back to TCP on this machine.
bool x11Reachable(QString *reason)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        *reason = QStringLiteral("DISPLAY is not set");
        return false;
    }
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    QString host = display.left(colon);
    QString protocol;
    const qsizetype slash = host.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        protocol = host.left(slash);
        host = host.mid(slash + 1);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QString number = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
    bool numeric = false;
    const int n = number.toInt(&numeric);
    if (colon < 0 || !numeric || n < 0 || n > 65535 - kX11TcpPort ||
        host.endsWith(QLatin1Char(':'))) {
        *reason = QStringLiteral("DISPLAY \"%1\" is not a display name").arg(display);
        return false;
    }

    const bool local = host.isEmpty() || host == QLatin1String("unix");
    if (local && protocol != QLatin1String("tcp")) {
        const QByteArray socketPath = "/tmp/.X11-unix/X" + QByteArray::number(n);
        if (connectUnix(socketPath, true) || connectUnix(socketPath, false))
            return true;
    }
    if (protocol != QLatin1String("unix") && host != QLatin1String("unix") &&
        Platform::tcpPortAnswers(local ? QByteArrayLiteral("localhost") : host.toUtf8(),
                                 kX11TcpPort + n, kConnectTimeoutMs))
        return true;
    *reason = QStringLiteral("cannot connect to the X server of DISPLAY \"%1\"").arg(display);
    return false;
}

bool waylandReachable(QString *reason)
{
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QStringLiteral("wayland-0");
    if (!name.startsWith(QLatin1Char('/'))) {
        const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtimeDir.isEmpty()) {
            *reason = QStringLiteral("XDG_RUNTIME_DIR is not set for the Wayland display");
            return false;
        }
        name = runtimeDir + QLatin1Char('/') + name;
    }
    if (connectUnix(name.toLocal8Bit(), false))
        return true;
    *reason = QStringLiteral("cannot connect to the Wayland compositor at \"%1\"").arg(name);
    return false;
}

// The platforms the toolkit would try, as QT_QPA_PLATFORM lists them ("name:options;...").
QStringList platformCandidates()
{
    const QString setting = qEnvironmentVariable("QT_QPA_PLATFORM");
    QStringList names;
    for (const QString &entry : setting.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
        if (!name.isEmpty())
            names.append(name);
    }
    if (!names.isEmpty())
        return names;
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return {QStringLiteral("wayland"), QStringLiteral("xcb")};
    return {QStringLiteral("xcb")};
}

bool platformUsable(const QString &name, QString *reason)
{
    if (name == QLatin1String("offscreen") || name == QLatin1String("minimal") ||
        name == QLatin1String("vnc"))
        return true;
    if (name == QLatin1String("xcb"))
        return x11Reachable(reason);
    if (name.startsWith(QLatin1String("wayland")))
        return waylandReachable(reason);
    // Anything else (a framebuffer, a misspelt name) may stop the toolkit with a core dump.
    *reason = QStringLiteral("the platform \"%1\" cannot be checked for a display").arg(name);
    return false;
}

} // namespace

bool displayAvailable(QString *reason)
{
    QStringList reasons;
    for (const QString &name : platformCandidates()) {
        QString why;
        if (platformUsable(name, &why))
            return true;
        reasons.append(why);
    }
    if (reason)
        *reason = reasons.join(QStringLiteral("; "));
    return false;
}

namespace {

QString nstPath()
{
    const QString exePath = getExePath();
    return exePath.left(exePath.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/nst.xml");
}

/// Why a carried program that did not show anything stopped, in a few words.
QString whyItStopped(const Platform::ProgramEnd &ended, const QByteArray &errors)
{
    QString why = ended.startError ? qt_error_string(ended.startError)
                  : ended.signal   ? QStringLiteral("it ended with signal %1").arg(ended.signal)
                                 : QStringLiteral("it ended with exit code %1").arg(ended.exitCode);
    // The dynamic loader or the toolkit says which library or platform is missing.
    const QByteArray said = errors.trimmed();
    if (!said.isEmpty()) {
        const qsizetype end = said.indexOf('\n');
        why += QStringLiteral(": ") + QString::fromLocal8Bit(end < 0 ? said : said.left(end));
    }
    return why;
}

/// What stands in for the dialog: the texts of `nst` on standard error.
int printTexts(const IniXmlReader &nst)
{
    const QString title = nst.get_value(QStringLiteral("Title"));
    const QString message = nst.get_value(QStringLiteral("Message"));

    QTextStream err(stderr);
    if (!title.isEmpty())
        err << title << '\n';
    if (!message.isEmpty())
        err << message << '\n';
    // The dialog may be left without texts; a terminal user must still learn why nothing happened.
    if (title.isEmpty() && message.isEmpty())
        err << "This installer does not support this machine.\n";
    err.flush();
    return kNoDisplayExitCode;
}

} // namespace

int showWarningDialog(const QByteArray &dialogProgram)
{
    QString reason;
    if (!displayAvailable(&reason))
        return showWarningWithoutDisplay(reason);
    const IniXmlReader nst(nstPath());
    const QList<QByteArray> arguments{"kiplo-warning",
                                      nst.get_value(QStringLiteral("Title")).toUtf8(),
                                      nst.get_value(QStringLiteral("Message")).toUtf8(),
                                      nst.get_value(QStringLiteral("ButtonText")).toUtf8(),
                                      nst.get_value(QStringLiteral("TextDirection")).toUtf8()};
    QByteArray errors;
    const Platform::ProgramEnd end =
        dialogProgram.isEmpty() ? Platform::ProgramEnd{ENOENT, 0, 0}
                                : Platform::runCarriedProgram(dialogProgram, arguments, &errors);
    // 126 and 127: the program could not be loaded (its libraries missing, say).
    if (end.startError == 0 && end.signal == 0 && end.exitCode != 126 && end.exitCode != 127)
        return end.exitCode;
    const QString why = whyItStopped(end, errors);
    logWarning() << "[Kiplo.exe] The warning dialog could not be shown:" << why;
    FailureReport::printError(
        QStringLiteral("the warning dialog cannot be shown on this machine (%1); it says:")
            .arg(why));
    logWarning() << "[Kiplo.exe] No display for the warning dialog:"
                 << QStringLiteral("the dialog's program could not be shown");
    // The texts read above, not the file read again.
    return printTexts(nst);
}

int showWarningWithoutDisplay(const QString &reason)
{
    logWarning() << "[Kiplo.exe] No display for the warning dialog:" << reason;
    return printTexts(IniXmlReader(nstPath()));
}
