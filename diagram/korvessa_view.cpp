/*
 * Implements the diagram editor window as a scroll area whose viewport paints the model's items
 * under a zoom and scroll transform. Mouse, key, wheel and drop events are turned into diagram
 * coordinates and passed to m_controller, which calls back through the IDiagramHost methods here.
 * Model signals drive repaints, scroll ranges, the notice and the set of live value names. The
 * zoom is m_zoom and the scroll is the scroll bar values; ZoomView and DiagramToWindow combine the
 * two, and the zoom commands change them through ApplyView. Find, export and fitting all measure
 * items through ItemBounds.
 */
#include "diagram/korvessa_view.h"

#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "diagram/find_bar.h"
#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_find.h"
#include "diagram/model/live_marks.h"
#include "diagram/picture_file.h"
#include "diagram/trace_surface.h"
#include "model/device_model.h"
#include "model/live_plan.h"
#include "ui/frame_events.h"
#include "ui/message_service.h"
#include "ui/user_settings.h"

namespace {
namespace geo = kvs::geometry;

// Room round fitted items in the window, and round items in the diagram for their labels and
// comments (which are drawn below and beside the control points).
constexpr int kFitMargin = 20;
// ItemBounds adds this on every side of the items' bounds, so fitting, scrolling to and exporting
// an item also take in its labels.
constexpr int kLabelRoom = 40;
// Grid lines closer than this on screen are thinned out.
constexpr double kMinGridPixels = 5.0;

// Only Control and Shift reach the controller; Alt and Meta are dropped.
TModifiers ModifiersOf(Qt::KeyboardModifiers m) {
    return {bool(m & Qt::ControlModifier), bool(m & Qt::ShiftModifier)};
}

// The font of the values drawn beside the slots.
TFont LiveFont() {
    // LiveArea, PaintLiveValues and ShowLiveTip all measure with this font, so the rectangles they
    // compute agree.
    TFont f;
    f.pixelHeight = 11;
    return f;
}

// A slot's value name: "comp.attr" for "comp:attr".
QString ValueNameOf(const QString& slot) { return SlotValueNames({slot}).value(0); }

// Unlisted keys become Other; keyPressEvent then lets the base class have the key if the
// controller declines it.
TDiagramKey KeyOf(int key) {
    switch (key) {
        case Qt::Key_Escape:
            return TDiagramKey::Escape;
        case Qt::Key_Delete:
            return TDiagramKey::Delete;
        case Qt::Key_F1:
            return TDiagramKey::F1;
        default:
            return TDiagramKey::Other;
    }
}
}  // namespace

