/*
 * Makes the default sample point chooser. It runs the attribute selection dialog, limited to the
 * strip's mask and maximum count, through the message service. A cancel yields nullopt; an accept
 * yields the dialog's result text.
 */
#include "analyzer/sample_point_chooser.h"

#include "browser/dialog_sel_attr.h"
#include "ui/message_service.h"

CDialogWaveform::SamplePointChooser DefaultSamplePointChooser() {
    return
        [](QWidget* parent, CDeviceModel& model, const QString& current) -> std::optional<QString> {
            CDialogSelAttr dlg(model, current, CDialogWaveform::kSamplePointMask,
                               CDialogWaveform::kMaxSamplePoints, false, parent);
            dlg.Load();  // without a component tree the user can still remove entries
            if (CMessageService::Get().Run(dlg) != QDialog::Accepted) return std::nullopt;
            return dlg.Result();
        };
}
