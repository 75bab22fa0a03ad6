/*
 * Shows a logic analyzer recording held as a packed bit buffer and turns scroll bar, mouse, wheel
 * and key input into changes of scroll position, zoom and two cursors. The view state is
 * m_nScrollPos, the whole sample at the left edge, and m_dZoom, pixels per sample. The wave::
 * layout helpers convert between client x and sample places with these two values, and drawing,
 * the cursor overlay, tooltips and the cursor setters all go through them. Cursors are kept as
 * sample places, not pixels, so they stay at the same time while the view scrolls or zooms.
 */
#include "analyzer/wave_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QSaveFile>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "analyzer/sampling_rules.h"
#include "ui/message_service.h"

namespace {
const QColor kBackground(0, 0, 0);
const QColor kGrid(32, 32, 32);
const QColor kLabel(255, 0, 0);
const QColor kTrigger(224, 0, 0);
const QColor kTrace(0, 224, 0);
const QColor kCursorLabel(255, 255, 255);
const QColor kCursorB(255, 200, 0);
// Top of the grid labels in pixels; each label's baseline is this plus the font ascent.
constexpr int kLabelY = 8;

// Maps a QAbstractSlider action to the scroll code wave::Scroll understands; any action not listed
// falls to EndScroll.
wave::ScrollCode CodeOf(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return wave::ScrollCode::LineLeft;
        case QAbstractSlider::SliderSingleStepAdd:
            return wave::ScrollCode::LineRight;
        case QAbstractSlider::SliderPageStepSub:
            return wave::ScrollCode::PageLeft;
        case QAbstractSlider::SliderPageStepAdd:
            return wave::ScrollCode::PageRight;
        case QAbstractSlider::SliderToMinimum:
            return wave::ScrollCode::Left;
        case QAbstractSlider::SliderToMaximum:
            return wave::ScrollCode::Right;
        case QAbstractSlider::SliderMove:
            return wave::ScrollCode::ThumbTrack;
        default:
            return wave::ScrollCode::EndScroll;
    }
}
}  // namespace

CWaveViewWnd::CWaveViewWnd(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waveView"));
    // Qt uses the first of these families that is installed, so the grid and cursor labels get a
    // face that can show CJK text wherever one of them exists.
    m_font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                        QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")});
    m_font.setPixelSize(12);
    m_font.setWeight(QFont::Normal);
    // Draw fills the whole client rectangle itself, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setFocusPolicy(Qt::ClickFocus);  // Escape and the edge keys while the view has the focus
    m_scroll = new QScrollBar(Qt::Horizontal, this);
    m_scroll->setObjectName(QStringLiteral("waveScroll"));
    m_scroll->setSingleStep(1);
    // Qt emits actionTriggered before it applies the action's slider position, so replacing that
    // position here lets wave::Scroll decide where each bar action lands.
    connect(m_scroll, &QScrollBar::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderNoAction) return;
        const wave::ScrollCode code = CodeOf(action);
        wave::ScrollState s = ScrollBarState();
        m_scroll->setSliderPosition(wave::Scroll(s, code, m_scroll->sliderPosition()));
    });
    // Only user moves reach the view here; UpdateScroll and SetScroll raise m_settingRange around
    // their own setValue calls and then read the value back themselves.
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int v) {
        if (m_settingRange) return;
        m_nScrollPos = v;
        update();
        emit ViewChanged();
    });
}

CWaveViewWnd::~CWaveViewWnd() = default;

// Resets the record to an all-zero buffer at full capacity and drops both cursors; the scroll
// range is set last, once the geometry gives ClientWidth its value.
void CWaveViewWnd::CreateView(QWidget* parent, const QRect& rect) {
    setParent(parent);
    setGeometry(rect);
    m_bits.fill(0);
    m_dPeriodUs = 1.0;
    m_nCapacity = wave::kCapacity;
    m_nChannels = wave::kChannels;
    m_nTriggerPos = 0;
    m_nSamples = wave::kCapacity;
    m_cursorA.reset();
    m_cursorB.reset();
    show();
    UpdateScroll();
}

