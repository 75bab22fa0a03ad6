#include "authoring/authoring_hooks.h"

#include "authoring/dlg_expression_panel.h"
#include "authoring/dlg_script_editor.h"
#include "authoring/help_index.h"
#include "ui/message_service.h"

CAuthoringHooks::CAuthoringHooks(CDeviceModel& model, CFrameNotifier* notifier, IHelpViewer* viewer)
    : m_model(model), m_notifier(notifier), m_viewer(viewer) {}

void CAuthoringHooks::OpenExpressionPanel(QWidget* parent, const QString& component) {
    CDlgExpressionPanel dlg(m_model, component, m_notifier, parent);
    // Without an answer from the device the panel has nothing to configure; the output pane
    // has reported the silence.
    if (dlg.Load()) CMessageService::Get().Run(dlg);
}

void CAuthoringHooks::OpenScriptEditor(QWidget* parent, const QString& component) {
    CDlgScriptEditor dlg(m_model, component, m_notifier, parent);
    dlg.Load();  // without a script the editor opens empty, after its message
    CMessageService::Get().Run(dlg);
}

void CAuthoringHooks::OpenHelpTopic(const QString& key) {
    CHelpIndex index(m_viewer ? *m_viewer : HelpWindowViewer());
    index.OpenTopic(key);
}

void CAuthoringHooks::OpenHelpHome() { OpenHelpTopic(QStringLiteral("帮助主页面-0")); }
