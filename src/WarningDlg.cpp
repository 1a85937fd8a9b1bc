// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The frameless dialog shown instead of an installation on a machine that nst.xml refuses.
#include "WarningDlg.h"

#include "IniXmlReader.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

// The images are compiled into the installer's static library, whose resource object the
// linker would leave out unless something refers to its registration.
int qInitResources_Kiplo();

namespace {

[[maybe_unused]] const int imagesRegistered = qInitResources_Kiplo();

} // namespace

WarningDlg::Texts WarningDlg::Texts::fromNst(const QString &path)
{
    const IniXmlReader nst(path);
    return {nst.get_value(QStringLiteral("Title")), nst.get_value(QStringLiteral("Message")),
            nst.get_value(QStringLiteral("ButtonText")),
            nst.get_value(QStringLiteral("TextDirection"))};
}

WarningDlg::WarningDlg(QWidget *parent)
    : WarningDlg(
          Texts::fromNst(QCoreApplication::applicationDirPath() + QStringLiteral("/nst.xml")),
          parent)
{
}

WarningDlg::WarningDlg(const Texts &texts, QWidget *parent)
    : QDialog(parent), mousePressed(false), pressPos(0, 0)
{
    setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);

    // Even an empty value replaces the form's text: the built-in texts name another product.
    titleLabel->setText(texts.title);
    msgLabel->setText(texts.message);
    okBtn->setText(texts.button);

    const Qt::LayoutDirection direction =
        texts.direction == QLatin1String("RightToLeft") ? Qt::RightToLeft : Qt::LeftToRight;
    titleLabel->setLayoutDirection(direction);
    msgLabel->setLayoutDirection(direction);
    okBtn->setLayoutDirection(direction);

    connect(okBtn, &QPushButton::clicked, qApp, &QCoreApplication::quit);

    // A window can only be brought to the front once it is shown, and the caller shows it
    // after construction: do it as soon as the event loop runs.
    QTimer::singleShot(0, this, [this] {
        raise();
        activateWindow();
    });
}

WarningDlg::~WarningDlg() = default;

void WarningDlg::mousePressEvent(QMouseEvent *event)
{
    mousePressed = true;
    pressPos = event->position().toPoint();
}

void WarningDlg::mouseReleaseEvent(QMouseEvent *)
{
    mousePressed = false;
}

void WarningDlg::mouseMoveEvent(QMouseEvent *event)
{
    // Without a frame there is no title bar to drag: the grabbed point follows the pointer.
    if (mousePressed)
        move(event->globalPosition().toPoint() - pressPos);
}
