// The component tree: the component manager at the root, the device's component types under
// it and each type's instances under the type, as the device model last read them. It is
// rebuilt from the model's tree whenever that changes (and loses an instance the model saw
// deleted), shows "未连接" once the link is closed, hands the frame the instance list, asks the
// frame to select what the user selects, and lets the user drag a type onto another window, which
// then receives a CComponentDropEvent. User-interface thread only.
#pragma once

#include <QByteArray>
#include <QDockWidget>
#include <QIcon>
#include <QPointer>
#include <QTreeWidget>

#include "device/device.h"
#include "kvsh_user.h"
#include "ui/frame_notifier.h"

class CDeviceModel;

class QLabel;

class CComponentTree : public QTreeWidget {
    Q_OBJECT
  public:
    // Item data: the kind value (0 root, 1 type, the record's kind for an instance; 255 makes an
    // item inert to selection) and the image index.
    static constexpr int kKindRole = Qt::UserRole;
    static constexpr int kImageRole = Qt::UserRole + 1;
    static constexpr int kInertKind = 255;
    static constexpr int kMaxNameBytes = 63;  // GBK bytes of a name that SelectByName accepts

    explicit CComponentTree(CDeviceModel& model, QWidget* parent = nullptr);

    // Empties the tree and reads the device's component tree through the model, which
    // rebuilds it. False when no reply came (the tree then stays empty and the instance list
    // keeps its previous content) or the reply was malformed. Leaves nothing selected.
    bool RefreshFromDevice();
    // The outcome of the last RefreshFromDevice's request (NoAnswer: the device is silent).
    const DeviceStatus& LastRead() const { return m_lastRead; }
    // The same from a reply already at hand (null: no reply), handed to the model.
    bool Rebuild(const T_MSG_HEAD* reply);

    // Selects the item named name, or "type:instance"-style "first:second" below first. An
    // unknown, empty or over-long name clears the selection. Asks the frame for nothing.
    bool SelectByName(const QString& name);

    // Empties the tree, leaving one inert, greyed "未连接" item (the link was closed).
    void ShowDisconnected();

    // Every instance name of the last rebuild, each followed by ";".
    const QString& InstanceList() const { return m_instanceList; }
    // The text of the item the user selected last.
    const QString& SelectedText() const { return m_selectedText; }

    // Where the user's selections go (the frame's notifier).
    void SetNotifier(CFrameNotifier* notifier) { m_notifier = notifier; }

    // The drag of a type, in its three steps; the mouse handlers call them, tests may too.
    bool BeginDrag(QTreeWidgetItem* item, const QPoint& globalPos);
    void DragMove(const QPoint& globalPos);
    // Ends the drag and posts the drop to the widget under globalPos; returns that widget.
    QWidget* EndDrag(const QPoint& globalPos);
    bool IsDragging() const { return m_dragging; }
    const QString& DraggedType() const { return m_draggedType; }
    const QPoint& DropPoint() const { return m_dropPoint; }

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    // Windows-style connecting lines, dotted, with a boxed +/- on items that have children.
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;

  private:
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    QTreeWidgetItem* FindInSubtree(QTreeWidgetItem* start, const QString& text) const;
    void ClearAll();
    void CancelDrag();
    // Builds the items from the model's tree, unless they show that reply already.
    void OnTreeChanged();
    void BuildFromModel();
    void OnComponentRemoved(const QString& name);

    CDeviceModel& m_model;
    DeviceStatus m_lastRead;
    QIcon m_images[5];        // drawn once per tree: a rebuild inserts hundreds of items
    QByteArray m_shownReply;  // the tree reply the items were built from (empty: none)
    QString m_instanceList;
    QString m_selectedText;
    QPointer<CFrameNotifier> m_notifier;
    bool m_programmatic = false;  // selection changes made by the program ask for nothing
    bool m_dragging = false;
    QString m_draggedType;
    QPoint m_dropPoint;
    QLabel* m_dragImage = nullptr;
    QTreeWidgetItem* m_pressItem = nullptr;
    QPoint m_pressPos;
};

// The docking pane "组件树" holding the tree.
class CKVSWorkBar : public QDockWidget {
    Q_OBJECT
  public:
    static constexpr int kPaneId = 133;
    explicit CKVSWorkBar(CDeviceModel& model, QWidget* parent = nullptr);
    CComponentTree* Tree() const { return m_tree; }

  private:
    CComponentTree* m_tree;
};
