/*
 * The output pane: lines logged through the device reach a receiver, possibly on another thread,
 * which copies them to an optional file logger and pushes them into an intake; the intake's wake
 * posts OnWake to the pane's thread, and OnWake moves batches into the model no faster than the
 * flush interval allows. The model keeps the history, the filter, the pause state and the counts,
 * and the tool row, the find bar and the list are views and controls over it. Export copies the
 * shown lines to a worker thread that writes a CSV or JSON file atomically. The receiver installed
 * by AttachLog is removed by DetachLog, which the destructor calls before anything else.
 */
#include "app/output_bar.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "app/output_export.h"
#include "app/xlog.h"
#include "base/atomic_file.h"
#include "device/device.h"
#include "ui/framed_pane.h"
#include "ui/message_service.h"

namespace {
// Draws the time column in its own (possibly smaller) font.
class CTimeDelegate : public QStyledItemDelegate {
  public:
    CTimeDelegate(const QFont& font, QObject* parent) : QStyledItemDelegate(parent), m_font(font) {}

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The base fills the option from the model (text, icon, alignment); only the font is then
        // replaced, so the time column keeps every other look of a normal cell.
        option->font = m_font;
    }

  private:
    QFont m_font;
};

// The file logger's level of a pane line: errors stay errors, the rest are messages.
int FileLogLevel(unsigned level) { return level == 1 ? CxLog::Error : CxLog::Message; }
}  // namespace

COutputList::COutputList(COutputModel* model, QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("outputList"));
    setModel(model);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setIconSize(QSize(16, 16));
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the text column follows the pane
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The pane's font, then CJK fonts for the Chinese texts where it lacks them.
    QFont f;
    // The families are tried in order, so a glyph missing from the first font is taken from the
    // next one that has it.
    f.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("WenQuanYi Micro Hei"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")});
    f.setPixelSize(16);
    f.setWeight(QFont::Normal);
    f.setStyleHint(QFont::SansSerif);
    setFont(f);
    // The time column is 60 pixels wide; where this machine's font draws "HH:MM:SS" wider,
    // the time is drawn smaller rather than cut.
    m_timeFont = f;
    // Example: with the 60-pixel time column the sample text must fit in 54 pixels; a font drawing
    // it 58 pixels wide at 16 px steps down one pixel at a time until it fits, but never below 9
    // px, where it may still be cut.
    while (m_timeFont.pixelSize() > 9 &&
           QFontMetrics(m_timeFont).horizontalAdvance(QStringLiteral("00:00:00")) > kTimeWidth - 6)
        m_timeFont.setPixelSize(m_timeFont.pixelSize() - 1);
    // The delegate is parented to the list, so it lives as long as the view, and it keeps its own
    // copy of the shrunken font.
    setItemDelegateForColumn(COutputModel::TimeColumn, new CTimeDelegate(m_timeFont, this));
    // Every row has the same height, so the rows cost nothing to lay out.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height comes from the full-size pane font, not the time font, so shrinking the time
    // text never changes the rows.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 4);
    horizontalHeader()->setMinimumSectionSize(16);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setColumnWidth(COutputModel::IconColumn, kIconWidth);
    setColumnWidth(COutputModel::TimeColumn, kTimeWidth);
    setColumnWidth(COutputModel::TextColumn, 600);

    // A reader scrolled away from the newest line keeps the rows on screen: the scroll position
    // moves down by the rows inserted above it. (Connected after the headers' own handlers, so
    // the row count is current when the geometry is updated.)
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int) {
                // Only inserts at row 0, where the newest lines go, move what is on screen; any
                // other insert records 0, which makes the rowsInserted handler do nothing. A
                // reader already at the top (value 0) is also left alone, so the view keeps
                // following the newest lines.
                m_topBeforeInsert = first == 0 ? verticalScrollBar()->value() : 0;
            });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                if (first != 0 || m_topBeforeInsert <= 0) return;
                updateGeometries();
                // Example: a reader at scroll value 10 (per-item scrolling, so rows), with rows 0
                // to 2 inserted, moves to 13 and sees the same lines. updateGeometries runs first
                // so the scroll bar's range already counts the new rows and the value is not
                // clamped.
                verticalScrollBar()->setValue(m_topBeforeInsert + last - first + 1);
            });
}

