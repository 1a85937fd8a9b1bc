// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The warning dialog: texts and direction from nst.xml, its form and images, dragging, the button.
#include "NstFile.h"
#include "WarningDlg.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QResource>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(WarningDlgTest, TakesTextsAndDirectionFromNstXml)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> nst; // no file at all when empty
        // A null QString compares equal to an empty one, so QString() in the table stands for a
        // label with no text.
        QString title;
        QString message;
        QString button;
        bool rightToLeft;
    };
    const QString title = QStringLiteral("Cannot install");
    const QString message = QStringLiteral("Not on this machine.");
    const QString button = QStringLiteral("Quit");
    // Has no root element of its own: nstDocument() adds one, and the row with the XML error puts
    // a broken root in front instead.
    const QByteArray texts = "<Title>Cannot install</Title><Message>Not on this machine.</Message>"
                             "<ButtonText>Quit</ButtonText>";
    // A missing element, an empty one and one holding just a blank all give an empty text. The
    // direction is stricter than the target names in TargetCheckTest: only the exact text
    // RightToLeft turns the widgets round, and another case, added blanks or no element at all
    // leave them left to right.
    const std::vector<Case> cases = {
        {"all keys", nstDocument(texts), title, message, button, false},
        {"title missing",
         nstDocument("<Message>Not on this machine.</Message><ButtonText>Quit</ButtonText>"),
         QString(), message, button, false},
        {"empty texts", nstDocument("<Title/><Message></Message><ButtonText> </ButtonText>"),
         QString(), QString(), QString(), false},
        {"no nst.xml", std::nullopt, QString(), QString(), QString(), false},
        {"texts after a well-formedness error", QByteArray("<nst><broken></nst>" + texts),
         QString(), QString(), QString(), false},
        {"RightToLeft", nstDocument(texts + "<TextDirection>RightToLeft</TextDirection>"), title,
         message, button, true},
        {"righttoleft in other case",
         nstDocument(texts + "<TextDirection>righttoleft</TextDirection>"), title, message, button,
         false},
        {"RightToLeft with blanks",
         nstDocument(texts + "<TextDirection> RightToLeft </TextDirection>"), title, message,
         button, false},
        {"LeftToRight", nstDocument(texts + "<TextDirection>LeftToRight</TextDirection>"), title,
         message, button, false},
        {"Hebrew", hebrewWarning(), QString::fromUtf8(u8"ההתקנה אינה יכולה להמשיך"),
         QString::fromUtf8(u8"גרסה זו של תוכנית ההתקנה אינה תומכת במחשבים עם מעבד Intel. לחצו על "
                           u8"אישור כדי לצאת מההתקנה."),
         QString::fromUtf8(u8"אישור"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the dialog, so the file is in place when the constructor runs and goes
        // away only after the dialog is destroyed.
        std::optional<NstFile> nst;
        if (c.nst) {
            nst.emplace(*c.nst);
            ASSERT_TRUE(nst->ok);
        }
        WarningDlg dlg;
        // Even an empty value replaces the form's built-in text.
        EXPECT_EQ(dlg.titleLabel->text(), c.title);
        EXPECT_EQ(dlg.msgLabel->text(), c.message);
        EXPECT_EQ(dlg.okBtn->text(), c.button);
        // The window title does not come from the file: it stays the same while the title label
        // changes.
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Dialog"));
        const Qt::LayoutDirection expected = c.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
        EXPECT_EQ(dlg.titleLabel->layoutDirection(), expected);
        EXPECT_EQ(dlg.msgLabel->layoutDirection(), expected);
        EXPECT_EQ(dlg.okBtn->layoutDirection(), expected);
        // The direction is expected on the three widgets one by one. Set on the dialog instead, it
        // would pass down to the children and this check would fail.
        EXPECT_EQ(dlg.layoutDirection(), Qt::LeftToRight);
    }
}

// A file that exists but cannot be opened has to give the same empty texts as no file at all,
// rather than the form's own.
TEST(WarningDlgTest, UnreadableNstXmlLeavesTextsEmpty)
{
    NstFile nst = NstFile::folder();
    ASSERT_TRUE(nst.ok);
    WarningDlg dlg;
    EXPECT_TRUE(dlg.titleLabel->text().isEmpty());
    EXPECT_TRUE(dlg.msgLabel->text().isEmpty());
    EXPECT_TRUE(dlg.okBtn->text().isEmpty());
}

TEST(WarningDlgTest, IsAFramelessWindowOfTheBackgroundsSize)
{
    NstFile nst(englishWarning());
    ASSERT_TRUE(nst.ok);
    WarningDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_TRUE(dlg.isWindow());
    // Compares the complete flags, window type included, so a Qt::Dialog type or an extra hint
    // fails as well.
    EXPECT_EQ(dlg.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    // The same size as msgboxbg.png, which ImagesAreUncompressedResourcesOfTheirSizeAndFormat
    // checks. Change the two together, or the background no longer fits the window.
    EXPECT_EQ(dlg.size(), QSize(406, 236));
    EXPECT_EQ(dlg.objectName(), QStringLiteral("WarningDlg"));
    EXPECT_EQ(dlg.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
}

// Runs without an nst.xml, as the style sheets do not depend on it. The strings are compared
// character by character, so line breaks and indentation count too.
TEST(WarningDlgTest, StyleSheetsKeepTheirLayout)
{
    WarningDlg dlg;
    EXPECT_EQ(dlg.styleSheet(),
              QStringLiteral("QWidget#WarningDlg\n"
                             "{\n"
                             "    background-image: url(\":/images/msgboxbg.png\");\n"
                             "}\n"
                             "QPushButton\n"
                             "{\n"
                             "    background-image: url(\":/images/norbtnbg.png\");\n"
                             "    border: none;\n"
                             "    width: 104;\n"
                             "    height: 30;\n"
                             "    font-family: Arial;\n"
                             "    font-size: 14px;\n"
                             "    font-weight: bold;\n"
                             "    color: white;\n"
                             "}\n"
                             "QPushButton:hover\n"
                             "{\n"
                             "    background-image: url(\":/images/hlbtnbg.png\");\n"
                             "}\n"
                             "QPushButton:pressed\n"
                             "{\n"
                             "    background-image: url(\":/images/prbtnbg.png\");\n"
                             "}"));
    // Repeats the size and font of the dialog's QPushButton rule but names no background image.
    // The pictures for the normal, hovered and pressed states therefore come from the dialog's
    // sheet alone.
    EXPECT_EQ(dlg.okBtn->styleSheet(), QStringLiteral("border: none;\n"
                                                      "width: 104;\n"
                                                      "height: 30;\n"
                                                      "font-family: Arial;\n"
                                                      "font-size: 14px;\n"
                                                      "font-weight: bold;\n"
                                                      "color: white;"));
    EXPECT_EQ(dlg.titleLabel->styleSheet(), QStringLiteral("color: white"));
    EXPECT_EQ(dlg.msgLabel->styleSheet(), QStringLiteral("color: white;"));
}

TEST(WarningDlgTest, WidgetsTakeTheirFontsAndColours)
{
    NstFile nst(englishWarning());
    ASSERT_TRUE(nst.ok);
    WarningDlg dlg;
    dlg.show();
    // Style sheet fonts and colours reach a widget when it is polished, which has happened by the
    // time the window is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    struct Case
    {
        const char *name;
        QWidget *widget;
        // Labels draw their text with WindowText and push buttons with ButtonText, so the role
        // differs from row to row.
        QPalette::ColorRole textRole;
        // A QFont is sized in points or in pixels and reports -1 for the unit not in use. The
        // table uses -1 the same way, and the loop skips that check: the title is checked for 18
        // points, the button for 14 pixels.
        int pointSize;
        int pixelSize;
    };
    const std::vector<Case> cases = {
        {"title", dlg.titleLabel, QPalette::WindowText, 18, -1},
        {"message", dlg.msgLabel, QPalette::WindowText, 12, -1},
        {"button", dlg.okBtn, QPalette::ButtonText, -1, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QFont font = c.widget->font();
        EXPECT_EQ(font.family(), QStringLiteral("Arial"));
        EXPECT_TRUE(font.bold());
        if (c.pointSize > 0) {
            EXPECT_EQ(font.pointSize(), c.pointSize);
        }
        if (c.pixelSize > 0) {
            EXPECT_EQ(font.pixelSize(), c.pixelSize);
        }
        EXPECT_EQ(c.widget->palette().color(c.textRole), QColor(Qt::white));
    }
    EXPECT_EQ(dlg.titleLabel->alignment(), Qt::AlignCenter);
    EXPECT_EQ(dlg.okBtn->size(), QSize(104, 30));
    // The button sits centred near the bottom, below the message.
    const QRect button = dlg.okBtn->geometry();
    // Allows one pixel for integer rounding. A button 104 wide, centred in 406, covers x from 151
    // to 254; QRect::center() gives 202, while 406 / 2 is 203.
    EXPECT_LE(qAbs(button.center().x() - dlg.width() / 2), 1);
    EXPECT_GT(button.top(), dlg.msgLabel->geometry().bottom());
    // In a dialog 236 high, the button's last row has to lie below y = 196.
    EXPECT_GT(button.bottom(), dlg.height() - 40);
}

TEST(WarningDlgTest, LongMessageWrapsWithinTheDialog)
{
    // One sentence has 63 characters, so the message comes to 189, too long for one line of this
    // dialog.
    const QByteArray sentence = "Please close every other program before you start setup again. ";
    NstFile nst(nstDocument("<Title>T</Title><Message>" + sentence + sentence + sentence +
                            "</Message><ButtonText>OK</ButtonText>"));
    ASSERT_TRUE(nst.ok);
    WarningDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The window must keep its width: the long text has to wrap instead of stretching the layout.
    EXPECT_EQ(dlg.width(), 406);
    const QRect label = dlg.msgLabel->geometry();
    EXPECT_GE(label.left(), 0);
    EXPECT_LE(label.right(), dlg.width());
    // The label must have room for at least three lines, otherwise the wrapped text would be cut
    // off.
    EXPECT_GE(label.height(), 3 * dlg.msgLabel->fontMetrics().lineSpacing());
}

// Sends a mouse event as the toolkit would deliver it to `target`, which passes what it does
// not use on to its parent.
void sendMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    // A mouse event carries both the button that caused it and the buttons held at that moment. A
    // move is caused by none, so a drag shows only in the held buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    // sendEvent() returns after the event has been handled, so a test can check the window's
    // position straight away.
    QApplication::sendEvent(target, &event);
}

// Starts from a screen position, unlike sendMouse(). The window moves during a drag, so a fixed
// local point would mean a different place on the screen after each step; here the local point is
// worked out afresh from where the window is now.
void sendMove(QWidget *target, QPoint global, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(target->mapFromGlobal(global)), QPointF(global),
                      Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(WarningDlgTest, DragMovesTheWindowWithThePointer)
{
    NstFile nst(englishWarning());
    ASSERT_TRUE(nst.ok);
    WarningDlg dlg;
    dlg.move(100, 100);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The expected positions below need a window that really went where it was put. With no frame
    // around it, pos() is also the top left corner of its contents, so offsets inside the dialog
    // can be subtracted directly.
    ASSERT_EQ(dlg.pos(), QPoint(100, 100));

    struct Case
    {
        const char *name;
        QWidget *grabbed;
    };
    const std::vector<Case> cases = {
        {"background", &dlg}, {"title label", dlg.titleLabel}, {"message label", dlg.msgLabel}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the window back, since the row before left it where it was dropped.
        dlg.move(100, 100);
        const QPoint grip(7, 5);
        // Turns the grabbed point into dialog coordinates, because a label has its own origin. For
        // the background it stays (7, 5); for a label the label's position is added.
        const QPoint gripInDialog = c.grabbed->mapTo(&dlg, grip);

        // Moving with no button down is just pointing.
        sendMove(&dlg, QPoint(400, 400), Qt::NoButton);
        EXPECT_EQ(dlg.pos(), QPoint(100, 100));

        // The press goes to the grabbed widget, so for a label it has to travel up to the dialog
        // before a drag can begin. The moves are then sent to the dialog itself.
        sendMouse(c.grabbed, QEvent::MouseButtonPress, grip, Qt::LeftButton);
        sendMove(&dlg, QPoint(250, 180), Qt::LeftButton);
        // The grabbed point stays under the pointer. On the background, a pointer at (250, 180)
        // puts the window at (250 - 7, 180 - 5) = (243, 175).
        EXPECT_EQ(dlg.pos(), QPoint(250, 180) - gripInDialog);
        sendMove(&dlg, QPoint(300, 320), Qt::LeftButton);
        // A second move shows that the offset is still the one from the press: (300, 320) gives
        // (293, 315) on the background, with no error added up from the first step.
        EXPECT_EQ(dlg.pos(), QPoint(300, 320) - gripInDialog);

        // A release reports the buttons still held afterwards, hence NoButton although the left
        // one caused the event.
        sendMouse(&dlg, QEvent::MouseButtonRelease, dlg.mapFromGlobal(QPoint(300, 320)),
                  Qt::NoButton);
        const QPoint dropped = dlg.pos();
        sendMove(&dlg, QPoint(500, 500), Qt::NoButton);
        EXPECT_EQ(dlg.pos(), dropped);
    }
}

TEST(WarningDlgTest, ButtonEndsTheEventLoopWithZero)
{
    NstFile nst(englishWarning());
    ASSERT_TRUE(nst.ok);
    WarningDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The click waits in a zero timer because it has to happen inside exec(). Asking the
    // application to quit before its loop runs would have no effect, and the loop would then go
    // on.
    QTimer::singleShot(0, &dlg, [&dlg] { QTest::mouseClick(dlg.okBtn, Qt::LeftButton); });
    // A button that quits nothing must fail the test, not hang it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // After ten seconds the watchdog ends the loop with 99, which the comparison with 0 reports as
    // a failure. As a local object it is gone after the test and cannot end a later loop.
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
}

QRgb pixel(const QImage &image, int x, int y)
{
    // QImage::pixel() returns an ARGB value whatever format the image is stored in, so the callers
    // can use qRed() and its relatives directly.
    return image.pixel(x, y);
}

int lightness(QRgb rgb)
{
    // HSL lightness, from 0 for black to 255 for white; the alpha of the pixel plays no part.
    return QColor(rgb).lightness();
}

TEST(WarningDlgTest, ImagesAreUncompressedResourcesOfTheirSizeAndFormat)
{
    struct Case
    {
        const char *path;
        QSize size;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {":/images/msgboxbg.png", QSize(406, 236), false},
        {":/images/norbtnbg.png", QSize(104, 30), true},
        {":/images/hlbtnbg.png", QSize(104, 30), true},
        {":/images/prbtnbg.png", QSize(104, 30), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QResource resource(QString::fromLatin1(c.path));
        ASSERT_TRUE(resource.isValid());
        // Without compression, data() points at the bytes of the PNG file itself, which the
        // signature check below relies on.
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression);
        // Compares the first eight bytes with the signature that begins a PNG file. The null check
        // must come first, because fromRawData() only wraps the pointer and the comparison then
        // reads through it.
        EXPECT_TRUE(resource.data() &&
                    QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), 8) ==
                        QByteArray("\x89PNG\r\n\x1a\n", 8));
        const QImage image(QString::fromLatin1(c.path));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
    }
}

TEST(WarningDlgTest, ImagesLookAsTheDialogNeedsThem)
{
    const QImage background(QStringLiteral(":/images/msgboxbg.png"));
    ASSERT_FALSE(background.isNull());
    // A near-white border around a blue gradient, light at the top, dark at the bottom.
    for (const QPoint border : {QPoint(1, 1), QPoint(404, 118), QPoint(200, 234)})
        EXPECT_GE(qGray(pixel(background, border.x(), border.y())), 230);
    // Both samples lie in the middle column, 203 = 406 / 2, a few rows inside the border, so they
    // catch the two ends of the gradient.
    const QRgb top = pixel(background, 203, 5);
    const QRgb bottom = pixel(background, 203, 230);
    EXPECT_GT(qBlue(top), qRed(top));
    EXPECT_GT(qBlue(bottom), qRed(bottom));
    // The margin of 60 on a scale of 255 demands a clear gradient, not just a rounding difference.
    EXPECT_GT(lightness(top), lightness(bottom) + 60);

    struct Case
    {
        const char *path;
        bool lightTop; // the lighter shade at the top
        bool pressed;  // smaller, lower, over a shadow
    };
    // The hovered picture turns the normal gradient upside down. The pressed one keeps that turned
    // gradient and also leaves its top row empty.
    const std::vector<Case> cases = {{":/images/norbtnbg.png", true, false},
                                     {":/images/hlbtnbg.png", false, false},
                                     {":/images/prbtnbg.png", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Brings the pictures to one format with plain, not premultiplied, colours, so that the
        // alpha and colour checks read alike for each.
        const QImage button =
            QImage(QString::fromLatin1(c.path)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(button.isNull());
        // A capsule: transparent corners, opaque orange body.
        for (const QPoint corner : {QPoint(0, 0), QPoint(103, 0), QPoint(0, 29), QPoint(103, 29)})
            EXPECT_EQ(qAlpha(pixel(button, corner.x(), corner.y())), 0);
        // Column 52 is the middle of 104, far from the round ends. Rows 5 and 23 lie inside the
        // body even for the pressed capsule, which sits lower.
        const QRgb upper = pixel(button, 52, 5);
        const QRgb lower = pixel(button, 52, 23);
        for (const QRgb body : {upper, lower}) {
            EXPECT_EQ(qAlpha(body), 255);
            EXPECT_GT(qRed(body), qGreen(body));
            EXPECT_GT(qGreen(body), qBlue(body));
        }
        // Yellow-orange has more green than deep orange.
        if (c.lightTop) {
            // The margin of 40 makes the direction of the gradient plain: with a green of 120
            // below, the upper sample needs more than 160.
            EXPECT_GT(qGreen(upper), qGreen(lower) + 40);
        } else {
            EXPECT_LT(qGreen(upper) + 40, qGreen(lower));
        }
        // The outline is dark brown; the pressed capsule leaves the top row free.
        const QRgb edge = pixel(button, 52, 0);
        if (c.pressed) {
            EXPECT_EQ(qAlpha(edge), 0);
        } else {
            EXPECT_EQ(qAlpha(edge), 255);
            EXPECT_LT(qGray(edge), 80);
        }
    }
}

TEST(WarningDlgTest, ButtonShowsItsImageForEachState)
{
    NstFile nst(englishWarning());
    ASSERT_TRUE(nst.ok);
    WarningDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    struct Case
    {
        const char *name;
        const char *image;
        bool hovered;
        bool down;
    };
    // The pressed row keeps the pointer on the button, so both the hover and the pressed rule
    // apply. In the dialog's sheet the pressed rule stands last and wins; swapping the two would
    // show the hover picture here.
    const std::vector<Case> cases = {{"normal", ":/images/norbtnbg.png", false, false},
                                     {"hovered", ":/images/hlbtnbg.png", true, false},
                                     {"pressed", ":/images/prbtnbg.png", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer really enters the button: the toolkit tracks hovering itself.
        if (c.hovered)
            QTest::mouseMove(dlg.okBtn, QPoint(30, 10));
        else
            QTest::mouseMove(&dlg, QPoint(5, 5));
        // Lets the pointer's move and the enter or leave it causes arrive before the button is
        // looked at.
        QCoreApplication::processEvents();
        ASSERT_EQ(dlg.okBtn->underMouse(), c.hovered);
        // Gives the button its pressed look without a click, so nothing asks the application to
        // quit.
        dlg.okBtn->setDown(c.down);
        const QImage shown = dlg.okBtn->grab().toImage();
        const QImage expected = QImage(QString::fromLatin1(c.image));
        // Away from the text, the button's pixels are the image's.
        for (const QPoint at : {QPoint(10, 5), QPoint(52, 4), QPoint(90, 22)}) {
            const QColor got = shown.pixelColor(at);
            const QColor want = expected.pixelColor(at);
            // Adds up the differences of the three channels and allows 12 for drawing: off by 4 in
            // each still passes, by 5 in each makes 15 and fails.
            EXPECT_LE(qAbs(got.red() - want.red()) + qAbs(got.green() - want.green()) +
                          qAbs(got.blue() - want.blue()),
                      12)
                << "at " << at.x() << "," << at.y() << ": " << got.name().toStdString()
                << " where the image has " << want.name().toStdString();
        }
    }
}

} // namespace
