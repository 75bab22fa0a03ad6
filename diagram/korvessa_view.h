// CKorvessaView: the scrolling diagram in the main frame's work area. It draws what the
// diagram model holds (diagram/model/diagram_model.h) over a grid and hands the user's input
// to the diagram controller, which turns it into calls on the model; the model writes every
// change to the device at once, through the device model.
//
// It makes its requests to the main frame through CFrameNotifier (queued, in the order made),
// receives the component tree's CComponentDropEvent, and is driven by the frame
// through IDiagramView. User-interface thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTransform>
#include <memory>

#include "diagram/model/diagram_controller.h"
#include "diagram/model/diagram_model.h"
#include "ui/frame_notifier.h"
#include "ui/pane_hooks.h"

class CDeviceModel;
class IDiagramDocument;
class IDiagramEditors;
class QMenu;

class CKorvessaView : public QAbstractScrollArea, public IDiagramView, private IDiagramHost {
    Q_OBJECT
  public:
    static constexpr int kDeleteCommand = 32818;
    static constexpr int kGridStep = 10;
    static constexpr TRect kExtent{0, 0, 1599, 1199};
    static constexpr TRgb kGridColor{224, 224, 224};
    static constexpr TRgb kLinkMarkColor{0, 255, 0};

    explicit CKorvessaView(CDeviceModel& device, QWidget* parent = nullptr);
    ~CKorvessaView() override;

    // Who hears the view's requests (the main frame's notifier); the editors and the document,
    // when present.
    void SetNotifier(CFrameNotifier* notifier) { m_notifier = notifier; }
    void SetEditors(IDiagramEditors* editors) { m_editors = editors; }
    void SetDocument(IDiagramDocument* document) { m_document = document; }

    // --- IDiagramView --------------------------------------------------------------------
    void ClearDiagram() override { m_model.Clear(); }
    void LoadDiagram(const QString& instances) override { m_model.Load(instances); }
    bool SelectItemByName(const QString& name) override { return m_model.SelectByName(name); }
    bool HasItem(const QString& name) override { return m_model.Items().Find(name) != nullptr; }
    bool DeleteItem(const QString& name) override { return m_model.Delete(name); }

    // --- the diagram, its input and its drawing --------------------------------------------
    CDiagramModel& Model() { return m_model; }
    const CDiagramModel& Model() const { return m_model; }
    const CDiagramItems::List& Items() const { return m_model.Items().All(); }
    const CDiagramController& Controller() const { return m_controller; }
    // The drop of a component type at a window position (what CComponentDropEvent does).
    void DropComponent(const QString& type, QPoint windowPos);
    // The context menu's "删除".
    void OnDeleteCommand() { m_controller.DeleteSelection(); }
    QMenu* ContextMenu() const { return m_menu; }

    // The one mapping from diagram coordinates to the viewport's: every position the view
    // draws or reads goes through it.
    QTransform DiagramToWindow() const;
    TPoint ToDiagram(QPoint window) const;
    QPoint ToWindow(TPoint diagram) const;
    QPoint ScrollPosition() const;
    // The pointer shape at a window position: false for the window's standard pointer.
    bool CursorShapeAt(QPoint window, TCursorShape* shape) const;
    // Paints the diagram area `area` (diagram coordinates) with the painter's origin at the
    // diagram's origin: grid, items, the marks of a link being made, rubber band. Changes
    // nothing.
    void PaintDiagram(QPainter& painter, const QRect& area) const;

  protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

  private:
    // IDiagramHost
    bool CapturePointer() override;
    void ReleasePointer() override {}
    void Repaint() override;
    void Inform(const QString& text) override;
    void SelectionPicked(const QString& name) override;
    void DeleteRequested(const QString& name) override;
    void ItemPressed() override;
    void OpenEditor(TDiagramEditor editor, const QString& component) override;
    void OpenHelp(const QString& key) override;

    void UpdateScrollBars();
    void UpdateCursor(QPoint window);

    CDiagramModel m_model;
    CDiagramController m_controller;
    QPointer<CFrameNotifier> m_notifier;
    IDiagramEditors* m_editors = nullptr;
    IDiagramDocument* m_document = nullptr;
    QMenu* m_menu = nullptr;
};
