/*
 * Builds the shared button row as a child of the dialog, retitles and names the two standard
 * buttons, makes OK the default, and wires accepted either to onOk or to QDialog::accept and
 * rejected to QDialog::reject.
 */
#include "ui/dialog_buttons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

QDialogButtonBox* OkCancelButtons(QDialog* dialog, std::function<void()> onOk) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton* ok = box->button(QDialogButtonBox::Ok);
    QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
    ok->setText(QStringLiteral("确定"));
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    cancel->setText(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // With onOk given, nothing accepts the dialog automatically; onOk must call accept itself for
    // the dialog to close.
    if (onOk)
        QObject::connect(box, &QDialogButtonBox::accepted, dialog, std::move(onOk));
    else
        QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Returns the box's Ok button, or null for a box made without one.
QPushButton* OkButton(QDialogButtonBox* box) { return box->button(QDialogButtonBox::Ok); }
