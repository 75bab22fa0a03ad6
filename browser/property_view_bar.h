// CPropertyViewBar: the content of the "属性" pane. It lists the attributes of the component
// selected anywhere in the program, or one slot of it, and writes every value the user
// changes through the device model. Each selection reads the component again; afterwards the
// rows follow what the model learns of that component, whoever caused it (a write of another
// pane, the consequences of the grid's own write, a monitor event): new values are shown in
// place, a changed set of attributes rebuilds the rows, a new link source fills "链接到输出",
// and a component that is deleted or no longer on the device empties the pane, so that
// nothing can be written to it. Two things are never overwritten: a value the user is
// editing, and the value of a row the grid has just written (a refused write stays on screen
// in bold until the next selection). The pane keeps nothing of the device's data beyond the
// rows on screen. User-interface thread only; every device call blocks until its reply or
// time-out.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "browser/property_model.h"
#include "ui/frame_notifier.h"
#include "ui/pane_hooks.h"

class CDeviceModel;

class QTreeView;

// The execute button of a command row: a release of the left button over it carries the
// command out (every press, no confirmation), then the click completes as usual.
class CExecButton : public QPushButton {
    Q_OBJECT
  public:
    CExecButton(std::function<void()> execute, QWidget* parent);

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    std::function<void()> m_execute;
};

class CPropertyViewBar : public QWidget, public IPropertyGrid {
    Q_OBJECT
  public:
    static constexpr int kPaneId = 150;
    // The longest component name the pane holds, in GBK bytes; longer names are refused.
    static constexpr int kMaxNameBytes = 63;

    explicit CPropertyViewBar(CDeviceModel& model, QWidget* parent = nullptr);
    ~CPropertyViewBar() override;

    // IPropertyGrid
    void ShowComponent(const QString& name, bool force) override;
    void Empty() override;

    // Where the grid reports a written box-shaping attribute or comment (the frame's notifier).
    void SetNotifier(CFrameNotifier* notifier) { m_notifier = notifier; }
    // The widget whose window title shows the pane title (the dock).
    void SetTitleTarget(QWidget* target);

    const QString& CurrentComponent() const { return m_component; }
    // The slot shown in the slot view ("" in the component view).
    const QString& CurrentSlot() const { return m_slot; }
    const QString& PaneTitle() const { return m_title; }
    CPropertyModel* Model() const { return m_rows; }
    QTreeView* Grid() const { return m_grid; }
    // The execute button of row, or nullptr when it is not a command row.
    CExecButton* ExecButton(int row) const;

  private:
    void ShowSlot(const QString& name);
    void SetRows(PropRows rows);
    void SetTitle(const QString& title);
    void WriteRow(int row);
    void Execute(const QString& attribute);

    // What the model tells about the shown component.
    void OnAttributesChanged(const QString& component, const QStringList& attributes);
    void OnLinkChanged(const QString& receiveSlot);
    void OnSlotsChanged(const QString& component);
    void OnComponentGone(const QString& component);
    void OnTreeChanged();
    void OnEditorClosed(int row);
    // Shows the model's value of one row unless the user is editing it or the grid is
    // writing it.
    void ShowKnownValue(int row);
    // Rebuilds the component view's rows from the model, now or, while an editor is open or
    // the grid's own write is under way, once that has ended.
    void RebuildRows();
    void RebuildIfPending();

    CDeviceModel& m_model;
    CPropertyModel* m_rows;
    CPropertyDelegate* m_delegate;
    QTreeView* m_grid;
    QString m_component;
    QString m_slot;
    QString m_title;
    int m_writingRow = -1;
    bool m_rebuildPending = false;
    QPointer<CFrameNotifier> m_notifier;
    QPointer<QWidget> m_titleTarget;
};
