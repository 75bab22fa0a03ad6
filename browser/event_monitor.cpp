/*
 * Reads the manager's monitor table and edits it in the attribute picker, with every value type,
 * up to ten entries and a condition per entry. The edited text is written back only when the
 * dialog is accepted.
 */
#include "browser/event_monitor.h"

#include "browser/dialog_sel_attr.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"
#include "ui/message_service.h"

namespace {
const QString kManager = QStringLiteral(KVS_COMPONENT_MANAGER);
const QString kMonitorTable = QStringLiteral(KVS_ATTR_MONITOR_TABLE);
constexpr int kMaxWatches = 10;
}  // namespace

void RunEventMonitorSettings(CDeviceModel& model, QWidget* parent) {
    // Without a reply the dialog starts empty, and OK writes only what the user entered.
    DeviceResult<QString> table = model.ReadValue(kManager, kMonitorTable);
    CDialogSelAttr dlg(model, table.Ok() ? table.value : QString(), CDialogSelAttr::kAllTypes,
                       kMaxWatches, true, parent);
    // Load's outcome is not checked, so without a tree the dialog still opens showing the initial
    // entries.
    dlg.Load();
    if (CMessageService::Get().Run(dlg) != QDialog::Accepted) return;
    CDeviceOperationTag tag(model.Device(), QStringLiteral("事件监控设置"));
    model.WriteValue(kManager, kMonitorTable, dlg.Result(), true);
}
