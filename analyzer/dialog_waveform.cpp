/*
 * Implements the logic analyzer's sampling strip: it builds the controls in groups, lays them out
 * in rows with strip::LayOut, and routes each user action to an attribute write on the component
 * manager through the device model. A start writes the start attribute and runs a timer whose
 * OnPoll reads that attribute until it reads "false". FetchRecording then reads the byte count and
 * memory data, builds a wave::Recording, keeps it in m_history and hands it to the wave view. The
 * recordings combo, the measurement channel combo and the measurement table are rebuilt from the
 * history and the view's record whenever those change. The constructor must create the controls
 * before connecting them, and sets m_bInitialized last so that resizeEvent does nothing until the
 * view exists.
 */
#include "analyzer/dialog_waveform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>

#include "analyzer/measure_table.h"
#include "analyzer/sample_point_chooser.h"
#include "analyzer/sampling_rules.h"
#include "analyzer/vcd_import.h"
#include "device/device.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"
#include "ui/message_service.h"

namespace {
// Attributes of the component manager that carry the sampling.
const QString kStart = QStringLiteral(KVS_ATTR_SAMPLING_START);
const QString kTriggerOn = QStringLiteral(KVS_ATTR_SAMPLING_TRIGGER);
const QString kRising = QStringLiteral(KVS_ATTR_SAMPLING_RISING);
const QString kPeriod = QStringLiteral(KVS_ATTR_SAMPLING_PERIOD_US);
const QString kPoints = QStringLiteral(KVS_ATTR_SAMPLING_POINTS);
const QString kTriggerPin = QStringLiteral(KVS_ATTR_SAMPLING_TRIGGER_PIN);
const QString kRecord = QStringLiteral(KVS_ATTR_SAMPLING_DATA);
const QString kTriggerStart = QStringLiteral(KVS_ATTR_SAMPLING_TRIGGER_POS);
// Reads are compared against these exact texts; a failed Read gives empty text, which equals
// neither.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// Control sizes are given in dialog units of the strip's 9-point font.
int Du(int units) { return units * 3 / 2; }

// Left x of the channel label text that paintEvent draws.
constexpr int kLabelX = 2;
constexpr int kInGroupGap = 4;  // between the controls of one group
// The recordings combo's width; its drop-down list is made 80 pixels wider than this.
constexpr int kRecordingsWidth = 210;
// Width of each edge button, also subtracted when sizing the measurement channel combo.
constexpr int kEdgeButton = 26;

// One chooser shared by every strip; an empty function makes OnSamplePoints fall back to
// DefaultSamplePointChooser.
CDialogWaveform::SamplePointChooser& Chooser() {
    static CDialogWaveform::SamplePointChooser chooser;
    return chooser;
}
}  // namespace

// Passing an empty function restores the default, because OnSamplePoints tests the stored function
// before using it.
void CDialogWaveform::SetSamplePointChooser(SamplePointChooser chooser) {
    Chooser() = std::move(chooser);
}

