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

class QHelpEvent;
#include <memory>

#include "diagram/model/diagram_controller.h"
#include "diagram/model/diagram_model.h"
#include "geometry/view_zoom.h"
#include "ui/frame_notifier.h"
#include "ui/pane_hooks.h"

class CDeviceModel;
class CLiveValues;
class IDiagramDocument;
class IDiagramEditors;
class CDiagramFindBar;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;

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
    // Selects the item or box part of that name, and scrolls the diagram to its box when none
    // of it is in view (a selection made in the tree or the grid).
    bool SelectItemByName(const QString& name) override;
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

    // The notice over the diagram's top left corner: "未连接" while no controller is
    // connected, the incomplete load's counts otherwise ("" when there is nothing to say).
    static QString NoticeText(bool connected, const CDiagramModel::TLoadReport& report);
    QFrame* Notice() const { return m_notice; }
    QLabel* NoticeLabel() const { return m_noticeText; }
    // "重新加载": shown with an incomplete load's notice, it loads the diagram again.
    QPushButton* ReloadButton() const { return m_reload; }

    // The one mapping from diagram coordinates to the viewport's, zoom and scroll: every
    // position the view draws or reads goes through it (geometry/view_zoom.h).
    QTransform DiagramToWindow() const;
    kvs::geometry::TZoomView ZoomView() const;
    TPoint ToDiagram(QPoint window) const;
    QPoint ToWindow(TPoint diagram) const;
    QPoint ScrollPosition() const;
    // The pointer shape at a window position: false for the window's standard pointer.
    bool CursorShapeAt(QPoint window, TCursorShape* shape) const;
    // Paints the diagram area `area` (diagram coordinates) with the painter's origin at the
    // diagram's origin: grid, items, the marks of a link being made, rubber band. Changes
    // nothing.
    void PaintDiagram(QPainter& painter, const QRect& area) const;

    // --- live values ---------------------------------------------------------------------
    // The values drawn at the slots (null: none). The view keeps its names to the slots of the
    // boxes in view and repaints only the marks and links whose values changed. Not owned.
    void SetLiveValues(CLiveValues* live);
    // The full names of the slots of the boxes now in view.
    QStringList VisibleSlotNames() const;
    // --- zoom: kept for the whole session, whatever is loaded or cleared ---------------------
    double Zoom() const { return m_zoom; }
    // Changes the zoom (clamped to 25 %..400 %) keeping the diagram under the window point
    // anchor where it is.
    void SetZoom(double zoom, QPoint anchor);
    // One step up or down the zoom ladder about the pointer, or the middle of the view when
    // the pointer is elsewhere (Ctrl+= and Ctrl+-).
    void ZoomIn();
    void ZoomOut();
    // Shows every item (Ctrl+0), or every selected item ("适应选择"), whole and centred.
    void FitAll();
    void FitSelection();
    // Scrolls, at the current zoom, the least that brings the diagram area into view.
    void EnsureVisible(const TRect& area);
    // The area the items' control points cover with room for labels round them, of all items
    // or of those named; false when there is none.
    bool ItemBounds(const QStringList* only, TRect* area) const;
    // The view's commands ("放大", "缩小", "适应全图", "适应选择") for the frame's menus; their
    // shortcuts act while the view or a child of it has the focus.
    QList<QAction*> ZoomActions() const { return m_zoomActions; }

    // --- find ------------------------------------------------------------------------------
    // Opens the find bar over the diagram (Ctrl+F while the diagram has the focus, or "视图"
    // -> "查找...").
    void OpenFind();
    // Finds the text among the boxes (diagram/model/diagram_find.h) and steps through the
    // matches: direction 0 starts again at the first (the text changed), 1 and -1 go to the
    // next and previous one, round the end. The match is selected (the tree and the grid
    // follow) and scrolled into view. Returns the number of matches.
    int FindStep(const QString& text, int direction);
    QAction* FindAction() const { return m_findAction; }
    CDiagramFindBar* FindBar() const { return m_findBar; }

    // --- export ("文件" -> "导出图表") ------------------------------------------------------
    // Writes the items (all, or the selected ones) at the current zoom as SVG, PNG or PDF by
    // the file's suffix: items only, without grid, selection or marks. False with the reason
    // in error when there is nothing to export or the file cannot be written.
    bool ExportDiagram(const QString& path, bool selectionOnly, QString* error) const;
    // Asks for the file (and, with a selection, whether to export only it), exports, and says
    // what went wrong.
    void ExportCommand();
    QAction* ExportAction() const { return m_exportAction; }

  signals:
    // The zoom changed; percent as shown to the user.
    void ZoomChanged(int percent);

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
    void wheelEvent(QWheelEvent* e) override;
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
    // Takes the zoom and scroll position of view (the scroll bars clamp it).
    void ApplyView(const kvs::geometry::TZoomView& view);
    // Fits the area into the viewport; nothing when there is no area.
    void FitArea(const TRect& area);
    // The pointer's viewport position when it is over the viewport, else the viewport's middle.
    QPoint ZoomAnchor() const;
    QAction* AddViewAction(const QString& text, const QList<QKeySequence>& keys);
    void UpdateLiveNames();
    void OnLiveValuesChanged(const QStringList& names);
    void PaintLiveValues(QPainter& painter, class ITraceSurface& surface, const QRect& area) const;
    // The part of the diagram the marks of these value names ("comp.attr") take, links from
    // them included.
    QRect LiveArea(const QStringList& names) const;
    bool ShowLiveTip(QHelpEvent* e);
    void UpdateCursor(QPoint window);
    void UpdateNotice();

    CDiagramModel m_model;
    CDiagramController m_controller;
    QPointer<CFrameNotifier> m_notifier;
    IDiagramEditors* m_editors = nullptr;
    IDiagramDocument* m_document = nullptr;
    QMenu* m_menu = nullptr;
    double m_zoom = 1.0;
    int m_wheelRest = 0;  // wheel turn short of a whole notch, kept for the next event
    QList<QAction*> m_zoomActions;
    QAction* m_findAction = nullptr;
    QAction* m_exportAction = nullptr;
    CDiagramFindBar* m_findBar = nullptr;
    int m_findIndex = -1;  // the current match's place among the matches
    void PlaceFindBar();
    QPointer<CLiveValues> m_live;
    QFrame* m_notice = nullptr;
    QLabel* m_noticeText = nullptr;
    QPushButton* m_reload = nullptr;
};