// m_controller is given m_model, so m_model has to be declared before m_controller to be built
// first.
CKorvessaView::CKorvessaView(CDeviceModel& device, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(device), m_controller(m_model, *this) {
    setObjectName(QStringLiteral("korvessaView"));
    setWindowTitle(QStringLiteral("工程编辑窗"));
    setFocusPolicy(Qt::StrongFocus);
    // Tracking lets mouseMoveEvent update the cursor shape while no button is held.
    viewport()->setMouseTracking(true);
    // The menu is opened by mouseReleaseEvent on a right release instead, so a drag in progress
    // can use the right button to cancel.
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    // Opaque painting holds because PaintDiagram fills the whole painted area with white first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("diagramMenu"));
    QAction* del = m_menu->addAction(QStringLiteral("删除"));
    del->setData(kDeleteCommand);
    connect(del, &QAction::triggered, this, &CKorvessaView::OnDeleteCommand);
    // ItemsChanged feeds four handlers: repaint, live names, scroll ranges and the notice.
    connect(&m_model, &CDiagramModel::ItemsChanged, this, &CKorvessaView::Repaint);
    connect(&m_model, &CDiagramModel::ItemsChanged, this, &CKorvessaView::UpdateLiveNames);
    connect(this, &CKorvessaView::ZoomChanged, this, &CKorvessaView::UpdateLiveNames);
    connect(&m_model, &CDiagramModel::SelectionChanged, this, &CKorvessaView::Repaint);
    connect(&m_model, &CDiagramModel::LinkMakingChanged, this, &CKorvessaView::Repaint);
    // m_notifier may be null; every use of it here is guarded.
    connect(&m_model, &CDiagramModel::ComponentsChanged, this, [this] {
        if (m_notifier) m_notifier->RequestTreeRefresh();
    });
    // Items beyond the diagram area widen the scrolled area so that they can be reached.
    connect(&m_model, &CDiagramModel::ItemsChanged, this, &CKorvessaView::UpdateScrollBars);
    // AddViewAction appends to m_zoomActions, so back() is the action just made.
    AddViewAction(QStringLiteral("放大"),
                  {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)});
    connect(m_zoomActions.back(), &QAction::triggered, this, &CKorvessaView::ZoomIn);
    AddViewAction(QStringLiteral("缩小"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    connect(m_zoomActions.back(), &QAction::triggered, this, &CKorvessaView::ZoomOut);
    AddViewAction(QStringLiteral("适应全图"), {QKeySequence(Qt::CTRL | Qt::Key_0)});
    connect(m_zoomActions.back(), &QAction::triggered, this, &CKorvessaView::FitAll);
    AddViewAction(QStringLiteral("适应选择"), {});
    connect(m_zoomActions.back(), &QAction::triggered, this, &CKorvessaView::FitSelection);
    // The bar is a child of the view, not of the viewport, so it doesn't scroll; PlaceFindBar
    // places it from the viewport's geometry.
    m_findBar = new CDiagramFindBar(this);
    connect(m_findBar, &CDiagramFindBar::Step, this, &CKorvessaView::FindStep);
    // Closing the bar hands the keyboard back to the view so diagram keys work again.
    connect(m_findBar, &CDiagramFindBar::Closed, this, [this] { setFocus(); });
    m_findAction = new QAction(QStringLiteral("查找..."), this);
    m_findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    // Inside the diagram only, as the output pane's own Ctrl+F is inside that pane: one window
    // shortcut would make the two ambiguous.
    m_findAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_findAction);
    connect(m_findAction, &QAction::triggered, this, &CKorvessaView::OpenFind);
    m_exportAction = new QAction(QStringLiteral("导出图表..."), this);
    connect(m_exportAction, &QAction::triggered, this, &CKorvessaView::ExportCommand);

    // The notice stays put while the diagram scrolls and zooms under it.
    m_notice = new QFrame(viewport());
    m_notice->setObjectName(QStringLiteral("diagramNotice"));
    m_notice->setAutoFillBackground(true);
    m_notice->setFrameShape(QFrame::Box);
    auto* row = new QHBoxLayout(m_notice);
    row->setContentsMargins(6, 3, 6, 3);
    m_noticeText = new QLabel(m_notice);
    row->addWidget(m_noticeText);
    m_reload = new QPushButton(QStringLiteral("重新加载"), m_notice);
    m_reload->setObjectName(QStringLiteral("diagramReload"));
    row->addWidget(m_reload);
    m_notice->move(8, 8);
    connect(m_reload, &QPushButton::clicked, this, [this] { m_model.Reload(); });
    connect(&m_model, &CDiagramModel::ItemsChanged, this, &CKorvessaView::UpdateNotice);
    connect(&device, &CDeviceModel::ConnectionChanged, this, &CKorvessaView::UpdateNotice);
    // Run once so the notice and scroll ranges fit the model before its first change signal.
    UpdateNotice();
    UpdateScrollBars();
}

// Not being connected outranks any incomplete-load text.
QString CKorvessaView::NoticeText(bool connected, const CDiagramModel::TLoadReport& report) {
    if (!connected) return QStringLiteral("未连接");
    return CDiagramModel::IncompleteText(report);
}

void CKorvessaView::UpdateNotice() {
    const bool connected = m_model.Device().Connected();
    const QString text = NoticeText(connected, m_model.LoadReport());
    m_noticeText->setText(text);
    // Reload is offered only while connected and only when there is a notice.
    m_reload->setVisible(connected && !text.isEmpty());
    m_notice->setVisible(!text.isEmpty());
    // The frame is in no layout, so it has to be resized to its new text here.
    m_notice->adjustSize();
}

// Every action made here, the two fit actions included, is listed in m_zoomActions and shares the
// view's shortcut context.
QAction* CKorvessaView::AddViewAction(const QString& text, const QList<QKeySequence>& keys) {
    auto* action = new QAction(text, this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action);
    m_zoomActions.append(action);
    return action;
}

CKorvessaView::~CKorvessaView() = default;

// --- coordinates, painting -------------------------------------------------------------------

QPoint CKorvessaView::ScrollPosition() const {
    // The scroll values are window pixels of the zoomed diagram, the offset DiagramToWindow
    // subtracts.
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

geo::TZoomView CKorvessaView::ZoomView() const {
    const QPoint s = ScrollPosition();
    return {m_zoom, s.x(), s.y()};
}

QTransform CKorvessaView::DiagramToWindow() const {
    const QPoint s = ScrollPosition();
    // Window = diagram × zoom − scroll: at zoom 2 and scroll (100, 0), diagram point (60, 10)
    // lands at window (20, 20).
    return QTransform(m_zoom, 0, 0, m_zoom, -s.x(), -s.y());
}

TPoint CKorvessaView::ToDiagram(QPoint window) const {
    return geo::WindowToDiagram(ZoomView(), {window.x(), window.y()});
}

QPoint CKorvessaView::ToWindow(TPoint diagram) const {
    const TPoint w = geo::DiagramToWindow(ZoomView(), diagram);
    return {w.x, w.y};
}

// The result is whether the selection changed, independent of any scrolling.
bool CKorvessaView::SelectItemByName(const QString& name) {
    const bool changed = m_model.SelectByName(name);
    // The box of a part, or the item itself; scrolled to only when none of it is in view, so
    // that the echo of a press on a box partly shown moves nothing.
    const CBaseTrace* item = m_model.Items().Find(name);
    // A part name that is not an item falls back to the box of its component.
    if (!item) item = m_model.Items().Box(ComponentOfPart(name));
    TRect area;
    const QStringList only{item ? item->Name() : QString()};
    // An unknown name, or an item without points, scrolls nothing.
    if (!item || !ItemBounds(&only, &area)) return changed;
    const QRect shown(ToWindow({area.left, area.top}), ToWindow({area.right, area.bottom}));
    // Only when the whole padded area is off screen; a partly shown item stays put.
    if (!shown.intersects(viewport()->rect())) EnsureVisible(area);
    return changed;
}

// The scroll range covers kExtent united with every item's bounds, so items outside the diagram
// area stay reachable; with no items it is kExtent alone.
void CKorvessaView::UpdateScrollBars() {
    const QSize page = viewport()->size();
    TRect content = kExtent;
    if (TRect items; ItemBounds(nullptr, &items)) content = geo::Unite(content, items);
    const geo::TScrollRange h = geo::ScrollRange(content.left, content.right, m_zoom, page.width());
    const geo::TScrollRange v =
        geo::ScrollRange(content.top, content.bottom, m_zoom, page.height());
    horizontalScrollBar()->setRange(h.min, h.max);
    verticalScrollBar()->setRange(v.min, v.max);
    horizontalScrollBar()->setPageStep(page.width());
    verticalScrollBar()->setPageStep(page.height());
    // A tenth of the page per arrow step, at least 1 pixel, so a tiny viewport still scrolls.
    horizontalScrollBar()->setSingleStep(std::max(1, page.width() / 10));
    verticalScrollBar()->setSingleStep(std::max(1, page.height() / 10));
}

void CKorvessaView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
    // The find bar keeps to the top-right corner, and the visible slots change with the size.
    PlaceFindBar();
    UpdateLiveNames();
}

// The scroll bars have already moved, so the whole viewport is repainted rather than shifted, and
// the visible live names are recomputed.
void CKorvessaView::scrollContentsBy(int, int) {
    viewport()->update();
    UpdateLiveNames();
}

void CKorvessaView::Repaint() { viewport()->update(); }

void CKorvessaView::PaintDiagram(QPainter& p, const QRect& area) const {
    p.fillRect(area, Qt::white);
    // The grid: only the lines that cross the area are drawn, at the same places; zoomed far
    // out, every second (fourth...) line, so that the grid stays a grid.
    int gridStep = kGridStep;
    // m11 is the zoom, as DiagramToWindow has no rotation or shear. With a step of 10 at scale
    // 0.1, lines would be 1 pixel apart; doubling gives 20, 40, 80 (8 pixels). The scale > 0 test
    // keeps a zero scale from looping forever.
    const double scale = p.worldTransform().m11();
    while (scale > 0 && gridStep * scale < kMinGridPixels) gridStep *= 2;
    p.setPen(QPen(CQtTraceSurface::Color(kGridColor), 1));
    const int top = std::max(kExtent.top, area.top());
    // QRect's right and bottom are inclusive, hence the +1.
    const int bottom = std::min(kExtent.bottom, area.bottom() + 1);
    const int left = std::max(kExtent.left, area.left());
    const int right = std::min(kExtent.right, area.right() + 1);
    // Rounds up to the first grid line at or after from, counted from origin: origin 0, step 20,
    // from 45 gives 60. From before the origin starts at the origin.
    auto firstLine = [gridStep](int from, int origin) {
        if (from <= origin) return origin;
        return origin + ((from - origin + gridStep - 1) / gridStep) * gridStep;
    };
    QVector<QLine> grid;
    for (int y = firstLine(top, kExtent.top); y < kExtent.bottom && y <= bottom; y += gridStep)
        grid.append(QLine(left, y, right, y));
    for (int x = firstLine(left, kExtent.left); x < kExtent.right && x <= right; x += gridStep)
        grid.append(QLine(x, top, x, bottom));
    p.drawLines(grid);

    CQtTraceSurface surface(p);
    // Items are drawn in the model's order, later ones over earlier ones.
    for (const auto& item : m_model.Items().All()) item->Draw(surface, m_model.LookOf(*item));

    // The marks of a link being made: the send slot while it is chosen, both slots after the
    // link was made, until the next gesture.
    const TRgb green = kLinkMarkColor;
    const TPen black{{0, 0, 0}, 1, TPenStyle::Solid};
    // No marks while idle; a link end whose name is not a part is skipped.
    if (m_model.LinkState() != CDiagramModel::LinkMaking::Idle)
        for (const QString& slot : {m_model.LinkFrom(), m_model.LinkTo()})
            if (const T_COMPONENT_INFO* part = m_model.Items().Part(slot))
                surface.Rectangle(part->rect, black, &green);

    // Live values go over the items and link marks but under the rubber band.
    if (m_live) PaintLiveValues(p, surface, area);

    const std::vector<TPoint>& band = m_controller.RubberBand();
    if (!band.empty()) {
        // XOR with white inverts whatever lies under the band, so it shows on any colour; the mode
        // is reset for the painter's later use.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        surface.Polyline(band.data(), int(band.size()), false,
                         TPen{{255, 255, 255}, 1, TPenStyle::Solid});
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void CKorvessaView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    const QTransform toWindow = DiagramToWindow();
    p.setTransform(toWindow);
    // One diagram pixel more on each side: at zooms below 1 the window's pixels cut diagram
    // pixels in parts.
    PaintDiagram(p, toWindow.inverted().mapRect(e->rect()).adjusted(-1, -1, 1, 1));
}

// --- zoom ------------------------------------------------------------------------------------

void CKorvessaView::ApplyView(const geo::TZoomView& view) {
    // ZoomChanged is emitted only when the clamped zoom actually differs.
    const double before = m_zoom;
    m_zoom = geo::ClampZoom(view.zoom);
    // Ranges first: setValue clamps to the range, which depends on the new zoom.
    UpdateScrollBars();
    horizontalScrollBar()->setValue(view.scrollX);
    verticalScrollBar()->setValue(view.scrollY);
    viewport()->update();
    if (m_zoom != before) emit ZoomChanged(geo::ZoomPercent(m_zoom));
}

void CKorvessaView::SetZoom(double zoom, QPoint anchor) {
    // ZoomAbout computes the new view from the current one, the wanted zoom and the anchor in
    // window coordinates.
    ApplyView(geo::ZoomAbout(ZoomView(), zoom, {anchor.x(), anchor.y()}));
}

QPoint CKorvessaView::ZoomAnchor() const {
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    // The pointer outside the viewport, as with a shortcut typed elsewhere, zooms about the
    // centre.
    return viewport()->rect().contains(pointer) ? pointer : viewport()->rect().center();
}

void CKorvessaView::ZoomIn() { SetZoom(geo::StepZoom(m_zoom, 1), ZoomAnchor()); }

void CKorvessaView::ZoomOut() { SetZoom(geo::StepZoom(m_zoom, -1), ZoomAnchor()); }

void CKorvessaView::FitArea(const TRect& area) {
    const QSize page = viewport()->size();
    ApplyView(geo::FitArea(area, page.width(), page.height(), kFitMargin));
}

void CKorvessaView::FitAll() {
    // Does nothing when no item has points.
    if (TRect area; ItemBounds(nullptr, &area)) FitArea(area);
}

void CKorvessaView::FitSelection() {
    const QStringList selected = m_model.Selection().items;
    if (TRect area; !selected.isEmpty() && ItemBounds(&selected, &area)) FitArea(area);
}

// A null only means every item; an item without bounds is skipped. On false the area is left
// untouched; on true it is padded by kLabelRoom.
bool CKorvessaView::ItemBounds(const QStringList* only, TRect* area) const {
    bool any = false;
    TRect all;
    for (const auto& item : m_model.Items().All()) {
        if (only && !only->contains(item->Name())) continue;
        TRect r;
        if (!geo::BoundsOf({item->Points().data(), size_t(item->PointCount())}, &r)) continue;
        all = any ? geo::Unite(all, r) : r;
        any = true;
    }
    if (!any) return false;
    *area = {all.left - kLabelRoom, all.top - kLabelRoom, all.right + kLabelRoom,
             all.bottom + kLabelRoom};
    return true;
}

void CKorvessaView::EnsureVisible(const TRect& area) {
    const QPoint topLeft = ToWindow({area.left, area.top});
    const QPoint bottomRight = ToWindow({area.right, area.bottom});
    const QRect page = viewport()->rect();
    auto shift = [](int low, int high, int pageLow, int pageHigh) {
        // An area wider than the page, or before it, gets its low edge aligned; one past the high
        // edge gets its high edge aligned. Page 20..780, item 800..900: the shift is 120 and the
        // item lands at 680..780.
        if (high - low > pageHigh - pageLow || low < pageLow) return low - pageLow;
        if (high > pageHigh) return high - pageHigh;
        return 0;
    };
    const int dx =
        shift(topLeft.x(), bottomRight.x(), page.left() + kFitMargin, page.right() - kFitMargin);
    const int dy =
        shift(topLeft.y(), bottomRight.y(), page.top() + kFitMargin, page.bottom() - kFitMargin);
    // setValue clamps to the range, so near the content edge the area may stay short of the
    // margin.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

// --- find ------------------------------------------------------------------------------------

void CKorvessaView::PlaceFindBar() {
    // Top right of the diagram, clear of the vertical scroll bar.
    const QRect area = viewport()->geometry();
    // The size hint is read each time, so the bar follows its contents.
    const QSize size = m_findBar->sizeHint();
    // 8 pixels in from the viewport's right edge and 4 below its top; the viewport's geometry
    // stops short of the vertical scroll bar.
    m_findBar->setGeometry(area.right() - size.width() - 8, area.top() + 4, size.width(),
                           size.height());
}

void CKorvessaView::OpenFind() {
    PlaceFindBar();
    m_findBar->Open();
}

int CKorvessaView::FindStep(const QString& text, int direction) {
    // The matches are recomputed from the current items on every step, and m_findIndex indexes
    // this fresh list.
    const QStringList matches = FindInEntries(FindEntriesOf(m_model.Items()), text);
    if (matches.isEmpty()) {
        m_findIndex = -1;
        m_findBar->ShowPosition(-1, 0);
        return 0;
    }
    const int n = int(matches.size());
    // Direction 0, or no previous match, starts at 0; otherwise it wraps both ways: with 5
    // matches, 0 − 1 gives ((−1 % 5) + 5) % 5 = 4, and 4 + 1 gives 0.
    m_findIndex = direction == 0 || m_findIndex < 0 ? 0 : ((m_findIndex + direction) % n + n) % n;
    const QString& name = matches[m_findIndex];
    m_model.SelectByName(name);
    // The pick also goes to the notifier, as SelectionPicked passes it on.
    SelectionPicked(name);
    const QStringList one{name};
    // Unlike SelectItemByName, this scrolls whenever the match is not fully inside the margin.
    if (TRect area; ItemBounds(&one, &area)) EnsureVisible(area);
    m_findBar->ShowPosition(m_findIndex, n);
    return n;
}

// --- export ----------------------------------------------------------------------------------

bool CKorvessaView::ExportDiagram(const QString& path, bool selectionOnly, QString* error) const {
    const QStringList selected = m_model.Selection().items;
    const QStringList* only = selectionOnly ? &selected : nullptr;
    TRect area;
    // An empty selection with selectionOnly fails with the message instead of exporting
    // everything.
    if ((selectionOnly && selected.isEmpty()) || !ItemBounds(only, &area)) {
        *error = QStringLiteral("没有可导出的图表项");
        return false;
    }
    const double zoom = m_zoom;
    // The picture is the padded bounds at the current zoom, rounded up: 300 units wide at zoom 1.5
    // gives 450 pixels.
    const QSize size(int(std::ceil((double(area.right) - area.left) * zoom)),
                     int(std::ceil((double(area.bottom) - area.top) * zoom)));
    return WritePicture(
        path, size, QStringLiteral("Korvessa 图表"),
        [&](QPainter& p) {
            // Scaled, then translated, so the area's top-left corner lands at the picture's
            // origin.
            p.scale(zoom, zoom);
            p.translate(-area.left, -area.top);
            CQtTraceSurface surface(p);
            for (const auto& item : m_model.Items().All())
                if (!only || only->contains(item->Name())) item->Draw(surface, TItemLook{});
        },
        error);
}

void CKorvessaView::ExportCommand() {
    QString path = CMessageService::Get().AskSaveFileOf(
        this, QStringLiteral("SVG 图像 (*.svg);;PNG 图像 (*.png);;PDF 文档 (*.pdf)"),
        FileKind::kDiagramPicture);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    // A name typed without a suffix is taken as SVG, the format that keeps every detail.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".svg");
    // The question is asked only when something is selected; otherwise the whole diagram is
    // exported.
    const bool selectionOnly =
        !m_model.Selection().Empty() &&
        CMessageService::Get().Ask(this,
                                   QStringLiteral("只导出选中的项目吗？选“否”导出整个图表。"));
    QString error;
    if (!ExportDiagram(path, selectionOnly, &error)) Inform(error);
}

// --- events ------------------------------------------------------------------------------------

bool CKorvessaView::event(QEvent* e) {
    // A drop sent to the view itself carries view coordinates, mapped into the viewport first.
    if (e->type() == KvsEvent::ComponentDrop) {
        auto* drop = static_cast<CComponentDropEvent*>(e);
        DropComponent(drop->type, viewport()->mapFrom(this, drop->point));
        return true;
    }
    return QAbstractScrollArea::event(e);
}

bool CKorvessaView::viewportEvent(QEvent* e) {
    // The live tip takes the event only when it shows one; otherwise the default tooltip handling
    // runs.
    if (e->type() == QEvent::ToolTip && ShowLiveTip(static_cast<QHelpEvent*>(e))) return true;
    if (e->type() == KvsEvent::ComponentDrop) {
        auto* drop = static_cast<CComponentDropEvent*>(e);
        // A drop sent to the viewport already carries viewport coordinates.
        DropComponent(drop->type, drop->point);
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void CKorvessaView::DropComponent(const QString& type, QPoint windowPos) {
    m_controller.Drop(type, ToDiagram(windowPos));
}

void CKorvessaView::mousePressEvent(QMouseEvent* e) {
    const TPoint q = ToDiagram(e->position().toPoint());
    if (m_controller.Dragging()) {
        // Inside a drag only the right button counts: it cancels.
        if (e->button() == Qt::RightButton) m_controller.RightPress();
        return;
    }
    if (e->button() == Qt::LeftButton) m_controller.Press(q, ModifiersOf(e->modifiers()));
}

void CKorvessaView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (m_controller.Dragging()) {
        // The button mask tells the controller whether the left button is still held.
        m_controller.Move(ToDiagram(pos), e->buttons() & Qt::LeftButton,
                          ModifiersOf(e->modifiers()));
        return;
    }
    // Without a drag, moving only updates the cursor shape.
    UpdateCursor(pos);
}

void CKorvessaView::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (m_controller.Dragging()) {
        if (e->button() == Qt::LeftButton)
            m_controller.Release(ToDiagram(pos), ModifiersOf(e->modifiers()));
        return;
    }
    // A right release outside a drag opens the menu at the pointer.
    if (e->button() == Qt::RightButton) m_menu->popup(viewport()->mapToGlobal(pos));
}

void CKorvessaView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_controller.DoubleClick();
}

void CKorvessaView::wheelEvent(QWheelEvent* e) {
    if (!(e->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(e);
        return;
    }
    // Ctrl+wheel zooms about the pointer, one rung per notch (fine-grained wheels add up).
    m_wheelRest += e->angleDelta().y();
    const int steps = m_wheelRest / QWheelEvent::DefaultDeltasPerStep;
    m_wheelRest -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps) SetZoom(geo::StepZoom(m_zoom, steps), e->position().toPoint());
    // Accepted even with no step, so Ctrl+wheel never scrolls.
    e->accept();
}

void CKorvessaView::keyPressEvent(QKeyEvent* e) {
    // Keys the controller declines go to the scroll area, which scrolls on arrow and page keys.
    if (!m_controller.Key(KeyOf(e->key()))) QAbstractScrollArea::keyPressEvent(e);
}

void CKorvessaView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // Activation comes now; the selection report waits for the event loop.
    m_controller.Activate(true);
    // The click that activated the view is handled first: its selection is the one to tell.
    QTimer::singleShot(0, this, [this] { m_controller.TellActivation(); });
}