CDialogWaveform::CDialogWaveform(CDeviceModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_device(model.Device()) {
    setObjectName(QStringLiteral("CDialogWaveform"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The strip asks for height by width, because its groups wrap into more rows as it narrows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_fontLabels.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                              QStringLiteral("Noto Sans CJK SC"),
                              QStringLiteral("WenQuanYi Micro Hei")});
    m_fontLabels.setPixelSize(12);
    m_fontLabels.setWeight(QFont::Normal);

    CreateControls();
    // The timer must exist before ConnectControls, which connects its timeout.
    m_poll = new QTimer(this);
    m_poll->setObjectName(QStringLiteral("samplingPoll"));
    m_poll->setInterval(kPollMs);
    ConnectControls();

    // Initialisation as the dialog's creation does it.
    m_szComponent = QStringLiteral(KVS_COMPONENT_MANAGER);
    // The item positions are the indices that OnTriggerModeChanged and LabelColor compare against
    // sampling::kModeFree, kModeRising and kModeFalling.
    m_cbTriggerMode->clear();
    m_cbTriggerMode->addItems(
        {QStringLiteral("自由采样"), QStringLiteral("上升沿触发"), QStringLiteral("下降沿触发")});
    // The strip is sized first so that the layout gives the view a real rectangle to be created
    // in.
    resize(sizeHint());
    m_layout = strip::LayOut(GroupSizes(), size());
    m_wndWave.CreateView(this, m_layout.view);
    // Fills the measurement channel combo from the view's record, which the measurement table then
    // shows.
    ChannelNamesChanged();
    Arrange();
    // The resize above has already run resizeEvent; this flag is set last so that Arrange only
    // runs once the view exists.
    m_bInitialized = true;
}

void CDialogWaveform::CreateControls() {
    // Each helper fixes the size, so GroupSizes and PlaceInRow read that fixed size back as the
    // hint.
    auto label = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setFixedWidth(l->sizeHint().width());
        return l;
    };
    auto button = [this](const QString& text, const char* name, int width, int height) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(width, height);
        return b;
    };
    auto combo = [this](const char* name, int width) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setFixedWidth(width);
        return c;
    };
    // Du(54) = 54 * 3 / 2 = 81 pixels wide and Du(19) = 28 pixels high.
    m_btnSamplePoints = button(QStringLiteral("采样点设置"), "btnSamplePoints", Du(54), Du(19));
    m_editPeriod = new QLineEdit(this);
    m_editPeriod->setObjectName(QStringLiteral("editPeriod"));
    m_editPeriod->setFixedWidth(Du(40) + 6);
    m_cbTriggerMode = combo("cbTriggerMode", Du(66));
    m_cbTriggerSource = combo("cbTriggerSource", Du(113));
    m_btnStart = button(QStringLiteral("＞"), "btnStart", Du(24), Du(20));
    m_btnStop = button(QStringLiteral("▉"), "btnStop", Du(24), Du(20));
    m_chkRepeat = new QCheckBox(QStringLiteral("连续采样"), this);
    m_chkRepeat->setObjectName(QStringLiteral("chkRepeat"));
    m_chkRepeat->setToolTip(QStringLiteral("每次采样完成后立即开始下一次，直到停止"));
    m_btnZoomIn = button(QStringLiteral("╋"), "btnZoomIn", Du(24), Du(20));
    m_btnZoomOut = button(QStringLiteral("━"), "btnZoomOut", Du(24), Du(20));
    // Created with width 0, then fixed to the width its text needs.
    m_btnZoomFit = button(QStringLiteral("适合窗口"), "btnZoomFit", 0, Du(20));
    m_btnZoomFit->setFixedWidth(m_btnZoomFit->sizeHint().width());
    m_cbRecordings = combo("cbRecordings", kRecordingsWidth);
    m_cbRecordings->view()->setMinimumWidth(kRecordingsWidth + 80);
    m_cbRecordings->setPlaceholderText(QStringLiteral("（无）"));
    m_cbRecordings->setToolTip(QStringLiteral("本次运行的最近 %1 次记录和打开的波形文件")
                                   .arg(CRecordingHistory::kMaxRecordings));
    // The measurement controls fill the row above the table: the channel takes what the range
    // and the two edge buttons leave.
    m_cbMeasureRange = combo("cbMeasureRange", 0);
    m_cbMeasureRange->addItems({QStringLiteral("可见范围"), QStringLiteral("光标之间")});
    // Sized from its hint after the items are added, so the longer of the two texts fits.
    m_cbMeasureRange->setFixedWidth(m_cbMeasureRange->sizeHint().width());
    m_cbMeasureRange->setToolTip(
        QStringLiteral("测量可见部分，或光标A与光标B之间（没有两个光标时测量可见部分）"));
    m_btnPrevEdge = button(QStringLiteral("◀"), "btnPrevEdge", kEdgeButton, strip::kRowHeight);
    m_btnNextEdge = button(QStringLiteral("▶"), "btnNextEdge", kEdgeButton, strip::kRowHeight);
    // The four measure-bar controls and their three gaps add up to exactly the table's width, so
    // the channel combo gets whatever the range combo and the two edge buttons leave.
    m_cbMeasureChannel = combo("cbMeasureChannel", strip::kTableWidth - 3 * kInGroupGap -
                                                       m_cbMeasureRange->width() - 2 * kEdgeButton);
    m_cbMeasureChannel->setToolTip(QStringLiteral("测量的通道"));
    m_btnStart->setToolTip(QStringLiteral("启动采样"));
    m_btnStop->setToolTip(QStringLiteral("停止采样"));
    m_btnZoomIn->setToolTip(QStringLiteral("放大"));
    m_btnZoomOut->setToolTip(QStringLiteral("缩小"));
    m_btnZoomFit->setToolTip(QStringLiteral("显示整个记录（Ctrl+滚轮：以鼠标处为中心缩放）"));
    m_btnPrevEdge->setToolTip(QStringLiteral("上一个边沿（波形区中按 ←）"));
    m_btnNextEdge->setToolTip(QStringLiteral("下一个边沿（波形区中按 →）"));
    m_measureTable = new CMeasureTable(this);

    // Group g is placed into m_layout.groups[g], so this order sets both the row order and the
    // layout's indices.
    m_groups = {
        {m_btnSamplePoints},
        {label(QStringLiteral("采样周期(us)")), m_editPeriod},
        {label(QStringLiteral("触发模式")), m_cbTriggerMode},
        {label(QStringLiteral("触发源")), m_cbTriggerSource},
        {m_btnStart, m_btnStop, m_chkRepeat},
        {m_btnZoomIn, m_btnZoomOut, m_btnZoomFit},
        {label(QStringLiteral("记录")), m_cbRecordings},
    };
    // PlaceInRow puts these left to right in this order.
    m_measureBar = {m_cbMeasureChannel, m_cbMeasureRange, m_btnPrevEdge, m_btnNextEdge};
}

