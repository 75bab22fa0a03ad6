// CAuthoringHooks: what the diagram view opens (the expression panel, the script editor and
// F1's help topic) and the frame's help command, installed by the frame.
#pragma once

#include <QString>

#include "ui/pane_hooks.h"

class CDeviceModel;
class CFrameNotifier;
class IHelpViewer;

class CAuthoringHooks : public IDiagramEditors {
  public:
    // notifier hears the components the dialogs changed (nobody when null); viewer shows help
    // topics (the program's help window when null).
    CAuthoringHooks(CDeviceModel& model, CFrameNotifier* notifier, IHelpViewer* viewer = nullptr);

    void OpenExpressionPanel(QWidget* parent, const QString& component) override;
    void OpenScriptEditor(QWidget* parent, const QString& component) override;
    void OpenHelpTopic(const QString& key) override;
    // "KVS帮助文档": the manual's main page.
    void OpenHelpHome();

  private:
    CDeviceModel& m_model;
    CFrameNotifier* m_notifier;
    IHelpViewer* m_viewer;
};