void CKorvessaView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    m_controller.Activate(false);
}

// --- pointer shape -----------------------------------------------------------------------------

bool CKorvessaView::CursorShapeAt(QPoint window, TCursorShape* shape) const {
    return m_controller.CursorAt(ToDiagram(window), shape);
}

void CKorvessaView::UpdateCursor(QPoint window) {
    TCursorShape shape;
    if (CursorShapeAt(window, &shape)) {
        viewport()->setCursor(CursorOf(shape));
    } else {
        viewport()->unsetCursor();
    }
}

// --- IDiagramHost ------------------------------------------------------------------------------

bool CKorvessaView::CapturePointer() {
    // The pointer can be captured only if no other widget holds the mouse.
    QWidget* grabber = QWidget::mouseGrabber();
    return !grabber || grabber == viewport() || grabber == this;
}

void CKorvessaView::Inform(const QString& text) { CMessageService::Get().Inform(this, text); }

void CKorvessaView::SelectionPicked(const QString& name) {
    if (m_notifier) m_notifier->RequestSelect(name);
}

void CKorvessaView::DeleteRequested(const QString& name) {
    if (m_notifier) m_notifier->RequestDelete(name);
}

void CKorvessaView::ItemPressed() {
    // A press marks the document modified when there is one.
    if (m_document) m_document->SetModifiedFlag();
}

