// The "确定" / "取消" row of the program's dialogs, made in one place so that every dialog
// has the same texts, object names ("okButton", "cancelButton") and default button.
#pragma once

#include <QDialogButtonBox>
#include <functional>

class QDialog;
class QPushButton;

// A button box for dialog: "确定" (the default button) accepts the dialog, or runs onOk
// instead when one is given (a dialog that checks its input first); "取消" rejects it.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, std::function<void()> onOk = {});
// The box's "确定" button.
QPushButton* OkButton(QDialogButtonBox* box);
