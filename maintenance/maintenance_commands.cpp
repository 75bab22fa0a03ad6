/*
 * Opens the three maintenance dialogs modally through the shared message service, and hands the
 * frame one handler per command id through its attach callback. The settings and boot dialogs read
 * from the device before they are shown. The firmware dialog reads nothing at open and is given
 * the frame's log sink instead.
 */
#include "maintenance/maintenance_commands.h"

#include "maintenance/boot_dialogs.h"
#include "maintenance/dialog_gloable_set.h"
#include "ui/commands.h"
#include "ui/message_service.h"

void OpenGlobalSettings(CDevice& device, QWidget* parent) {
    CDialogGloableSet dlg(device, parent);
    // A failed read has shown its message; the dialog still opens, without values.
    dlg.Load();
    CMessageService::Get().Run(dlg);
}

void OpenBootDialog(CDevice& device, QWidget* parent) {
    BootCtrlDlg dlg(device, parent);
    dlg.Load();
    CMessageService::Get().Run(dlg);
}

void OpenFirmwareDialog(QWidget* parent, const CFirmwareCtrl::LogSink& fileLog) {
    CFirmwareCtrl dlg(parent);
    dlg.SetLogSink(fileLog);
    CMessageService::Get().Run(dlg);
}

void RegisterMaintenanceCommands(const AttachCommand& attach, CDevice& device, QWidget* parent,
                                 CFirmwareCtrl::LogSink fileLog) {
    // Each handler captures the device by reference and the parent as a raw pointer, so both must
    // outlive the registered commands. The log sink is copied into the firmware handler.
    attach(ID_GLOBAL_SET, [&device, parent] { OpenGlobalSettings(device, parent); });
    attach(ID_BOOT, [&device, parent] { OpenBootDialog(device, parent); });
    attach(ID_FIRMWARE, [parent, fileLog] { OpenFirmwareDialog(parent, fileLog); });
}