void CKorvessaView::OpenEditor(TDiagramEditor editor, const QString& component) {
    // Without m_editors nothing opens.
    if (!m_editors) return;
    if (editor == TDiagramEditor::Expression) {
        m_editors->OpenExpressionPanel(this, component);
    } else {
        m_editors->OpenScriptEditor(this, component);
    }
}

void CKorvessaView::OpenHelp(const QString& key) {
    if (m_editors) m_editors->OpenHelpTopic(key);
}

// --- live values -------------------------------------------------------------------------------

void CKorvessaView::SetLiveValues(CLiveValues* live) {
    // Setting the same source again changes nothing, so connections are never doubled; the old
    // source loses every connection to this view.
    if (m_live == live) return;
    if (m_live) disconnect(m_live, nullptr, this, nullptr);
    m_live = live;
    if (m_live) {
        connect(m_live, &CLiveValues::ValuesChanged, this, &CKorvessaView::OnLiveValuesChanged);
        UpdateLiveNames();
    }
    // Repainted also when the source is cleared, so old marks disappear.
    viewport()->update();
}

QStringList CKorvessaView::VisibleSlotNames() const {
    // The viewport in diagram coordinates, at the current zoom and scroll position.
    const QRect shown = DiagramToWindow().inverted().mapRect(viewport()->rect());
    // The +1 turns QRect's inclusive right and bottom into the edges just past them.
    const TRect area{shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1};
    return VisibleSlots(m_model.Items().All(), area);
}