void COutputList::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Rows only: the text column may be wider than the viewport (the vertical scroll bar takes
    // its share), and scrolling sideways to a clicked text would hide the icon and the time.
    QTableView::scrollTo(index.sibling(index.row(), COutputModel::IconColumn), hint);
}

// The text column gets what is left of the pane after 2 pixels and the two fixed columns, and
// never a negative width.
void COutputList::LayoutColumns(int paneWidth) {
    setColumnWidth(COutputModel::IconColumn, kIconWidth);
    setColumnWidth(COutputModel::TimeColumn, kTimeWidth);
    setColumnWidth(COutputModel::TextColumn, qMax(0, paneWidth - 2 - kIconWidth - kTimeWidth));
}

// The intake's wake callback only posts OnWake as a queued call, so it may run on any thread while
// OnWake and Flush always run on the pane's thread; the model and the intake are given the same
// capacity.
COutputBar::COutputBar(QWidget* parent, size_t capacity)
    : QDockWidget(QStringLiteral("输出"), parent),
      m_model(new COutputModel(capacity, this)),
      m_intake(
          [this] { QMetaObject::invokeMethod(this, &COutputBar::OnWake, Qt::QueuedConnection); },
          capacity) {
    setObjectName(QStringLiteral("outputBar"));
    m_list = new COutputList(m_model);
    // Single-shot: OnWake starts it only when a flush has to wait, and Flush stops it.
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &COutputBar::Flush);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(CreateToolRow());
    // Stretch 1 gives the list all spare height; the tool row and the find bar keep their natural
    // heights.
    column->addWidget(new CFramedPane(m_list, content), 1);
    column->addWidget(CreateFindBar());
    setWidget(content);

    // Ctrl+F anywhere inside the pane, not in the rest of the window.
    auto* find = new QShortcut(QKeySequence::Find, content, nullptr, nullptr,
                               Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &COutputBar::ShowFindBar);

    connect(m_model, &COutputModel::CountsChanged, this, &COutputBar::UpdateCounts);
    connect(m_model, &COutputModel::ComponentsChanged, this, &COutputBar::UpdateComponents);
    // Sets the counts label once for the empty model; later changes arrive through CountsChanged.
    UpdateCounts();
}

COutputBar::~COutputBar() {
    // Detaching first means the device pushes no more lines and posts no more wakes to a pane
    // being destroyed.
    DetachLog();
    if (m_exportThread) {
        // The file is finished rather than left half written; its outcome goes unreported.
        disconnect(m_exportThread, nullptr, this, nullptr);
        m_exportThread->wait();
        delete m_exportThread;
    }
}

