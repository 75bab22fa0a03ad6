/*
 * Shows message boxes and file dialogs through one replaceable service: Get returns the installed
 * instance, a file-level default until Install swaps it, and Install restores the default on null.
 * Every box is parented to Owner and widened by FitTitle before exec. The "Of" file methods set
 * m_startFolder from the kind's last folder for exactly one dialog call, then clear it and record
 * the chosen path.
 */
#include "ui/message_service.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "ui/user_settings.h"

namespace {
CMessageService g_default;
// Never null, since Install maps a null service back to g_default.
CMessageService* g_current = &g_default;

// The window a box belongs to: the nearest shown window of parent (a dialog not shown yet
// would place the box in the screen's corner), else the active window.
QWidget* Owner(QWidget* parent) {
    // Walks up from parent and takes the window of the first visible widget; with none, the active
    // window, which may itself be null.
    for (QWidget* w = parent; w; w = w->parentWidget())
        if (w->isVisible()) return w->window();
    return QApplication::activeWindow();
}

// A message box is as wide as its text needs; keep it wide enough for its title as well.
void FitTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    // For a title 200 pixels wide this asks for a 320-pixel minimum width.
    int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 120;  // + title buttons
    // A zero-height spacer in a new bottom row spanning every column, so it only widens the box.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
}  // namespace

void CMessageService::Inform(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    Owner(parent));
    FitTitle(box);
    box.exec();
}

bool CMessageService::Ask(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, Owner(parent));
    // No is the default, so Enter alone never confirms the warning.
    box.setDefaultButton(QMessageBox::No);
    FitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

CMessageService::Answer CMessageService::AskYesNoCancel(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Owner(parent));
    box.setDefaultButton(QMessageBox::Yes);
    FitTitle(box);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;  // Cancel, Escape or the title bar's close button
    }
}

int CMessageService::Run(QDialog& dialog) { return dialog.exec(); }

QString CMessageService::AskOpenFile(QWidget* parent, const QString& filter) {
    // Outside the "Of" methods m_startFolder is empty, leaving the starting folder to the dialog.
    return QFileDialog::getOpenFileName(parent, QString(), m_startFolder, filter);
}

QString CMessageService::AskSaveFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), m_startFolder, filter);
}

QString CMessageService::AskOpenFileOf(QWidget* parent, const QString& filter,
                                       const QString& kind) {
    // Set before the call because AskOpenFile reads it, and cleared right after so plain
    // AskOpenFile calls do not inherit it; RememberFolder receives the path even when the user
    // cancelled.
    m_startFolder = LastFolder(kind);
    const QString path = AskOpenFile(parent, filter);
    m_startFolder.clear();
    RememberFolder(kind, path);
    return path;
}

QString CMessageService::AskSaveFileOf(QWidget* parent, const QString& filter,
                                       const QString& kind) {
    m_startFolder = LastFolder(kind);
    const QString path = AskSaveFile(parent, filter);
    m_startFolder.clear();
    RememberFolder(kind, path);
    return path;
}

// Returns the service installed last, or the default one.
CMessageService& CMessageService::Get() { return *g_current; }

void CMessageService::Install(CMessageService* service) {
    g_current = service ? service : &g_default;
}
