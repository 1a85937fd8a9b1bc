// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The frameless dialog shown instead of an installation on a machine that nst.xml refuses.
#pragma once

#include "ui_WarningDlg.h"

#include <QDialog>
#include <QPoint>

class QMouseEvent;
class QWidget;

/**
 * Takes its title, message, button text and text direction from nst.xml in the
 * application's folder; a missing key leaves its text empty, so the form's
 * built-in texts never show. The button quits the application. Having no
 * frame, the window is dragged by any point of its background or labels.
 *
 * The installer itself links no GUI library: it reads nst.xml and hands the
 * texts to the dialog's own program (kiplo-warning), which shows them.
 */
class WarningDlg : public QDialog, public Ui::WarningDlg
{
    Q_OBJECT

public:
    /// What the dialog shows, as nst.xml gives it.
    struct Texts
    {
        QString title;
        QString message;
        QString button;
        /// The value of TextDirection: "RightToLeft" turns the texts round.
        QString direction;

        /// The texts of the nst.xml at `path`; empty where a key is missing.
        static Texts fromNst(const QString &path);
    };

    explicit WarningDlg(QWidget *parent = nullptr);
    explicit WarningDlg(const Texts &texts, QWidget *parent = nullptr);
    ~WarningDlg() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    bool mousePressed;
    QPoint pressPos;
};
