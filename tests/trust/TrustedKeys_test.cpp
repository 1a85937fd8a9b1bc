// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Tests of the trusted keys' folder: what is loaded, what is ignored and why, what is refused.
#include "SigningKey.h"
#include "TestSupport.h"
#include "TrustedKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a fresh folder for keys and checks what TrustedKeys::load makes of it. load()
// judges on two levels: a folder that others could change is refused as a whole, with the cause in
// refusal(), while a single entry that is unfit is passed over and explained in ignored(). The
// tests fill the folder with addKey(), load it and look keys up by their id with find().
class TrustedKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_keys = m_dir.filePath(QStringLiteral("trusted-keys"));
        ASSERT_TRUE(QDir().mkdir(m_keys));
        // Set outright so that the umask has no say: a folder left writable for its group or
        // others could be refused before any key is looked at.
        ASSERT_EQ(::chmod(QFile::encodeName(m_keys).constData(), 0755), 0);
    }

    QString key(const QString &name) const { return m_keys + QLatin1Char('/') + name; }

    // Saves the public half under the given name and returns it for comparison; the private half
    // is dropped.
    PublicKey addKey(const QString &name)
    {
        const std::optional<SigningKey> made = SigningKey::generate();
        EXPECT_TRUE(made);
        EXPECT_TRUE(made->publicKey().save(key(name)));
        return made->publicKey();
    }

    // A line of ignored() starts with the full path and a colon. Matching the colon as well keeps
    // a name from matching a longer one that begins with it.
    bool ignoredSays(const TrustedKeys &trusted, const QString &name, const QString &words) const
    {
        for (const QString &line : trusted.ignored())
            if (line.startsWith(key(name) + QLatin1Char(':')) && line.contains(words))
                return true;
        return false;
    }

    QTemporaryDir m_dir;
    QString m_keys;
};

TEST_F(TrustedKeysTest, LoadsEveryKeyAndSaysWhyTheRestIsIgnored)
{
    const PublicKey a = addKey(QStringLiteral("a.pub"));
    const PublicKey b = addKey(QStringLiteral("b.pub"));
    const std::optional<SigningKey> secret = SigningKey::generate();
    // A private key placed among the public ones by mistake: it must be ignored, and its public
    // half must not become trusted through it.
    ASSERT_TRUE(secret && secret->save(key(QStringLiteral("oops.key"))));
    ASSERT_TRUE(TestSupport::writeFile(key(QStringLiteral("README")), "keys live here\n"));
    // A second file with the same key. It must not count as another key.
    ASSERT_TRUE(QFile::copy(key(QStringLiteral("a.pub")), key(QStringLiteral("a-again.pub"))));
    ASSERT_TRUE(QDir().mkdir(key(QStringLiteral("old"))));
    const PublicKey elsewhere = SigningKey::generate()->publicKey();
    ASSERT_TRUE(elsewhere.save(m_dir.filePath(QStringLiteral("elsewhere.pub"))));
    // The link leads to a valid key outside the folder, so it is ignored for being a link and not
    // for what it holds.
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("elsewhere.pub")),
                            key(QStringLiteral("link.pub"))));
    const PublicKey loose = addKey(QStringLiteral("loose.pub"));
    // The key in this file is valid too; its mode, writable by every user, is what rules it out.
    ASSERT_EQ(::chmod(QFile::encodeName(key(QStringLiteral("loose.pub"))).constData(), 0666), 0);

    TrustedKeys trusted;
    ASSERT_TRUE(trusted.load(m_keys)) << trusted.refusal().toStdString();
    EXPECT_TRUE(trusted.refusal().isEmpty());
    // Just a and b: the copy of a.pub has the same id and adds nothing.
    EXPECT_EQ(trusted.keys().size(), 2);
    ASSERT_TRUE(trusted.find(a.id()));
    EXPECT_EQ(trusted.find(a.id())->raw(), a.raw());
    ASSERT_TRUE(trusted.find(b.id()));
    EXPECT_FALSE(trusted.find(secret->publicKey().id()));
    EXPECT_FALSE(trusted.find(loose.id()));
    EXPECT_FALSE(trusted.find(QByteArray(8, '\0')));

    EXPECT_FALSE(trusted.find(elsewhere.id()));
    // Six entries: oops.key, README, one of the two copies of a, old, loose.pub and link.pub.
    EXPECT_EQ(trusted.ignored().size(), 6) << trusted.ignored().join('\n').toStdString();
    EXPECT_TRUE(ignoredSays(trusted, QStringLiteral("oops.key"), QStringLiteral("private")));
    EXPECT_TRUE(ignoredSays(trusted, QStringLiteral("README"), QStringLiteral("not a key file")));
    // Which of the two copies is read first is left open, so either may be the one reported as
    // already there.
    EXPECT_TRUE(ignoredSays(trusted, QStringLiteral("a.pub"), QStringLiteral("already")) ||
                ignoredSays(trusted, QStringLiteral("a-again.pub"), QStringLiteral("already")));
    EXPECT_TRUE(ignoredSays(trusted, QStringLiteral("old"), QStringLiteral("not a regular")));
    EXPECT_TRUE(ignoredSays(trusted, QStringLiteral("loose.pub"), QStringLiteral("writable")));
    EXPECT_TRUE(ignoredSays(trusted, QStringLiteral("link.pub"), QStringLiteral("symbolic link")));
}