void CDialogWaveform::ConnectControls() {
    connect(m_btnStart, &QPushButton::clicked, this, &CDialogWaveform::OnStart);
    connect(m_btnStop, &QPushButton::clicked, this, &CDialogWaveform::OnStop);
    // The zoom buttons act on the view directly; measurement follows through the view's
    // ViewChanged.
    connect(m_btnZoomIn, &QPushButton::clicked, &m_wndWave, &CWaveViewWnd::ZoomIn);
    connect(m_btnZoomOut, &QPushButton::clicked, &m_wndWave, &CWaveViewWnd::ZoomOut);
    connect(m_btnZoomFit, &QPushButton::clicked, &m_wndWave, &CWaveViewWnd::ZoomFit);
    connect(m_btnSamplePoints, &QPushButton::clicked, this, &CDialogWaveform::OnSamplePoints);
    connect(m_poll, &QTimer::timeout, this, &CDialogWaveform::OnPoll);
    // Only the user's choices write to the device, not the selections RefreshSampling makes.
    connect(m_cbTriggerMode, &QComboBox::activated, this, &CDialogWaveform::OnTriggerModeChanged);
    connect(m_cbTriggerSource, &QComboBox::activated, this,
            &CDialogWaveform::OnTriggerSourceChanged);
    // activated fires only on a user choice, so ListKept's rebuilding of the list does not show a
    // recording.
    connect(m_cbRecordings, &QComboBox::activated, this, &CDialogWaveform::ShowKept);
    connect(&m_history, &CRecordingHistory::Changed, this, &CDialogWaveform::ListKept);
    // currentIndexChanged also fires on programmatic changes; ChannelNamesChanged blocks it while
    // rebuilding and then calls UpdateMeasurement once.
    connect(m_cbMeasureChannel, &QComboBox::currentIndexChanged, this,
            &CDialogWaveform::UpdateMeasurement);
    connect(m_cbMeasureRange, &QComboBox::currentIndexChanged, this,
            &CDialogWaveform::UpdateMeasurement);
    connect(m_btnPrevEdge, &QPushButton::clicked, this, [this] { JumpToEdge(-1); });
    connect(m_btnNextEdge, &QPushButton::clicked, this, [this] { JumpToEdge(+1); });
    connect(&m_wndWave, &CWaveViewWnd::EdgeStepRequested, this, &CDialogWaveform::JumpToEdge);
    connect(&m_wndWave, &CWaveViewWnd::ViewChanged, this, &CDialogWaveform::UpdateMeasurement);
    connect(&m_wndWave, &CWaveViewWnd::CursorsChanged, this, &CDialogWaveform::UpdateMeasurement);
}

