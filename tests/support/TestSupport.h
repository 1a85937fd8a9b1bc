// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Small helpers shared by the tests: captured log messages, files, fixtures.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QIODevice;
#include <vector>

namespace TestSupport {

struct CapturedMessage
{
    QtMsgType type;
    QString text;
};

/// Collects every message of the process while it lives, in place of the
/// installed handler, and puts that handler back afterwards.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<CapturedMessage> &messages() const;
    /// Texts of the warnings only, in order.
    QStringList warnings() const;
    /// True when some message's text is exactly `text`.
    bool contains(const QString &text) const;
    void clear();
};

/// A small tmpfs mounted over a folder for as long as it lives: a real full
/// disk. Options as mount(8) takes them, e.g. "size=64k".
class SmallTmpfs
{
public:
    SmallTmpfs(const QString &dir, const char *options);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
    bool ok() const { return m_ok; }

private:
    QByteArray m_dir;
    bool m_ok;
};

/// Sets or unsets an environment variable for one test and puts it back.
class EnvGuard
{
public:
    explicit EnvGuard(const char *name);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    void set(const QString &value);
    void unset();

private:
    const char *m_name;
    bool m_had;
    QByteArray m_value;
};

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

/// The source tree and the build tree, as CTest passes them.
QString sourceDir();
QString binaryDir();

/// `size` bytes of noise, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint32 seed);

/// Numbered lines that repeat themselves, cut at `size` bytes: data that deflate well.
QByteArray compressibleText(qsizetype size);

/// Writes `data` through a data stream on the device in chunks of awkward sizes, from one
/// byte to more than a buffer; false when a write failed.
bool writeInOddChunks(QIODevice &device, const QByteArray &data);

/// Runs `body` in a child process that can start no thread (nor process),
/// and returns the child's exit code: body's result, or -1 when the child
/// could not be set up or did not end normally. Root is exempt from the task
/// limit, so root's child runs as the user nobody.
int runWithoutThreads(const std::function<int()> &body);

/// Unix permission bits of the file, without following a final link.
unsigned int modeOf(const QString &path);

} // namespace TestSupport