// A cursor place is kept only within [0, m_nSamples], the end included. Example: with 1000
// samples, a cursor at 1000 stays and one at 1500 becomes nullopt.
std::optional<double> CWaveViewWnd::Keep(std::optional<double> place) const {
    if (place && (*place < 0 || *place > m_nSamples)) return std::nullopt;
    return place;
}

void CWaveViewWnd::SetRecord(const QByteArray& bits, int samples, int triggerPos, double periodUs) {
    // The buffer is cleared first so that a shorter input leaves no bits of the previous record
    // behind.
    m_bits.fill(0);
    std::memcpy(m_bits.data(), bits.constData(),
                size_t(std::min<qsizetype>(bits.size(), m_bits.size())));
    const int count = std::clamp(samples, 0, m_nCapacity);
    // Only a change of sample count needs a new scroll range; a record of the same length keeps
    // the current scroll position.
    const bool rescale = count != m_nSamples;
    m_nSamples = count;
    m_nTriggerPos = triggerPos;
    m_dPeriodUs = periodUs;
    // Compared before the assignments below, so CursorsChanged is emitted only when SetRecord
    // actually drops a cursor.
    const bool cursorsGone = Keep(m_cursorA) != m_cursorA || Keep(m_cursorB) != m_cursorB;
    m_cursorA = Keep(m_cursorA);
    m_cursorB = Keep(m_cursorB);
    if (rescale) UpdateScroll();
    update();
    emit ViewChanged();
    if (cursorsGone) emit CursorsChanged();
}

void CWaveViewWnd::ShowRecording(const wave::Recording& r) {
    m_names = r.names;
    SetRecord(r.bits, r.samples, r.triggerPos, r.periodUs);
}

void CWaveViewWnd::SetChannelNames(const QStringList& names) { m_names = names; }

int CWaveViewWnd::ClientWidth() const { return width(); }
int CWaveViewWnd::ClientHeight() const {
    // The scroll bar sits across the bottom, so its hint height is taken off the height; the
    // result never goes below 0.
    return std::max(0, height() - m_scroll->sizeHint().height());
}

wave::ScrollState CWaveViewWnd::ScrollBarState() const {
    wave::ScrollState s = wave::ScrollRange(m_nSamples, ClientWidth(), m_dZoom, m_nScrollPos);
    // pos is set back to the view's own position, so the state reports where the view is, whatever
    // ScrollRange does with the position passed in.
    s.pos = m_nScrollPos;
    return s;
}

std::pair<double, double> CWaveViewWnd::VisibleRange() const {
    // From the first visible sample to the end of the last one drawn, using the same count that
    // Draw traces.
    const int count =
        wave::TraceCount(wave::VisibleSamples(ClientWidth(), m_dZoom), m_nScrollPos, m_nSamples);
    return {double(m_nScrollPos), double(m_nScrollPos + count)};
}

void CWaveViewWnd::UpdateScroll() {
    const wave::ScrollState s =
        wave::ScrollRange(m_nSamples, ClientWidth(), m_dZoom, m_scroll->value());
    // The flag keeps the valueChanged handler from repainting and emitting for each of these three
    // calls.
    m_settingRange = true;
    m_scroll->setRange(s.min, s.Limit());
    m_scroll->setPageStep(std::max(1, s.page));
    m_scroll->setValue(s.pos);
    m_settingRange = false;
    // Read back because the scroll bar clamps a value outside its new range.
    m_nScrollPos = m_scroll->value();
}

void CWaveViewWnd::SetScroll(int pos) {
    m_settingRange = true;
    m_scroll->setValue(pos);
    m_settingRange = false;
    // Read back after clamping, so m_nScrollPos always matches the bar even for an out-of-range
    // pos.
    m_nScrollPos = m_scroll->value();
}