CDialogWaveform::~CDialogWaveform() = default;

QWidget* CDialogWaveform::PaneContent() {
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("analyzerScroll"));
    area->setFrameShape(QFrame::NoFrame);
    // With a resizable widget the area sizes the strip to its viewport, down to the strip's
    // minimum, and scrolls below that.
    area->setWidgetResizable(true);
    area->setWidget(this);
    return area;
}

// Each group's width is the sum of its widgets with kInGroupGap between them, and its height is
// the tallest widget's. For example, a 60-pixel label and a 66-pixel edit give 60 + 4 + 66 = 130.
std::vector<QSize> CDialogWaveform::GroupSizes() const {
    std::vector<QSize> sizes;
    for (const std::vector<QWidget*>& group : m_groups) {
        int width = 0, height = 0;
        for (QWidget* w : group) {
            // Bounding the hint by the minimum and maximum makes fixed-size widgets report their
            // fixed size, the same size PlaceInRow uses.
            const QSize hint =
                w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
            width += (width ? kInGroupGap : 0) + hint.width();
            height = std::max(height, hint.height());
        }
        sizes.emplace_back(width, height);
    }
    return sizes;
}

namespace {
// Places the widgets left to right in area, each centred in its height.
void PlaceInRow(const std::vector<QWidget*>& widgets, const QRect& area) {
    int x = area.left();
    for (QWidget* w : widgets) {
        const QSize hint = w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
        // Centred vertically: in a 30-pixel row a 20-pixel widget goes at top + 5.
        w->setGeometry(x, area.top() + (area.height() - hint.height()) / 2, hint.width(),
                       hint.height());
        x += hint.width() + kInGroupGap;
    }
}
}  // namespace

void CDialogWaveform::Arrange() {
    // Recomputed from the current size on each call, so rows re-wrap after a resize.
    m_layout = strip::LayOut(GroupSizes(), size());
    for (size_t g = 0; g < m_groups.size(); ++g) PlaceInRow(m_groups[g], m_layout.groups[g]);
    PlaceInRow(m_measureBar, m_layout.measureBar);
    m_measureTable->setGeometry(m_layout.table);
}

QSize CDialogWaveform::sizeHint() const {
    // Wide enough for the controls in two rows beside a useful wave view.
    const int width = 1000;
    // Height comes from heightForWidth, so the hint is consistent with the wrapped layout at that
    // width.
    return QSize(width, heightForWidth(width));
}

QSize CDialogWaveform::minimumSizeHint() const {
    // The height of one row of controls: a wide strip needs no more; heightForWidth says what
    // a narrower one needs.
    const int width = strip::MinimumWidth(GroupSizes());
    return QSize(width, strip::HeightForWidth(GroupSizes(), 1 << 20));
}

int CDialogWaveform::heightForWidth(int width) const {
    return strip::HeightForWidth(GroupSizes(), width);
}

// True only between a start and EndPolling, OnStop, or the stop in OnPoll.
bool CDialogWaveform::Polling() const { return m_poll->isActive(); }

QString CDialogWaveform::Read(const QString& attribute) {
    // A value that did not come is read as empty text.
    DeviceResult<QString> r = m_model.ReadValue(m_szComponent, attribute);
    return r.Ok() ? r.value : QString();
}

void CDialogWaveform::Write(const QString& attribute, const QString& value) {
    m_model.WriteValue(m_szComponent, attribute, value, true);  // outcome not reported
}

void CDialogWaveform::ShowPeriod() { m_editPeriod->setText(sampling::PeriodDisplay(m_dPeriodUs)); }

void CDialogWaveform::RefreshSampling() {
    // The operation object lives until the end of the method, so all reads below run under this
    // one name.
    CDeviceOperation op(m_device, QStringLiteral("刷新采样设置"));
    // Only one button is disabled: start while the device reports sampling running, otherwise
    // stop.
    if (Read(kStart) == kTrue)
        m_btnStart->setEnabled(false);
    else
        m_btnStop->setEnabled(false);
    const QString triggerOn = Read(kTriggerOn);
    // The edge attribute is read only when triggering is on; otherwise TriggerModeIndex gets empty
    // text for it.
    const QString rising = triggerOn == kTrue ? Read(kRising) : QString();
    // The mode must be set before FetchRecording, which reads the trigger position only outside
    // free mode.
    m_cbTriggerMode->setCurrentIndex(sampling::TriggerModeIndex(triggerOn, rising));
    // Run before FetchRecording, which takes the channel names from the trigger source list.
    RefreshSourceList();
    m_dPeriodUs = sampling::LeadingNumber(Read(kPeriod));
    ShowPeriod();
    FetchRecording();
}