TEST_F(TrustedKeysTest, AMissingFolderHoldsNoKeyAndIsNoFailure)
{
    TrustedKeys trusted;
    // load() returns true here, so a caller can treat a machine without the folder as one that has
    // no trusted keys yet.
    EXPECT_TRUE(trusted.load(m_dir.filePath(QStringLiteral("none"))));
    EXPECT_TRUE(trusted.keys().isEmpty());
    EXPECT_TRUE(trusted.refusal().isEmpty());
}

// Anyone who can change the folder could add a key of their own: nothing in it is trusted.
TEST_F(TrustedKeysTest, AFolderOthersCanChangeIsRefusedWhole)
{
    // With a valid key in the folder, an empty keys() below shows that the refusal took effect.
    addKey(QStringLiteral("a.pub"));
    struct Case
    {
        const char *name;
        mode_t mode;
        gid_t group;
        uid_t owner;
        // Words that refusal() must contain, so that each case fails for its own cause.
        const char *says;
    };
    // The sticky bit does not help in the second case: it limits who may delete or rename files,
    // but every user can still add one.
    const std::vector<Case> cases = {
        {"writable by every user", 0757, ::getegid(), ::geteuid(), "every user"},
        {"world-writable with the sticky bit", 01777, ::getegid(), ::geteuid(), "every user"},
        {"writable by a group other than root's", 0775, 4242, ::geteuid(), "group 4242"},
        {"owned by another user", 0755, ::getegid(), 4242, "owned by user 4242"},
    };
    for (const Case &c : cases) {
        // Giving the folder to another user or group needs root. The first two cases keep the
        // present owner and group and run for any user.
        if ((c.group != ::getegid() || c.owner != ::geteuid()) && ::geteuid() != 0) {
            std::cout << "skipped (needs root to give the folder away): " << c.name << "\n";
            continue;
        }
        const QByteArray folder = QFile::encodeName(m_keys);
        ASSERT_EQ(::chown(folder.constData(), c.owner, c.group), 0) << c.name;
        ASSERT_EQ(::chmod(folder.constData(), c.mode), 0) << c.name;
        TrustedKeys trusted;
        EXPECT_FALSE(trusted.load(m_keys)) << c.name;
        EXPECT_TRUE(trusted.keys().isEmpty()) << c.name;
        EXPECT_TRUE(trusted.refusal().contains(QLatin1String(c.says)))
            << c.name << ": " << trusted.refusal().toStdString();
        EXPECT_TRUE(trusted.refusal().contains(QStringLiteral("no key in it is trusted")));
        // Owner and mode are put back so that the next case starts from a folder that would be
        // accepted.
        ASSERT_EQ(::chown(folder.constData(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    }
    TrustedKeys trusted;
    // The same folder with the same key loads once its owner and mode are restored, so the
    // refusals came from those alone.
    EXPECT_TRUE(trusted.load(m_keys)) << trusted.refusal().toStdString();
    EXPECT_EQ(trusted.keys().size(), 1);
}

TEST_F(TrustedKeysTest, AFileInPlaceOfTheFolderIsRefused)
{
    const QString file = m_dir.filePath(QStringLiteral("file"));
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    TrustedKeys trusted;
    // Unlike a missing folder, a plain file at this path is a failure and gives a reason.
    EXPECT_FALSE(trusted.load(file));
    EXPECT_FALSE(trusted.refusal().isEmpty());
}

} // namespace