void CKorvessaView::UpdateLiveNames() {
    // Only the slots now in view are named to the live source.
    if (m_live) m_live->SetNames(SlotValueNames(VisibleSlotNames()));
}

void CKorvessaView::OnLiveValuesChanged(const QStringList& names) {
    const QRect area = LiveArea(names);
    // Only the rectangle of the changed marks is repainted, mapped into the window.
    if (!area.isEmpty()) viewport()->update(DiagramToWindow().mapRect(area));
}

// Boxes' slots add a full-width mark rectangle; links add a 5×5 square round each point, which
// covers the 2-pixel live line; the union is padded by 2.
QRect CKorvessaView::LiveArea(const QStringList& names) const {
    const QSet<QString> changed(names.begin(), names.end());
    QRect area;
    // A mark is at most kMaxChars characters of the live font beside its slot.
    const QFontMetrics metrics(CQtTraceSurface::Font(LiveFont()));
    // kMaxChars copies of one fixed character give the width reserved for any mark's text.
    const int widest = metrics.horizontalAdvance(QString(LiveLook::kMaxChars, QChar(0x6C49)));
    for (const auto& item : m_model.Items().All()) {
        if (const CComponentTrace* box = item->AsBox()) {
            for (const auto* edge : {&box->ReceiveSlots(), &box->SendSlots()})
                for (const T_COMPONENT_INFO& slot : *edge) {
                    if (!changed.contains(ValueNameOf(slot.name))) continue;
                    const TRect r = LiveMarkRect(slot, widest, metrics.height());
                    area |= QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom));
                }
        } else if (const CConnectTrace* link = item->AsLink()) {
            if (!changed.contains(ValueNameOf(link->FromSlot()))) continue;
            for (int i = 0; i < link->PointCount(); ++i) {
                const TPoint q = link->Points()[size_t(i)];
                area |= QRect(q.x - 2, q.y - 2, 5, 5);
            }
        }
    }
    return area.adjusted(-2, -2, 2, 2);
}