QWidget* COutputBar::CreateToolRow() {
    auto* row = new QWidget;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(2, 2, 2, 2);
    m_pauseButton = new QToolButton(row);
    m_pauseButton->setObjectName(QStringLiteral("outputPause"));
    m_pauseButton->setText(QStringLiteral("暂停"));
    m_pauseButton->setCheckable(true);
    connect(m_pauseButton, &QToolButton::toggled, this, &COutputBar::SetPaused);

    m_filterEdit = new QLineEdit(row);
    m_filterEdit->setObjectName(QStringLiteral("outputFilter"));
    m_filterEdit->setPlaceholderText(QStringLiteral("过滤"));
    m_filterEdit->setClearButtonEnabled(true);
    connect(m_filterEdit, &QLineEdit::textChanged, this, &COutputBar::ApplyFilter);

    m_levelBox = new QComboBox(row);
    m_levelBox->setObjectName(QStringLiteral("outputLevel"));
    // Each item's data is the level the filter takes; 0 stands for every level.
    m_levelBox->addItem(QStringLiteral("全部级别"), 0u);
    m_levelBox->addItem(QStringLiteral("错误"), 1u);
    m_levelBox->addItem(QStringLiteral("普通"), 2u);
    m_levelBox->addItem(QStringLiteral("调试"), 3u);
    connect(m_levelBox, &QComboBox::currentIndexChanged, this, &COutputBar::ApplyFilter);

    m_componentBox = new QComboBox(row);
    m_componentBox->setObjectName(QStringLiteral("outputComponent"));
    m_componentBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Item 0 always stays first; UpdateComponents only replaces the items after it, and
    // ApplyFilter reads index 0 as no component filter.
    m_componentBox->addItem(QStringLiteral("全部组件"));
    connect(m_componentBox, &QComboBox::currentIndexChanged, this, &COutputBar::ApplyFilter);

    auto* exportButton = m_exportButton = new QToolButton(row);
    exportButton->setObjectName(QStringLiteral("outputExport"));
    exportButton->setText(QStringLiteral("导出"));
    // A press opens the format menu at once; the button has no action of its own.
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(exportButton);
    QAction* csv = menu->addAction(QStringLiteral("导出CSV..."));
    csv->setObjectName(QStringLiteral("outputExportCsv"));
    connect(csv, &QAction::triggered, this, [this] { AskExport(ExportFormat::Csv); });
    QAction* json = menu->addAction(QStringLiteral("导出JSON..."));
    json->setObjectName(QStringLiteral("outputExportJson"));
    connect(json, &QAction::triggered, this, [this] { AskExport(ExportFormat::Json); });
    exportButton->setMenu(menu);

    m_countsLabel = new QLabel(row);
    m_countsLabel->setObjectName(QStringLiteral("outputCounts"));

    lay->addWidget(m_pauseButton);
    lay->addWidget(m_filterEdit, 1);
    lay->addWidget(m_levelBox);
    lay->addWidget(m_componentBox);
    lay->addWidget(exportButton);
    lay->addWidget(m_countsLabel);
    return row;
}

QWidget* COutputBar::CreateFindBar() {
    m_findBar = new QWidget;
    m_findBar->setObjectName(QStringLiteral("outputFindBar"));
    auto* lay = new QHBoxLayout(m_findBar);
    lay->setContentsMargins(2, 2, 2, 2);
    m_findEdit = new QLineEdit(m_findBar);
    m_findEdit->setObjectName(QStringLiteral("outputFind"));
    auto* previous = new QToolButton(m_findBar);
    previous->setText(QStringLiteral("上一个"));
    auto* next = new QToolButton(m_findBar);
    next->setText(QStringLiteral("下一个"));
    auto* close = new QToolButton(m_findBar);
    close->setText(QStringLiteral("关闭"));
    m_findStatus = new QLabel(m_findBar);
    m_findStatus->setObjectName(QStringLiteral("outputFindStatus"));
    lay->addWidget(new QLabel(QStringLiteral("查找:"), m_findBar));
    lay->addWidget(m_findEdit, 1);
    lay->addWidget(previous);
    lay->addWidget(next);
    lay->addWidget(m_findStatus);
    lay->addWidget(close);
    // Newer lines are above, so "上一个" looks upwards and "下一个" (and Enter) downwards.
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { FindNext(true); });
    connect(previous, &QToolButton::clicked, this, [this] { FindNext(false); });
    connect(next, &QToolButton::clicked, this, [this] { FindNext(true); });
    // Focus goes back to the list so the keyboard acts on the rows after the bar is hidden.
    auto hide = [this] {
        m_findBar->hide();
        m_list->setFocus();
    };
    connect(close, &QToolButton::clicked, this, hide);
    // Escape closes the bar only while focus is inside it, so it does not take Escape from the
    // rest of the pane.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_findBar, nullptr, nullptr,
                                 Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, hide);
    m_findBar->hide();
    return m_findBar;
}