void CDialogWaveform::OnStart() {
    const double previous = m_dPeriodUs;
    // Text that is not a number leaves the previous period in place; the user is told, and
    // sampling still starts.
    if (std::optional<double> typed = sampling::ParsePeriod(m_editPeriod->text()))
        m_dPeriodUs = *typed;
    else
        CMessageService::Get().Inform(this, QStringLiteral("请输入一个数字。"));
    // The period is written only when it changed.
    if (m_dPeriodUs != previous) Write(kPeriod, sampling::PeriodText(m_dPeriodUs));
    Write(kStart, kTrue);
    // Each start begins with a clean silent-reply count.
    m_silentPolls = 0;
    m_poll->start();
    m_btnStart->setEnabled(false);
    m_btnStop->setEnabled(true);
}

void CDialogWaveform::EndPolling() {
    m_poll->stop();
    m_btnStart->setEnabled(true);
    m_btnStop->setEnabled(false);
}

// Runs every kPollMs while sampling; a read of "false" means the recording is complete.
void CDialogWaveform::OnPoll() {
    DeviceResult<QString> r;
    {
        // The tag covers only the read, so the handling below runs outside it.
        CDeviceOperationTag tag(m_device, QStringLiteral("采样轮询"));
        r = m_model.ReadValue(m_szComponent, kStart);
    }
    if (r.NoAnswer()) {
        // A lost reply is a recording still in progress; a device that stays silent is not
        // polled on, so that the window does not hang wait after wait.
        if (++m_silentPolls >= kMaxSilentPolls) {
            m_poll->stop();
            m_btnStart->setEnabled(true);
            m_btnStop->setEnabled(true);
            m_device.Log(LogLevel::Error,
                         QStringLiteral("逻辑分析仪: 下位机无应答, 已停止查询采样状态"));
        }
        return;
    }
    if (r.outcome == DeviceOutcome::NotSent) {
        // The link is gone: there is no recording to follow until the next connect.
        m_poll->stop();
        m_btnStart->setEnabled(true);
        m_btnStop->setEnabled(true);
        return;
    }
    // Any answer resets the count, so only consecutive silences stop polling.
    m_silentPolls = 0;
    // Polling goes on for any reply other than a successful "false", including failed reads.
    if (!r.Ok() || r.value != kFalse) return;
    if (m_chkRepeat->isChecked()) {
        // Repeating: show this recording and start the next one; the poll goes on.
        FetchRecording();
        Write(kStart, kTrue);
        return;
    }
    // The buttons are reset before the fetch, so they are correct even if the fetch returns early.
    EndPolling();
    FetchRecording();
}

void CDialogWaveform::OnStop() {
    // The timer stops first, so no poll follows the stop; whatever was recorded is then fetched.
    m_poll->stop();
    Write(kStart, kFalse);
    m_btnStart->setEnabled(true);
    m_btnStop->setEnabled(false);
    FetchRecording();
}