void CWaveViewWnd::ZoomIn() {
    m_dZoom = wave::ZoomIn(m_dZoom);
    UpdateScroll();
    update();
    emit ViewChanged();
}

void CWaveViewWnd::ZoomOut() {
    m_dZoom = wave::ZoomOut(m_dZoom, m_nSamples, ClientWidth());
    UpdateScroll();
    update();
    emit ViewChanged();
}

void CWaveViewWnd::ZoomFit() {
    m_dZoom = wave::FitZoom(m_nSamples, ClientWidth());
    UpdateScroll();
    // Zooming to fit leaves the scroll position where the clamped range put it, so it is reset
    // explicitly to the start.
    SetScroll(0);
    update();
    emit ViewChanged();
}

void CWaveViewWnd::ZoomAt(int x, int steps) {
    if (steps == 0) return;
    // Notch after notch at the same pointer, the place first under it stays the anchor: the
    // whole-sample scroll positions then do not add up to a drift.
    double anchor = wave::SampleAt(x, m_dZoom, m_nScrollPos);
    // The stored anchor is reused only while pointer x, scroll position and zoom are exactly what
    // the last ZoomAt left; any scroll, resize or move of the pointer starts a fresh anchor.
    if (m_zoomAnchor && m_zoomAnchor->x == x && m_zoomAnchor->scroll == m_nScrollPos &&
        m_zoomAnchor->zoom == m_dZoom)
        anchor = m_zoomAnchor->place;
    // Only the sign of steps counts: one zoom step per call.
    m_dZoom = steps > 0 ? wave::ZoomIn(m_dZoom) : wave::ZoomOut(m_dZoom, m_nSamples, ClientWidth());
    UpdateScroll();
    // The range is updated for the new zoom before the anchored position is set, otherwise
    // SetScroll would clamp against the old range.
    SetScroll(wave::ScrollKeeping(anchor, x, m_dZoom, m_nSamples, ClientWidth()));
    m_zoomAnchor = ZoomAnchor{x, anchor, m_nScrollPos, m_dZoom};
    update();
    emit ViewChanged();
}

void CWaveViewWnd::OnHScroll(wave::ScrollCode code, int thumb) {
    SetScroll(wave::Scroll(ScrollBarState(), code, thumb));
    update();
    emit ViewChanged();
}

void CWaveViewWnd::ScrollToShow(double place) {
    const auto [from, to] = VisibleRange();
    // The range is half-open: a place equal to the end of the view counts as outside and is
    // centred.
    if (place >= from && place < to) return;
    const int width = ClientWidth();
    SetScroll(wave::ScrollKeeping(place, width / 2, m_dZoom, m_nSamples, width));
    update();
    emit ViewChanged();
}

void CWaveViewWnd::SetCursorX(std::optional<int> x) {
    // The pixel becomes a sample place at the current zoom and scroll, so the cursor later stays
    // at that time.
    SetCursorA(x ? std::optional<double>(wave::SampleAt(*x, m_dZoom, m_nScrollPos)) : std::nullopt);
}

void CWaveViewWnd::SetCursorBX(std::optional<int> x) {
    SetCursorB(x ? std::optional<double>(wave::SampleAt(*x, m_dZoom, m_nScrollPos)) : std::nullopt);
}

void CWaveViewWnd::SetCursorA(std::optional<double> place) {
    m_cursorA = place;
    update();
    emit CursorsChanged();
}

void CWaveViewWnd::SetCursorB(std::optional<double> place) {
    m_cursorB = place;
    update();
    emit CursorsChanged();
}

std::optional<int> CWaveViewWnd::CursorX() const {
    if (!m_cursorA) return std::nullopt;
    // Can give an x outside the client width when cursor A is scrolled out of view.
    return wave::XOfSample(*m_cursorA, m_dZoom, m_nScrollPos);
}

