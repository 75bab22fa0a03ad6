// Tests wait for the firmware dialog's worker on the dialog's own signal.
#pragma once

#include <QSignalSpy>

#include "maintenance/firmware_ctrl.h"

// True once the dialog's operation has ended (at once when none runs); false after ms.
inline bool WaitIdle(CFirmwareCtrl& dialog, int ms) {
    if (dialog.Running() == CFirmwareCtrl::Operation::None) return true;
    // The end is reported on this thread, from the event loop: it cannot pass unseen here.
    QSignalSpy finished(&dialog, &CFirmwareCtrl::OperationFinished);
    return finished.wait(ms) && dialog.Running() == CFirmwareCtrl::Operation::None;
}
