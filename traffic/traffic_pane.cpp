/*
 * Builds the traffic pane's widgets around one CTrafficModel and wires them together. The combo
 * box, text field, pause box and clear button drive the model's filters, pause and Clear, and the
 * model's CountsChanged refreshes the notice label. Events reach the table from the device
 * observer through CTrafficFeed, whose Ready signal calls TakeEvents to move them into the model.
 * SetObserving attaches and detaches that observer and starts or stops the timer that refreshes
 * the link numbers line.
 */
#include "traffic/traffic_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "traffic/traffic_feed.h"
#include "traffic/traffic_model.h"
#include "traffic/traffic_texts.h"
#include "ui/message_service.h"
#include "ui/user_settings.h"

namespace {
// The command filter's entries, in code order; the unsolicited codes come last.
const int kFilterCodes[] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14,
                            15, 16, 17, 18, 19, 30, 51, 52, 53, 54, 20, 100};
}  // namespace

// The model, feed and timer are children of the pane and are created before any widget, so the
// connections below can use them.
CTrafficPane::CTrafficPane(CDevice& device, QWidget* parent)
    : QWidget(parent),
      m_device(device),
      m_model(new CTrafficModel(CTrafficModel::kDefaultBound, this)),
      m_feed(new CTrafficFeed(this)),
      m_statsTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("trafficPane"));
    m_command = new QComboBox(this);
    m_command->setObjectName(QStringLiteral("trafficCommand"));
    // The first entry carries kAllCommands as its item data, and every other entry carries its
    // command code, which the lambda below reads back.
    m_command->addItem(QStringLiteral("全部命令"), CTrafficModel::kAllCommands);
    for (int code : kFilterCodes) m_command->addItem(traffic::CommandName(code), code);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("trafficText"));
    m_text->setPlaceholderText(QStringLiteral("筛选: 操作、对象、结果…"));
    m_text->setClearButtonEnabled(true);
    m_pause = new QCheckBox(QStringLiteral("暂停"), this);
    m_pause->setObjectName(QStringLiteral("trafficPause"));
    auto* clear = new QPushButton(QStringLiteral("清除"), this);
    clear->setObjectName(QStringLiteral("trafficClear"));
    auto* save = new QPushButton(QStringLiteral("保存抓包…"), this);
    save->setObjectName(QStringLiteral("trafficSave"));
    m_stats = new QLabel(this);
    m_stats->setObjectName(QStringLiteral("trafficStats"));
    m_stats->setToolTip(
        QStringLiteral("本连接: 请求数, 重发次数, 无应答的请求, 丢弃的迟到回应, "
                       "往返时间估计及其波动, 下一请求的重发时限"));
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("trafficNotice"));
    m_notice->setStyleSheet(QStringLiteral("color: #a05000"));
    m_notice->hide();

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("trafficTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Rows are one text line high plus a small margin, since word wrap is off.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(false);
    // Only the Object column stretches with the pane. The loop gives every other column a fixed
    // width from widths, indexed by the Column enum.
    m_table->horizontalHeader()->setSectionResizeMode(CTrafficModel::Object, QHeaderView::Stretch);
    const int widths[CTrafficModel::ColumnCount] = {90, 44, 150, 56, 120, 160, 110, 70, 70};
    for (int c = 0; c < CTrafficModel::ColumnCount; ++c)
        if (c != CTrafficModel::Object) m_table->setColumnWidth(c, widths[c]);

    auto* filters = new QHBoxLayout;
    filters->addWidget(m_command);
    filters->addWidget(m_text, 1);
    filters->addWidget(m_pause);
    filters->addWidget(clear);
    filters->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(m_stats);
    layout->addLayout(filters);
    layout->addWidget(m_notice);
    layout->addWidget(m_table, 1);

    // The feed's Ready signal and SetObserving(false) are the two paths that move events into the
    // model.
    connect(m_feed, &CTrafficFeed::Ready, this, &CTrafficPane::TakeEvents);
    connect(m_command, &QComboBox::currentIndexChanged, this,
            [this] { m_model->SetCommandFilter(m_command->currentData().toInt()); });
    // The text field, pause box and clear button call the model slots directly, with no extra
    // handling in the pane.
    connect(m_text, &QLineEdit::textChanged, m_model, &CTrafficModel::SetTextFilter);
    connect(m_pause, &QCheckBox::toggled, m_model, &CTrafficModel::SetPaused);
    connect(clear, &QPushButton::clicked, m_model, &CTrafficModel::Clear);
    connect(save, &QPushButton::clicked, this, &CTrafficPane::OnSave);
    connect(m_model, &CTrafficModel::CountsChanged, this, &CTrafficPane::UpdateNotice);
    // The timer is only configured here; SetObserving starts it.
    m_statsTimer->setInterval(kStatsMs);
    connect(m_statsTimer, &QTimer::timeout, this, &CTrafficPane::RefreshStats);
    // Fills the stats line at once, so it is not empty before the first tick.
    RefreshStats();
}

