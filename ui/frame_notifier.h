// CFrameNotifier: what the panes ask of the frame that composes them. Panes never call each
// other; they make a request here and the frame's coordinator carries it out on the tree, the
// grid, the view and the sampling strip in its fixed order.
//
// Every request reaches the observers later, from the event loop, never inside the call that
// made it, and requests arrive in the order they were made (a pane may ask in the middle of its
// own work without being re-entered). Names travel as copies; a null name stands for "none".
//
// Threads: user-interface thread only.
#pragma once

#include <QObject>
#include <QString>

class CFrameNotifier : public QObject {
    Q_OBJECT
  public:
    explicit CFrameNotifier(QObject* parent = nullptr);

    // The device's component list may have changed: rebuild the tree.
    void RequestTreeRefresh();
    // The user selected a component or a slot ("comp:slot") in a pane; null: nothing.
    void RequestSelect(const QString& name);
    // A write may have reshaped the component's box.
    void ReportComponentChanged(const QString& name);
    // The component's "用户注释" was written.
    void ReportCommentChanged(const QString& name);
    // The user asked to delete the component (the frame checks the running state first).
    void RequestDelete(const QString& name);

  signals:
    void TreeRefreshRequested();
    void SelectRequested(const QString& name);
    void ComponentChanged(const QString& name);
    void CommentChanged(const QString& name);
    void DeleteRequested(const QString& name);

  private:
    template <class F>
    void Queue(F emitter);
};