wave::CursorOverlay CWaveViewWnd::Overlay() const {
    // Label widths and height are measured with the view's font, so the overlay's rectangles match
    // what DrawCursors draws.
    const QFontMetrics fm(m_font);
    return wave::MakeCursorOverlay(
        m_cursorA, m_cursorB, m_dZoom, m_nScrollPos, m_dPeriodUs,
        QSize(ClientWidth(), ClientHeight()),
        [&fm](const QString& text) { return fm.horizontalAdvance(text); }, fm.height());
}

bool CWaveViewWnd::Bit(int sample, int channel) const {
    return wave::SampleBit(m_bits.data(), m_bits.size(), sample, m_nChannels, channel);
}

wave::Recording CWaveViewWnd::Record() const {
    wave::Recording r;
    // Packed bits rounded up to whole bytes. Example: 3 samples of 4 channels is 12 bits, so
    // (12+7)/8 = 2 bytes.
    const int bytes = (m_nSamples * m_nChannels + 7) / 8;
    r.bits = QByteArray(reinterpret_cast<const char*>(m_bits.data()), bytes);
    r.samples = m_nSamples;
    r.channels = m_nChannels;
    r.triggerPos = m_nTriggerPos;
    r.periodUs = m_dPeriodUs;
    r.names = m_names;
    return r;
}

void CWaveViewWnd::Draw(QPainter& p) const {
    const int w = ClientWidth();
    const int h = ClientHeight();
    const int s = m_nScrollPos;
    p.fillRect(QRect(0, 0, w, h), kBackground);
    // Clipping keeps grid lines, traces and labels off the scroll bar area, and off the name
    // column when RenderWithNames shifts the painter.
    p.setClipRect(QRect(0, 0, w, h));

    // Time grid with its labels.
    p.setFont(m_font);
    const int ascent = QFontMetrics(m_font).ascent();
    for (const wave::GridLine& g : wave::Grid(w, m_dZoom, s, m_dPeriodUs)) {
        p.setPen(QPen(kGrid, 1, Qt::SolidLine));
        p.drawLine(g.x, 0, g.x, h - 1);
        p.setPen(kLabel);
        p.drawText(QPoint(g.x + 1, kLabelY + ascent), g.label);
    }

    // The trigger line is drawn only when it falls within the client width.
    const int tx = wave::TriggerX(m_nTriggerPos, s, m_dZoom);
    if (tx >= 0 && tx < w) {
        p.setPen(QPen(kTrigger, 1, Qt::DotLine));
        p.drawLine(tx, 0, tx, h - 1);
    }

    // Traces: a vertical edge where the level changes at a sample boundary, a horizontal run
    // otherwise; runs of equal samples become one line.
    const int count = wave::TraceCount(wave::VisibleSamples(w, m_dZoom), s, m_nSamples);
    p.setPen(QPen(kTrace, 1, Qt::SolidLine));
    QPolygon line;
    for (int k = 0; k < m_nChannels; ++k) {
        line.clear();
        // Each trace starts at the low level; if the first visible sample is high, the loop adds a
        // vertical edge at x = 0.
        int y = wave::LowLevel(k);
        line << QPoint(0, y);
        for (int j = 0; j < count; ++j) {
            const int level = Bit(s + j, k) ? wave::HighLevel(k) : wave::LowLevel(k);
            if (level != y) {
                // Points are added only where the level changes. Example: zoom 2 and levels low,
                // low, high give an edge at x = 4, then the final point at x = 6 closes the high
                // run.
                const int x = int(j * m_dZoom);
                line << QPoint(x, y) << QPoint(x, level);
                y = level;
            }
        }
        // Extends the last run to the right end of the last drawn sample.
        line << QPoint(int(count * m_dZoom), y);
        p.drawPolyline(line);
    }
    DrawCursors(p, h);
}