void COutputBar::AttachLog(CDevice& device, CxLog* fileLog) {
    DetachLog();
    // Replaces any earlier receiver; the lambda runs on whatever thread the device logs from and
    // touches only the file logger and the intake, never the widgets. fileLog may be null, and the
    // file gets the text but not the pane's time.
    m_logDevice = &device;
    device.SetLogReceiver(
        [this, fileLog](unsigned level, const QString& time, const QString& text) {
            if (fileLog)
                fileLog->LogWrite(nullptr, "输出", 0, FileLogLevel(level), "%s",
                                  text.toUtf8().constData());
            m_intake.Push(level, time, text);
        });
}

void COutputBar::DetachLog() {
    // Once this returns, the receiver runs no more: nothing is queued for a dead pane.
    if (m_logDevice) m_logDevice->SetLogReceiver(nullptr);
    m_logDevice = nullptr;
}

void COutputBar::OnWake() {
    // Before the first flush the elapsed time counts as a full interval, so the first batch can be
    // shown at once. A zero delay flushes now; otherwise a timer already running is left as it is,
    // so many wakes within one interval give a single flush.
    const int delay = COutputIntake::FlushDelay(
        m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFlushIntervalMs, kFlushIntervalMs);
    if (delay == 0)
        Flush();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start(delay);
}

void COutputBar::Flush() {
    // Stopping the timer keeps a pending timeout from flushing again right after this flush; the
    // clock restarts so the next wake measures from here.
    m_flushTimer.stop();
    m_sinceFlush.start();
    COutputIntake::Batch batch = m_intake.Take();
    // The intake's dropped count goes to the model with the lines, which keeps the total shown in
    // the counts label.
    m_model->Append(std::move(batch.lines), batch.dropped);
}

void COutputBar::SetPaused(bool paused) {
    // Called both from the button and directly: a direct call whose state differs from the button
    // only sets the button, whose toggled signal calls back with a matching state, so the body
    // below runs once per change.
    if (m_pauseButton->isChecked() != paused) {
        m_pauseButton->setChecked(paused);  // its toggled signal comes back here
        return;
    }
    Flush();  // what arrived before the press belongs to the rows shown until now
    m_model->SetPaused(paused);
}

void COutputBar::ApplyFilter() {
    OutputFilter filter;
    filter.text = m_filterEdit->text();
    filter.level = m_levelBox->currentData().toUInt();
    // The component stays empty, meaning every component, while "全部组件" is selected.
    if (m_componentBox->currentIndex() > 0) filter.component = m_componentBox->currentText();
    m_model->SetFilter(filter);
}

void COutputBar::UpdateCounts() {
    QStringList parts;
    if (m_model->Paused())
        parts << QStringLiteral("已暂停，收到 %1 条").arg(m_model->ArrivedWhilePaused());
    if (m_model->Dropped() > 0) parts << QStringLiteral("已丢弃 %1 条").arg(m_model->Dropped());
    // With nothing paused and nothing dropped the label is empty.
    m_countsLabel->setText(parts.join(QStringLiteral("  ")));
}

void COutputBar::UpdateComponents() {
    // The selection is remembered by text because rebuilding the items shifts their indices.
    const QString current =
        m_componentBox->currentIndex() > 0 ? m_componentBox->currentText() : QString();
    // Blocking keeps the intermediate removals and additions from firing ApplyFilter.
    QSignalBlocker block(m_componentBox);
    while (m_componentBox->count() > 1) m_componentBox->removeItem(1);
    m_componentBox->addItems(m_model->Components());
    // A component no longer in the model's list gives findText -1, which falls back to item 0.
    m_componentBox->setCurrentIndex(qMax(0, m_componentBox->findText(current)));
}

