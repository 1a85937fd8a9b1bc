// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Messages held on one thread, sent later in their order; other threads unaffected.
#include "LogHold.h"
#include "LogMessage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using TestSupport::LogCapture;

namespace {

// Puts the message type's number before the text, 0 for debug and 1 for warning, so one list
// comparison checks level, wording and order.
QStringList texts(const LogCapture &capture)
{
    QStringList result;
    for (const TestSupport::CapturedMessage &m : capture.messages())
        result << QString::number(m.type) + ":" + m.text;
    return result;
}

// Taking empties the hold without ending it, so "after take" is held too and joins the list
// second.
TEST(LogHold, KeepsAWorkersMessagesUntilReleasedInOrder)
{
    LogCapture capture;
    QList<LogHold::Message> held;
    std::thread worker([&held] {
        LogHold hold;
        logDebug() << "first" << 1;
        logWarning() << "second" << QStringLiteral("a \"path\"");
        held = hold.take();
        logDebug() << "after take";
        held += hold.take();
    });
    // Joining first makes it safe to read the list the worker filled.
    worker.join();
    logDebug() << "main thread goes on";
    EXPECT_EQ(texts(capture), QStringList{"0:main thread goes on "});

    LogHold::release(held);
    EXPECT_EQ(texts(capture), (QStringList{"0:main thread goes on ", "0:first 1 ",
                                           "1:second \"a \"path\"\" ", "0:after take "}));
}

// Holds nest, and each keeps its own messages: "inner" is lost with its hold and does not pass to
// the outer one, whose take finds just "outer".
TEST(LogHold, EndsWithItsScopeAndDropsWhatWasNotTaken)
{
    LogCapture capture;
    {
        LogHold outer;
        {
            LogHold inner;
            logDebug() << "inner";
        }
        logDebug() << "outer";
        EXPECT_EQ(outer.take().size(), 1);
        logDebug() << "dropped";
    }
    logDebug() << "sent";
    EXPECT_EQ(texts(capture), QStringList{"0:sent "});
}

} // namespace