// The observer must be detached first, because its lambda holds a raw pointer to the feed, a child
// that is deleted after this destructor body.
CTrafficPane::~CTrafficPane() { SetObserving(false); }

// A call with the current value does nothing, so the observer is never set twice.
void CTrafficPane::SetObserving(bool on) {
    if (on == m_observing) return;
    m_observing = on;
    if (on) {
        CTrafficFeed* feed = m_feed;
        // The lambda captures the feed rather than the pane and pushes each event to it.
        m_device.SetTrafficObserver([feed](const TTrafficEvent& e) { feed->Push(e); });
        m_statsTimer->start();
        RefreshStats();
    } else {
        m_device.SetTrafficObserver(nullptr);
        m_statsTimer->stop();
        // Drains whatever the feed still holds once the observer is gone.
        TakeEvents();
    }
}

void CTrafficPane::TakeEvents() {
    std::vector<TTrafficEvent> events = m_feed->Take();
    if (events.empty()) return;
    // Follow the newest row only when the user is at the bottom already.
    QScrollBar* bar = m_table->verticalScrollBar();
    // Measured before Append, because inserting rows raises the maximum. An empty table has value
    // and maximum 0 and so counts as at the end.
    const bool atEnd = bar->value() >= bar->maximum();
    m_model->Append(std::move(events));
    // While paused the model only holds the events, so there is no new row to scroll to.
    if (atEnd && !m_model->Paused()) m_table->scrollToBottom();
}

void CTrafficPane::RefreshStats() {
    TLinkStats stats;
    // When LinkStats returns false, the line shows the not-connected text instead of numbers.
    m_stats->setText(m_device.LinkStats(&stats) ? traffic::StatsText(stats)
                                                : QStringLiteral("未连接"));
}

QString CTrafficPane::StatsLine() const { return m_stats->text(); }
QString CTrafficPane::NoticeLine() const {
    // isVisible is false when UpdateNotice hid the label for an empty notice, so a hidden notice
    // reads as empty.
    return m_notice->isVisible() ? m_notice->text() : QString();
}

// Example: dropped 120, bound 50000 and held 7 give both parts joined by a semicolon. Dropped 0
// and held 0 give an empty string, which hides the label.
QString CTrafficPane::DroppedNotice(uint64_t dropped, int bound, int held) {
    QStringList parts;
    if (dropped > 0)
        parts << QStringLiteral("只保留最近 %1 条, 较早的 %2 条已移除").arg(bound).arg(dropped);
    if (held > 0) parts << QStringLiteral("暂停中, %1 条新记录待显示").arg(held);
    return parts.join(QStringLiteral("; "));
}

void CTrafficPane::UpdateNotice() {
    const QString text =
        DroppedNotice(m_model->DroppedCount(), m_model->Bound(), m_model->HeldCount());
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

// Saves what ShownEvents returns, so the file reflects the current filters. On failure the user is
// told the path before false is returned.
bool CTrafficPane::SaveShown(const QString& path) {
    if (SaveTrafficEvents(path, m_model->ShownEvents())) return true;
    CMessageService::Get().Inform(this, QStringLiteral("无法保存抓包文件 %1").arg(path));
    return false;
}

void CTrafficPane::OnSave() {
    const QString path = CMessageService::Get().AskSaveFileOf(
        this, QStringLiteral("抓包文件 (*.pcapng);;所有文件 (*)"),
        QString::fromUtf8(FileKind::kCapture));
    // An empty path returns without saving.
    if (path.isEmpty()) return;
    // A path without a suffix gets .pcapng: capture becomes capture.pcapng, while capture.bin is
    // kept as it is.
    SaveShown(QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".pcapng") : path);
}