void CWaveViewWnd::DrawCursors(QPainter& p, int h) const {
    // Nothing to draw without a cursor, and no overlay is built.
    if (!m_cursorA && !m_cursorB) return;
    const wave::CursorOverlay o = Overlay();
    const int ascent = QFontMetrics(m_font).ascent();
    p.setFont(m_font);
    if (o.a) {
        // The measuring cursor: black dots on white gaps, its time in white.
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(Qt::white);
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawLine(o.a->lineX, 0, o.a->lineX, h - 1);
        // Transparent again, so the label text and everything drawn after it get no filled
        // background.
        p.setBackgroundMode(Qt::TransparentMode);
        p.setPen(kCursorLabel);
        p.drawText(QPoint(o.a->rect.left(), o.a->rect.top() + ascent), o.a->text);
    }
    if (o.b) {
        p.setBackgroundMode(Qt::TransparentMode);
        p.setPen(QPen(kCursorB, 1, Qt::DashLine));
        p.drawLine(o.b->lineX, 0, o.b->lineX, h - 1);
        p.setPen(kCursorB);
        p.drawText(QPoint(o.b->rect.left(), o.b->rect.top() + ascent), o.b->text);
    }
    if (o.delta) {
        p.setPen(kCursorLabel);
        p.drawText(QPoint(o.delta->rect.left(), o.delta->rect.top() + ascent), o.delta->text);
    }
}

void CWaveViewWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Draw(p);
}

QImage CWaveViewWnd::Render() const {
    // At least 1×1, so the painter has a valid image even when the widget is collapsed.
    QImage image(std::max(1, ClientWidth()), std::max(1, ClientHeight()), QImage::Format_RGB32);
    QPainter p(&image);
    Draw(p);
    return image;
}

QImage CWaveViewWnd::RenderWithNames() const {
    const int column = wave::kNameColumnWidth;
    QImage image(column + std::max(1, ClientWidth()), std::max(1, ClientHeight()),
                 QImage::Format_RGB32);
    // Only the name column keeps this white; Draw paints the view area black.
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(m_font);
    p.setPen(Qt::black);
    const QFontMetrics fm(m_font);
    const wave::Recording shown = Record();
    for (int k = 0; k < m_nChannels; ++k) {
        // Each channel name is split into two lines, component and attribute, and each is elided
        // to the column less 2 pixels of margin on each side.
        const sampling::LabelLines lines = sampling::SplitSamplePoint(shown.Name(k));
        for (int line = 0; line < 2; ++line)
            p.drawText(QPoint(2, wave::NameLineY(k, line) + fm.ascent()),
                       fm.elidedText(line == 0 ? lines.component : lines.attribute, Qt::ElideRight,
                                     column - 4));
    }
    // Shifted by the column width, so Draw's coordinates and clip rectangle land right of the
    // names.
    p.translate(column, 0);
    Draw(p);
    return image;
}

bool CWaveViewWnd::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = wave::CursorTooltipAt(Overlay(), help->pos().x(), help->pos().y());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        // Always handled: an empty tip hides any earlier tooltip instead of passing the event on.
        return true;
    }
    return QWidget::event(e);
}

void CWaveViewWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const int x = int(e->position().x());
        // Shift+left click places cursor B; a plain left click places cursor A.
        if (e->modifiers() & Qt::ShiftModifier)
            SetCursorBX(x);
        else
            SetCursorX(x);
    }
    QWidget::mousePressEvent(e);
}

void CWaveViewWnd::wheelEvent(QWheelEvent* e) {
    // One notch is 120 units of angle delta. Example: 240 gives two steps in, −120 one step out;
    // deltas under 120 give zero steps.
    const int notches = e->angleDelta().y() / 120;
    if (e->modifiers() & Qt::ControlModifier) {
        // About the mouse: one zoom step per notch.
        const int x = int(e->position().x());
        // Each call zooms one step; after the first, ZoomAt reuses its stored anchor, so the place
        // under the pointer does not drift across the notches.
        for (int i = 0; i < std::abs(notches); ++i) ZoomAt(x, notches);
        e->accept();
        return;
    }
    // Without Ctrl the wheel scrolls the recording, as over the scroll bar.
    QCoreApplication::sendEvent(m_scroll, e);
}