void COutputBar::AskExport(ExportFormat format) {
    const bool csv = format == ExportFormat::Csv;
    QString path = CMessageService::Get().AskSaveFile(
        this, csv ? QStringLiteral("CSV 文件 (*.csv)") : QStringLiteral("JSON 文件 (*.json)"));
    if (path.isEmpty()) return;
    // A suffix is added only when none was typed: "log" becomes "log.csv", while "log.txt" is kept
    // as it is.
    if (QFileInfo(path).suffix().isEmpty()) path += csv ? ".csv" : ".json";
    Export(path, format);
}

bool COutputBar::Export(const QString& path, ExportFormat format) {
    // Only one export runs at a time; a second request while the worker runs returns false and
    // writes nothing.
    if (m_exportThread) return false;
    // Flushing first puts the lines still waiting in the intake into the model, so the export
    // includes them.
    Flush();
    // Copies share their texts with the history (implicitly shared strings), so the copy is
    // cheap and the worker never reads lines the pane lets go meanwhile.
    struct Job {
        std::vector<OutputLine> lines;
        bool ok = false;
        std::string error;
    };
    auto job = std::make_shared<Job>();
    const std::vector<const OutputLine*> shown = m_model->ShownLines();
    job->lines.reserve(shown.size());
    for (const OutputLine* line : shown) job->lines.push_back(*line);
    const std::string file = path.toStdString();
    // The worker builds its own pointer list over the job's copies, because the writers take
    // pointers and the model's pointers may be let go meanwhile.
    m_exportThread = QThread::create([job, file, format] {
        std::vector<const OutputLine*> lines;
        lines.reserve(job->lines.size());
        for (const OutputLine& line : job->lines) lines.push_back(&line);
        const QByteArray bytes =
            format == ExportFormat::Csv ? OutputLinesCsv(lines) : OutputLinesJson(lines);
        job->ok =
            kvs::WriteFileAtomically(file, bytes.constData(), size_t(bytes.size()), &job->error);
    });
    // With the pane as the context object this handler runs on the pane's thread; deleteLater is
    // used because the thread object is emitting this very signal.
    connect(m_exportThread, &QThread::finished, this, [this, job] {
        m_exportThread->deleteLater();
        m_exportThread = nullptr;
        m_exportButton->setEnabled(true);
        m_exportButton->setText(QStringLiteral("导出"));
        if (!job->ok)
            CMessageService::Get().Inform(
                this, QStringLiteral("导出失败：%1").arg(QString::fromStdString(job->error)));
        emit ExportFinished(job->ok);
    });
    m_exportButton->setEnabled(false);
    // The button stays disabled and shows the number of lines until the finished handler restores
    // it.
    m_exportButton->setText(QStringLiteral("正在导出 %1 条…").arg(job->lines.size()));
    m_exportThread->start();
    return true;
}

void COutputBar::ShowFindBar() {
    m_findBar->show();
    m_findEdit->setFocus();
    m_findEdit->selectAll();
}

bool COutputBar::FindNext(bool forward) {
    const QString needle = m_findEdit->text();
    const QModelIndex current = m_list->currentIndex();
    // Without a current row the search starts from -1.
    int from = current.isValid() ? current.row() : -1;
    // A new search text may match the current line itself; "again" moves past it.
    if (needle != m_lastFind && from >= 0) from += forward ? -1 : 1;
    m_lastFind = needle;
    const int row = m_model->FindRow(needle, from, forward);
    // "未找到" is shown only for a non-empty text; an empty text just clears the status.
    m_findStatus->setText(row < 0 && !needle.isEmpty() ? QStringLiteral("未找到") : QString());
    if (row < 0) return false;
    const QModelIndex index = m_model->index(row, COutputModel::TextColumn);
    m_list->setCurrentIndex(index);
    m_list->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

void COutputBar::resizeEvent(QResizeEvent* e) {
    QDockWidget::resizeEvent(e);
    // The columns are laid out from the dock's width, so the text column shrinks and grows with
    // the pane.
    m_list->LayoutColumns(width());
}