void CKorvessaView::PaintLiveValues(QPainter& p, ITraceSurface& surface, const QRect& area) const {
    const TFont font = LiveFont();
    const QFontMetrics metrics(CQtTraceSurface::Font(font));
    // Links from boolean send slots first, so that the marks stay on top.
    for (const auto& item : m_model.Items().All()) {
        const CConnectTrace* link = item->AsLink();
        if (!link) continue;
        const T_COMPONENT_INFO* from = m_model.Items().Part(link->FromSlot());
        if (!from) continue;
        const std::optional<TRgb> color =
            LiveLinkColor(m_live->Value(ValueNameOf(link->FromSlot())), from->dataType);
        if (color)
            surface.Polyline(link->Points().data(), link->PointCount(), false,
                             TPen{*color, 2, TPenStyle::Solid});
    }
    // The painted area in diagram coordinates; text marks wholly left or right of it are skipped,
    // dots are always drawn.
    const TRect view{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    for (const auto& item : m_model.Items().All()) {
        const CComponentTrace* box = item->AsBox();
        if (!box) continue;
        for (const auto* edge : {&box->ReceiveSlots(), &box->SendSlots()})
            for (const T_COMPONENT_INFO& slot : *edge) {
                const TLiveMark mark =
                    LiveMarkOf(m_live->Value(ValueNameOf(slot.name)), slot.dataType);
                if (mark.dot) {
                    // A dot's rectangle comes from LiveMarkRect with zero width and height.
                    const TRect r = LiveMarkRect(slot, 0, 0);
                    const TPen pen{mark.color, 1, TPenStyle::Solid};
                    surface.Rectangle(r, pen, &mark.color);
                } else if (!mark.text.isEmpty()) {
                    const TRect r =
                        LiveMarkRect(slot, metrics.horizontalAdvance(mark.text), metrics.height());
                    if (r.right < view.left || r.left > view.right) continue;
                    surface.Text({r.left, r.top}, mark.text, font, mark.color);
                }
            }
    }
    (void)p;
}

bool CKorvessaView::ShowLiveTip(QHelpEvent* e) {
    // With no live source the default tooltip handling runs.
    if (!m_live) return false;
    const TPoint q = ToDiagram(e->pos());
    const QFontMetrics metrics(CQtTraceSurface::Font(LiveFont()));
    for (const auto& item : m_model.Items().All()) {
        const CComponentTrace* box = item->AsBox();
        if (!box) continue;
        for (const auto* edge : {&box->ReceiveSlots(), &box->SendSlots()})
            for (const T_COMPONENT_INFO& slot : *edge) {
                const TLiveMark mark =
                    LiveMarkOf(m_live->Value(ValueNameOf(slot.name)), slot.dataType);
                const TRect r = LiveMarkRect(
                    slot, mark.dot ? 0 : metrics.horizontalAdvance(mark.text), metrics.height());
                // The tip shows over the mark or the slot itself; the first slot with a tooltip
                // wins.
                if (mark.tooltip.isEmpty() || !(Contains(r, q) || Contains(slot.rect, q))) continue;
                QToolTip::showText(e->globalPos(), mark.tooltip, viewport());
                return true;
            }
    }
    return false;
}