void CDialogWaveform::FetchRecording() {
    CDeviceOperation op(m_device, QStringLiteral("读取采样记录"));
    ShowPeriod();
    // The record attribute's leading number is the byte count; a negative value is clamped to 0.
    const int bytes = std::max(0, sampling::LeadingInt(Read(kRecord)));
    const int samples = wave::SampleCount(bytes, m_wndWave.Channels());
    // A recording larger than the view's buffer is not shown; the view keeps the previous one.
    if (samples > m_wndWave.Capacity()) return;
    DeviceResult<QByteArray> mem = m_device.GetAttrMemData(m_szComponent, kRecord);
    // On a failed read the data is empty, so shown becomes 0.
    QByteArray data = mem.Ok() ? mem.value.left(bytes) : QByteArray();
    // In free mode the trigger position is 0 and is not read.
    const int trigger = m_cbTriggerMode->currentIndex() != sampling::kModeFree
                            ? sampling::LeadingInt(Read(kTriggerStart))
                            : 0;
    // Only the bytes that came are shown: the samples end where the data ends.
    const int shown = std::min(samples, wave::SampleCount(data.size(), m_wndWave.Channels()));
    QStringList names;
    for (int i = 0; i < m_cbTriggerSource->count(); ++i) names << m_cbTriggerSource->itemText(i);
    wave::Recording fetched;
    fetched.samples = shown;
    fetched.channels = m_wndWave.Channels();
    // The packed bits take (samples × channels + 7) / 8 bytes; for example 10 samples of 3
    // channels give 30 bits, so (30 + 7) / 8 = 4 bytes. The resize pads with zero bytes when the
    // data is shorter.
    fetched.bits = data.left((shown * fetched.channels + 7) / 8);
    fetched.bits.resize((shown * fetched.channels + 7) / 8, '\0');
    fetched.triggerPos = trigger;
    fetched.periodUs = m_dPeriodUs;
    fetched.names = names;
    // Kept for showing again; a refresh that reads the same recording again keeps it once, and
    // leaves a kept recording or a file that the user is looking at on the screen.
    const bool isNew = m_history.Add({fetched, QDateTime::currentDateTime(), QString()});
    if (!isNew && !m_showingLatest) return;
    m_wndWave.SetChannelNames(names);
    // The view gets the raw data cut to bytes, not the padded copy kept in the history.
    m_wndWave.SetRecord(data, shown, trigger, m_dPeriodUs);
    m_showingLatest = true;
    // Selects the newest device entry, or clears the selection to the placeholder when the
    // recording is empty.
    m_cbRecordings->setCurrentIndex(shown > 0 ? NewestOfDevice() : -1);
    ChannelNamesChanged();
    update();
}

void CDialogWaveform::OnTriggerModeChanged(int index) {
    // Free mode writes only the trigger flag; rising and falling write the flag, then the edge.
    // Any other index writes nothing.
    switch (index) {
        case sampling::kModeFree:
            Write(kTriggerOn, kFalse);
            break;
        case sampling::kModeRising:
            Write(kTriggerOn, kTrue);
            Write(kRising, kTrue);
            break;
        case sampling::kModeFalling:
            Write(kTriggerOn, kTrue);
            Write(kRising, kFalse);
            break;
        default:
            break;
    }
    update();  // the trigger source's label colour follows the mode
}

void CDialogWaveform::OnTriggerSourceChanged(int index) {
    // The combo index is written as the pin number; RefreshSourceList reads it back in the same
    // way.
    Write(kTriggerPin, QString::number(index));
    update();
}

void CDialogWaveform::RefreshSourceList() {
    // Rebuilding does not write to the device, because OnTriggerSourceChanged is connected only to
    // activated.
    m_cbTriggerSource->clear();
    m_cbTriggerSource->addItems(sampling::ListEntries(Read(kPoints)));
    const int pin = sampling::LeadingInt(Read(kTriggerPin));
    // A pin outside the list selects nothing; for example, with 3 entries, pin 5 gives -1.
    m_cbTriggerSource->setCurrentIndex(pin >= 0 && pin < m_cbTriggerSource->count() ? pin : -1);
    // The device's latest recording is named after its sample points; a kept one keeps its own.
    if (m_showingLatest) {
        QStringList names;
        for (int i = 0; i < m_cbTriggerSource->count(); ++i)
            names << m_cbTriggerSource->itemText(i);
        m_wndWave.SetChannelNames(names);
        ChannelNamesChanged();
    }
    update();
}

void CDialogWaveform::OnSamplePoints() {
    const QString current = Read(kPoints);
    SamplePointChooser chooser = Chooser() ? Chooser() : DefaultSamplePointChooser();
    std::optional<QString> chosen = chooser(this, m_model, current);
    // A cancel leaves the device and the list untouched.
    if (!chosen) return;
    Write(kPoints, *chosen);
    // The list is read back from the device rather than taken from the chosen text.
    RefreshSourceList();
}

