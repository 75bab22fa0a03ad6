#include "diagram/korvessa_view.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "diagram/model/component_trace.h"
#include "diagram/trace_surface.h"
#include "ui/frame_events.h"
#include "ui/message_service.h"

namespace {
TModifiers ModifiersOf(Qt::KeyboardModifiers m) {
    return {bool(m & Qt::ControlModifier), bool(m & Qt::ShiftModifier)};
}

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

CKorvessaView::CKorvessaView(CDeviceModel& device, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(device), m_controller(m_model, *this) {
    setObjectName(QStringLiteral("korvessaView"));
    setWindowTitle(QStringLiteral("工程编辑窗"));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("diagramMenu"));
    QAction* del = m_menu->addAction(QStringLiteral("删除"));
    del->setData(kDeleteCommand);
    connect(del, &QAction::triggered, this, &CKorvessaView::OnDeleteCommand);
    connect(&m_model, &CDiagramModel::ItemsChanged, this, &CKorvessaView::Repaint);
    connect(&m_model, &CDiagramModel::SelectionChanged, this, &CKorvessaView::Repaint);
    connect(&m_model, &CDiagramModel::LinkMakingChanged, this, &CKorvessaView::Repaint);
    connect(&m_model, &CDiagramModel::ComponentsChanged, this, [this] {
        if (m_notifier) m_notifier->RequestTreeRefresh();
    });
    UpdateScrollBars();
}

CKorvessaView::~CKorvessaView() = default;

// --- coordinates, painting -------------------------------------------------------------------

QPoint CKorvessaView::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QTransform CKorvessaView::DiagramToWindow() const {
    const QPoint s = ScrollPosition();
    return QTransform::fromTranslate(-s.x(), -s.y());
}

TPoint CKorvessaView::ToDiagram(QPoint window) const {
    const QPoint d = DiagramToWindow().inverted().map(window);
    return {d.x(), d.y()};
}

QPoint CKorvessaView::ToWindow(TPoint diagram) const {
    return DiagramToWindow().map(QPoint(diagram.x, diagram.y));
}

void CKorvessaView::UpdateScrollBars() {
    const QSize page = viewport()->size();
    const int width = kExtent.right - kExtent.left, height = kExtent.bottom - kExtent.top;
    horizontalScrollBar()->setRange(0, std::max(0, width - page.width()));
    verticalScrollBar()->setRange(0, std::max(0, height - page.height()));
    horizontalScrollBar()->setPageStep(page.width());
    verticalScrollBar()->setPageStep(page.height());
    horizontalScrollBar()->setSingleStep(std::max(1, page.width() / 10));
    verticalScrollBar()->setSingleStep(std::max(1, page.height() / 10));
}

void CKorvessaView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

void CKorvessaView::scrollContentsBy(int, int) { viewport()->update(); }

void CKorvessaView::Repaint() { viewport()->update(); }

void CKorvessaView::PaintDiagram(QPainter& p, const QRect& area) const {
    p.fillRect(area, Qt::white);
    // The grid: only the lines that cross the area are drawn, at the same places.
    p.setPen(QPen(CQtTraceSurface::Color(kGridColor), 1));
    const int top = std::max(kExtent.top, area.top());
    const int bottom = std::min(kExtent.bottom, area.bottom() + 1);
    const int left = std::max(kExtent.left, area.left());
    const int right = std::min(kExtent.right, area.right() + 1);
    auto firstLine = [](int from, int origin) {
        if (from <= origin) return origin;
        return origin + ((from - origin + kGridStep - 1) / kGridStep) * kGridStep;
    };
    QVector<QLine> grid;
    for (int y = firstLine(top, kExtent.top); y < kExtent.bottom && y <= bottom; y += kGridStep)
        grid.append(QLine(left, y, right, y));
    for (int x = firstLine(left, kExtent.left); x < kExtent.right && x <= right; x += kGridStep)
        grid.append(QLine(x, top, x, bottom));
    p.drawLines(grid);

    CQtTraceSurface surface(p);
    for (const auto& item : m_model.Items().All()) item->Draw(surface, m_model.LookOf(*item));

    // The marks of a link being made: the send slot while it is chosen, both slots after the
    // link was made, until the next gesture.
    const TRgb green = kLinkMarkColor;
    const TPen black{{0, 0, 0}, 1, TPenStyle::Solid};
    if (m_model.LinkState() != CDiagramModel::LinkMaking::Idle)
        for (const QString& slot : {m_model.LinkFrom(), m_model.LinkTo()})
            if (const T_COMPONENT_INFO* part = m_model.Items().Part(slot))
                surface.Rectangle(part->rect, black, &green);

    const std::vector<TPoint>& band = m_controller.RubberBand();
    if (!band.empty()) {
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
    PaintDiagram(p, toWindow.inverted().mapRect(e->rect()));
}

// --- events ------------------------------------------------------------------------------------

bool CKorvessaView::event(QEvent* e) {
    if (e->type() == KvsEvent::ComponentDrop) {
        auto* drop = static_cast<CComponentDropEvent*>(e);
        DropComponent(drop->type, viewport()->mapFrom(this, drop->point));
        return true;
    }
    return QAbstractScrollArea::event(e);
}

bool CKorvessaView::viewportEvent(QEvent* e) {
    if (e->type() == KvsEvent::ComponentDrop) {
        auto* drop = static_cast<CComponentDropEvent*>(e);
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
        m_controller.Move(ToDiagram(pos), e->buttons() & Qt::LeftButton,
                          ModifiersOf(e->modifiers()));
        return;
    }
    UpdateCursor(pos);
}

void CKorvessaView::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (m_controller.Dragging()) {
        if (e->button() == Qt::LeftButton)
            m_controller.Release(ToDiagram(pos), ModifiersOf(e->modifiers()));
        return;
    }
    if (e->button() == Qt::RightButton) m_menu->popup(viewport()->mapToGlobal(pos));
}

void CKorvessaView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_controller.DoubleClick();
}

void CKorvessaView::keyPressEvent(QKeyEvent* e) {
    if (!m_controller.Key(KeyOf(e->key()))) QAbstractScrollArea::keyPressEvent(e);
}

void CKorvessaView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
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
    if (m_document) m_document->SetModifiedFlag();
}

void CKorvessaView::OpenEditor(TDiagramEditor editor, const QString& component) {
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
