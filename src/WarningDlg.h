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
 */
class WarningDlg : public QDialog, public Ui::WarningDlg
{
    Q_OBJECT

public:
    explicit WarningDlg(QWidget *parent = nullptr);
    ~WarningDlg() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    bool mousePressed;
    QPoint pressPos;
};