QColor CDialogWaveform::LabelColor(int i) const {
    // Red only when the latest recording is shown, triggering is on, and i is the selected source.
    const bool trigger = m_showingLatest &&
                         m_cbTriggerMode->currentIndex() != sampling::kModeFree &&
                         i == m_cbTriggerSource->currentIndex();
    return trigger ? QColor(255, 0, 0) : QColor(0, 0, 0);
}

QStringList CDialogWaveform::LabelNames() const {
    // A kept recording or a file shows its own names, cut to its channel count.
    if (!m_showingLatest) return m_wndWave.ChannelNames().mid(0, m_wndWave.Channels());
    QStringList names;
    for (int i = 0; i < m_cbTriggerSource->count(); ++i) names << m_cbTriggerSource->itemText(i);
    return names;
}

// Index 0 is the newest entry, so the first entry without a file is the device's newest recording;
// -1 when the history holds only files.
int CDialogWaveform::NewestOfDevice() const {
    for (int i = 0; i < m_history.Count(); ++i)
        if (m_history.At(i).file.isEmpty()) return i;
    return -1;
}

void CDialogWaveform::ListKept() {
    // The selection is remembered by index and clamped after the rebuild; for example, index 5
    // with 3 entries becomes 2, and an empty list gives -1.
    const int shown = m_cbRecordings->currentIndex();
    m_cbRecordings->clear();
    for (int i = 0; i < m_history.Count(); ++i) {
        const CRecordingHistory::Entry& e = m_history.At(i);
        m_cbRecordings->addItem(HistoryTitle(e));
        m_cbRecordings->setItemData(i, e.file.isEmpty() ? QStringLiteral("下位机的记录") : e.file,
                                    Qt::ToolTipRole);
    }
    // Whoever added the entry chooses what is shown; until then the selection stays put.
    m_cbRecordings->setCurrentIndex(std::min(shown, m_cbRecordings->count() - 1));
}

void CDialogWaveform::ShowKept(int i) {
    // Out-of-range indices are ignored.
    if (i < 0 || i >= m_history.Count()) return;
    m_wndWave.ShowRecording(m_history.At(i).recording);
    // Only the newest device entry counts as latest; older device recordings are shown as kept
    // ones.
    m_showingLatest = i == NewestOfDevice();
    if (m_showingLatest) {
        // The device's latest: its names are the sample points', as the labels show them.
        m_wndWave.SetChannelNames(LabelNames());
    }
    m_cbRecordings->setCurrentIndex(i);
    ChannelNamesChanged();
    update();
}

void CDialogWaveform::OpenWaveFile() {
    const QString path = CMessageService::Get().AskOpenFile(
        this, QStringLiteral("VCD 波形文件 (*.vcd);;所有文件 (*)"));
    // An empty path means the user cancelled.
    if (!path.isEmpty()) OpenWaveFile(path);
}

