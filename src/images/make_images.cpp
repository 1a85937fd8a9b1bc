// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Draws the warning dialog's background and its three button images into the given folder.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <cstdio>

namespace {

constexpr int kBackgroundWidth = 406;
constexpr int kBackgroundHeight = 236;
constexpr int kButtonWidth = 104;
constexpr int kButtonHeight = 30;

const QColor kLightBlue(0x86, 0xc5, 0xf2);
const QColor kDarkBlue(0x0a, 0x2f, 0x7a);
const QColor kFrame(0xf4, 0xf8, 0xfc);
const QColor kLightOrange(0xff, 0xd7, 0x7e);
const QColor kDeepOrange(0xe0, 0x5a, 0x06);
const QColor kPressedOrange(0xf0, 0x85, 0x16);
const QColor kPressedYellow(0xff, 0xe2, 0x5c);
const QColor kOutline(0x5a, 0x2a, 0x08);

QImage background()
{
    // No alpha: the window behind a frameless dialog must never show through.
    QImage image(kBackgroundWidth, kBackgroundHeight, QImage::Format_RGB32);
    // The gradient below leaves a margin of 3 pixels on each side (400 x 230 inside 406 x 236),
    // and this colour stays visible there as the frame.
    image.fill(kFrame);
    QPainter painter(&image);
    const QRectF inner(3, 3, kBackgroundWidth - 6, kBackgroundHeight - 6);
    QLinearGradient gradient(inner.topLeft(), inner.bottomLeft());
    gradient.setColorAt(0, kLightBlue);
    gradient.setColorAt(1, kDarkBlue);
    painter.fillRect(inner, gradient);
    return image;
}

// A radius of half the height turns both ends into half circles: 14.5 for the normal body, 29
// high, and 12.5 for the pressed one, 25 high.
QPainterPath capsule(const QRectF &rect)
{
    QPainterPath path;
    const qreal radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QImage button(const QColor &top, const QColor &bottom, bool pressed)
{
    QImage image(kButtonWidth, kButtonHeight, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is cleared before painting; the corners
    // outside the capsule stay transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Half a pixel in, so that the one-pixel outline lands on whole pixels.
    QRectF body(0.5, 0.5, kButtonWidth - 1, kButtonHeight - 1);
    if (pressed) {
        // A pushed-in button sits lower and smaller, over its own soft shadow.
        body = QRectF(2.5, 1.5, kButtonWidth - 5, kButtonHeight - 5);
        painter.setPen(Qt::NoPen);
        // Three faint layers overlap, so the shadow is darkest close to the body. The widest, at
        // spread 3, starts at x 0.5 and y 4.5 and measures 103 x 25, ending at 29.5, just inside
        // the 30-pixel image.
        for (int spread = 3; spread >= 1; --spread) {
            const QRectF shade = body.adjusted(-spread + 1, spread, spread - 1, spread);
            painter.setBrush(QColor(0, 0, 0, 30));
            painter.drawPath(capsule(shade));
        }
    }

    // Built from the final body, so that the colours span the smaller pressed shape from edge to
    // edge as well.
    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.setBrush(gradient);
    // The outline's pen has to be set here, since the shadow switched it off.
    painter.setPen(QPen(kOutline, 1));
    painter.drawPath(capsule(body));
    return image;
}

// The folder must already exist, as saving does not create it.
bool save(const QImage &image, const QDir &dir, const char *name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Wrong usage returns 2, which a caller can tell from the 1 of a failed write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images FOLDER\n"
                             "example: make_images src/images\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    bool ok = save(background(), dir, "msgboxbg.png");
    // The call stands left of && so that it runs even after an earlier failure: every image is
    // tried, and one failure still decides the exit code.
    ok = save(button(kLightOrange, kDeepOrange, false), dir, "norbtnbg.png") && ok;
    ok = save(button(kDeepOrange, kLightOrange, false), dir, "hlbtnbg.png") && ok;
    ok = save(button(kPressedOrange, kPressedYellow, true), dir, "prbtnbg.png") && ok;
    return ok ? 0 : 1;
}