void CWaveViewWnd::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Escape:
            // Escape emits CursorsChanged only when it actually removes a cursor.
            if (m_cursorA || m_cursorB) {
                m_cursorA.reset();
                m_cursorB.reset();
                update();
                emit CursorsChanged();
            }
            return;
        // The arrows do not move the view themselves; EdgeStepRequested leaves finding the edge to
        // whoever handles it.
        case Qt::Key_Left:
            emit EdgeStepRequested(-1);
            return;
        case Qt::Key_Right:
            emit EdgeStepRequested(+1);
            return;
        default:
            QWidget::keyPressEvent(e);
    }
}

void CWaveViewWnd::resizeEvent(QResizeEvent* e) {
    const int sh = m_scroll->sizeHint().height();
    m_scroll->setGeometry(0, height() - sh, width(), sh);
    // The number of samples that fit depends on the width, so the range is recomputed on each
    // resize.
    UpdateScroll();
    update();
    QWidget::resizeEvent(e);
    emit ViewChanged();
}

void CWaveViewWnd::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("waveMenu"));
    menu.addAction(QStringLiteral("导出VCD文件..."), this, &CWaveViewWnd::ExportVcd);
    menu.addAction(QStringLiteral("导出CSV文件..."), this, &CWaveViewWnd::ExportCsv);
    menu.addSeparator();
    menu.addAction(QStringLiteral("保存为PNG图片..."), this, &CWaveViewWnd::SavePng);
    menu.addSeparator();
    QAction* fit = menu.addAction(QStringLiteral("适合窗口"), this, &CWaveViewWnd::ZoomFit);
    // Fit to window is disabled for an empty record, and Clear cursors is disabled while no cursor
    // is set.
    fit->setEnabled(m_nSamples > 0);
    QAction* clear = menu.addAction(QStringLiteral("清除光标"), this, [this] {
        m_cursorA.reset();
        m_cursorB.reset();
        update();
        emit CursorsChanged();
    });
    clear->setEnabled(m_cursorA || m_cursorB);
    // Runs a modal menu loop; the chosen action's slot runs before exec returns.
    menu.exec(e->globalPos());
}

namespace {
QString WithSuffix(const QString& path, const char* suffix) {
    // Adds the extension only when the name has none. Example: "wave" becomes "wave.vcd", while
    // "wave.txt" stays as it is.
    return QFileInfo(path).suffix().isEmpty() ? path + '.' + suffix : path;
}
}  // namespace

void CWaveViewWnd::WriteFile(const QString& path, const QByteArray& data) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any existing file untouched.
    QSaveFile file(path);
    // Failing to open, writing short, or failing to commit each show the same message, with the
    // file's error text.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        CMessageService::Get().Inform(
            this, QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
}

void CWaveViewWnd::ExportVcd() {
    const QString path =
        CMessageService::Get().AskSaveFile(this, QStringLiteral("VCD 波形文件 (*.vcd)"));
    if (!path.isEmpty()) WriteFile(WithSuffix(path, "vcd"), wave::ToVcd(Record()));
}

void CWaveViewWnd::ExportCsv() {
    const QString path =
        CMessageService::Get().AskSaveFile(this, QStringLiteral("CSV 文件 (*.csv)"));
    if (!path.isEmpty()) WriteFile(WithSuffix(path, "csv"), wave::ToCsv(Record()));
}

void CWaveViewWnd::SavePng() {
    const QString path =
        CMessageService::Get().AskSaveFile(this, QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty()) return;
    const QString file = WithSuffix(path, "png");
    // The PNG is the name-column image, not the plain client render.
    if (!RenderWithNames().save(file, "PNG"))
        CMessageService::Get().Inform(this, QStringLiteral("无法写入文件 %1").arg(file));
}