bool CDialogWaveform::OpenWaveFile(const QString& path) {
    // Returns false, so each check can end with return refuse(...).
    auto refuse = [&](const QString& why) {
        CMessageService::Get().Inform(
            this, QStringLiteral("无法打开波形文件 %1：\n%2").arg(QFileInfo(path).fileName(), why));
        return false;
    };
    // Only a regular file of bounded size is read: a FIFO or a device would hold the window.
    const QFileInfo info(path);
    if (!info.exists()) return refuse(QStringLiteral("文件不存在"));
    if (!info.isFile()) return refuse(QStringLiteral("不是普通文件"));
    if (info.size() > wave::kMaxVcdBytes)
        return refuse(
            QStringLiteral("文件过大（超过 %1 MB）").arg(wave::kMaxVcdBytes / (1024 * 1024)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refuse(file.errorString());
    // The read is bounded as well, so a file that grew after the size check still yields at most
    // kMaxVcdBytes + 1 bytes.
    const QByteArray text = file.read(wave::kMaxVcdBytes + 1);
    const wave::VcdImport vcd = wave::ImportVcd(text);
    if (!vcd.recording) return refuse(vcd.error);
    // With more signals than the view's channels the user is asked; declining returns false
    // without keeping anything.
    if (vcd.signalCount > wave::kChannels &&
        !CMessageService::Get().Ask(
            this,
            QStringLiteral("文件 %1 有 %2 个信号，逻辑分析仪只能显示 %3 个。\n是否打开前 %3 个？")
                .arg(info.fileName())
                .arg(vcd.signalCount)
                .arg(wave::kChannels)))
        return false;
    m_history.Add({*vcd.recording, QDateTime::currentDateTime(), info.absoluteFilePath()});
    // The entry just added is shown as index 0, the newest, and then zoomed to show the whole
    // file.
    ShowKept(0);
    m_wndWave.ZoomFit();
    return true;
}

void CDialogWaveform::ChannelNamesChanged() {
    const wave::Recording shown = m_wndWave.Record();
    // The previous choice, or 0 when none, is restored after the rebuild and clamped to the new
    // count; for example, choice 7 with 4 channels becomes 3.
    const int chosen = std::max(0, m_cbMeasureChannel->currentIndex());
    const QSignalBlocker quiet(m_cbMeasureChannel);
    m_cbMeasureChannel->clear();
    for (int k = 0; k < shown.channels; ++k) {
        m_cbMeasureChannel->addItem(QStringLiteral("%1: %2").arg(k).arg(shown.Name(k)));
        m_cbMeasureChannel->setItemData(k, shown.Name(k), Qt::ToolTipRole);
    }
    m_cbMeasureChannel->setCurrentIndex(std::min(chosen, m_cbMeasureChannel->count() - 1));
    UpdateMeasurement();
}

wave::Measurement CDialogWaveform::CurrentMeasurement() const {
    const wave::Recording r = m_wndWave.Record();
    auto [from, to] = m_wndWave.VisibleRange();
    // The cursor range is used only when it is chosen and both cursors exist; otherwise the
    // visible range is measured.
    if (m_cbMeasureRange->currentIndex() == kRangeCursors && m_wndWave.CursorA() &&
        m_wndWave.CursorB()) {
        from = *m_wndWave.CursorA();
        to = *m_wndWave.CursorB();
    }
    // With no channel selected, channel 0 is measured.
    return wave::Measure(r, std::max(0, m_cbMeasureChannel->currentIndex()), from, to);
}

void CDialogWaveform::UpdateMeasurement() { m_measureTable->Show(CurrentMeasurement()); }

bool CDialogWaveform::JumpToEdge(int direction) {
    const wave::Recording r = m_wndWave.Record();
    const auto [from, to] = m_wndWave.VisibleRange();
    // From cursor A; without it from the view's left edge forwards, its right edge backwards.
    const double place = m_wndWave.CursorA() ? *m_wndWave.CursorA()
                         : direction > 0     ? from - 1
                                             : to + 1;
    const std::optional<int> edge =
        wave::NextEdge(r, std::max(0, m_cbMeasureChannel->currentIndex()), place, direction);
    // When there is no edge the cursor stays where it was and a beep sounds.
    if (!edge) {
        QApplication::beep();
        return false;
    }
    // The view scrolls to the edge before cursor A moves onto it.
    m_wndWave.ScrollToShow(*edge);
    m_wndWave.SetCursorA(double(*edge));
    return true;
}

void CDialogWaveform::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    QPainter p(this);
    p.setFont(m_fontLabels);
    p.setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics fm(m_fontLabels);
    const int top = m_layout.view.top();
    const QStringList names = LabelNames();
    // Clipping keeps long names inside the label column, left of the view.
    p.setClipRect(m_layout.names);
    for (int i = 0; i < names.size(); ++i) {
        const sampling::LabelLines lines = sampling::SplitSamplePoint(names[i]);
        p.setPen(LabelColor(i));
        // Each name is drawn as two lines, component above attribute, at offsets from the view's
        // top. Adding the ascent turns each line's top into the baseline that drawText expects.
        p.drawText(QPoint(kLabelX, top + wave::NameLineY(i, 0) + fm.ascent()), lines.component);
        p.drawText(QPoint(kLabelX, top + wave::NameLineY(i, 1) + fm.ascent()), lines.attribute);
    }
}

void CDialogWaveform::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Resizes during construction are skipped until the view exists.
    if (!m_bInitialized) return;
    Arrange();
    // The view is not in any group, so Arrange does not place it and its geometry is set here.
    m_wndWave.setGeometry(m_layout.view);
    m_wndWave.update();
}
