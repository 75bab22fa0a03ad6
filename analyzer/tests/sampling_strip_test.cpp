// The sampling strip against a scripted device: what RefreshSampling reads into the controls
// and the view, the fetch rules, the writes of start, stop and the trigger lists in their
// order, the poll and the repeat mode, the sample-point chooser, the channel labels and the
// layout, the kept recordings and VCD files opened, the measurement table and the edge keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "analyzer/dialog_waveform.h"
#include "analyzer/measure_table.h"
#include "analyzer/tests/analyzer_test_support.h"
#include "analyzer/vcd_import.h"
#include "device/fake_device.h"
#include "model/device_model.h"

namespace {
const QString kMgr = QStringLiteral("组件管理器");

// The fake keeps one text per attribute; the recording's bytes come separately.
class CSamplerDevice : public CFakeDevice {
  public:
    QByteArray memory;

  protected:
    DeviceResult<QByteArray> DoGetAttrMemData(const QString& c, const QString& a) override {
        DeviceResult<QByteArray> r = CFakeDevice::DoGetAttrMemData(c, a);
        if (r.Ok()) r.value = memory;
        return r;
    }
};

QByteArray Pattern(int bytes) {
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i) b[i] = char(i * 37 + 5);
    return b;
}

struct StripFixture : ::testing::Test {
    CAnswering service;
    CSamplerDevice dev;
    CDeviceModel model{dev};
    CDialogWaveform strip{model};

    void Set(const char* attr, const QString& value) {
        dev.SetValue(kMgr, QString::fromUtf8(attr), value);
    }
    void SetUpSampler() {
        Set("启动采样", "false");
        Set("启用采样触发", "true");
        Set("上升_下降沿触发", "false");
        Set("采样时间_us", "2.50");
        Set("采样点列表", "定时器-5.输出;开关-1.输出;与门-1.输出");
        Set("触发管脚号", "1");
        Set("记录数据", "512");
        Set("触发起始位置", "64");
        dev.memory = Pattern(512);
    }
    // The writes made since the last call, as "attribute=value".
    QStringList Writes() {
        QStringList w;
        for (const QString& line : dev.m_log)
            if (line.startsWith("SetAttributeVal ")) w << line.mid(16).remove(kMgr + '.');
        dev.m_log.clear();
        return w;
    }
    bool ViewBitsMatch(const QByteArray& bytes, int samples) {
        for (int s = 0; s < samples; ++s)
            for (int k = 0; k < 4; ++k) {
                const int b = s * 4 + k;
                const bool bit = (b / 8 < bytes.size()) && ((uint8_t(bytes[b / 8]) >> (b % 8)) & 1);
                if (strip.WaveView().Bit(s, k) != bit) return false;
            }
        return true;
    }
};
}  // namespace

TEST_F(StripFixture, RefreshSamplingShowsTheDeviceSetUpAndItsLastRecordingWithoutWriting) {
    SetUpSampler();
    strip.RefreshSampling();
    EXPECT_EQ(strip.TriggerMode()->currentIndex(), 2);  // falling edge
    ASSERT_EQ(strip.TriggerSource()->count(), 2);       // the third entry lacks its ";"
    EXPECT_EQ(strip.TriggerSource()->itemText(1), "开关-1.输出");
    EXPECT_EQ(strip.TriggerSource()->currentIndex(), 1);
    EXPECT_EQ(strip.PeriodEdit()->text(), "2.5");
    EXPECT_TRUE(strip.StartButton()->isEnabled());
    EXPECT_FALSE(strip.StopButton()->isEnabled());
    const CWaveViewWnd& v = strip.WaveView();
    EXPECT_EQ(v.Samples(), 1024);
    EXPECT_EQ(v.TriggerPos(), 64);
    EXPECT_EQ(v.PeriodUs(), 2.5);
    EXPECT_TRUE(ViewBitsMatch(dev.memory, 1024));
    EXPECT_EQ(v.ChannelNames(), QStringList({"定时器-5.输出", "开关-1.输出"}));
    EXPECT_TRUE(Writes().isEmpty());
    // The trigger source's label is red while a trigger mode is chosen.
    EXPECT_EQ(strip.LabelColor(0), QColor(0, 0, 0));
    EXPECT_EQ(strip.LabelColor(1), QColor(255, 0, 0));
    // Drawn left of the view: two lines per entry from 40 below its top, 32 pixels apart.
    const QImage img = strip.grab().toImage();
    const int top = strip.WaveView().geometry().top() + 40;
    // (the text is smoothed: count the pixels that are mostly black or mostly red)
    auto count = [&](QRect r, bool red) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += red ? c.red() > 160 && c.green() < 90 : c.red() < 90 && c.green() < 90;
            }
        return n;
    };
    EXPECT_GT(count(QRect(0, top, 100, 28), false), 20);  // 定时器-5 / 输出
    EXPECT_EQ(count(QRect(0, top, 100, 28), true), 0);
    EXPECT_GT(count(QRect(0, top + 32, 100, 28), true), 20);  // 开关-1 / 输出, in red
    EXPECT_EQ(count(QRect(0, top + 32, 100, 28), false), 0);
    EXPECT_EQ(count(QRect(0, top + 64, 100, 28), false), 0);  // no third entry

    // A recording in progress disables start; the stop button keeps its state.
    Set("启动采样", "true");
    Set("启用采样触发", "false");
    strip.RefreshSampling();
    EXPECT_FALSE(strip.StartButton()->isEnabled());
    EXPECT_EQ(strip.TriggerMode()->currentIndex(), 0);
    EXPECT_EQ(strip.LabelColor(1), QColor(0, 0, 0));  // free running: no trigger source
    EXPECT_EQ(strip.WaveView().TriggerPos(), 0);      // whatever "触发起始位置" holds
}

TEST_F(StripFixture, FetchShowsRecordsUpToTheViewsCapacityOnly) {
    SetUpSampler();
    struct Case {
        const char* count;
        int memoryBytes;
        int samples;  // -1: the view keeps the previous record
    } cases[] = {
        {"512", 512, 1024},
        {"1024", 1024, 2048},
        {"1025", 1025, -1},
        {"2000", 2000, -1},
        {"0", 0, 0},
        {"", 16, 0},
        {"-4", 16, 0},
        {"1024", 100, 200},  // fewer bytes came than announced: only those are
                             // shown
        {"16", 100, 32},     // more came: the count rules
    };
    for (const Case& c : cases) {
        // A known previous record first.
        Set("记录数据", "8");
        dev.memory = QByteArray(8, char(0xFF));
        strip.FetchRecording();
        ASSERT_EQ(strip.WaveView().Samples(), 16);

        Set("记录数据", c.count);
        dev.memory = Pattern(c.memoryBytes);
        strip.FetchRecording();
        if (c.samples < 0) {
            EXPECT_EQ(strip.WaveView().Samples(), 16) << c.count;
            EXPECT_TRUE(strip.WaveView().Bit(15, 3)) << c.count;
            continue;
        }
        EXPECT_EQ(strip.WaveView().Samples(), c.samples) << c.count;
        EXPECT_TRUE(ViewBitsMatch(dev.memory.left(c.samples / 2), c.samples)) << c.count;
        // Nothing of the previous record is left behind the new one.
        EXPECT_FALSE(strip.WaveView().Bit(c.samples, 0)) << c.count;
    }
}

TEST_F(StripFixture, MissingValuesReadAsEmptyTextAndAMissingRecordingAsAnEmptyOne) {
    for (bool silent : {false, true}) {
        CSamplerDevice bare;  // answers no attribute at all (or nothing at all)
        if (silent) bare.FallSilentAfter(0);
        CDeviceModel bareModel(bare);
        CDialogWaveform s(bareModel);
        s.RefreshSampling();
        EXPECT_EQ(s.TriggerMode()->currentIndex(), 0) << silent;
        EXPECT_EQ(s.TriggerSource()->count(), 0) << silent;
        EXPECT_EQ(s.PeriodEdit()->text(), "0") << silent;
        EXPECT_EQ(s.WaveView().Samples(), 0) << silent;
        EXPECT_FALSE(s.StopButton()->isEnabled()) << silent;
    }
}

TEST_F(StripFixture, StartWritesThePeriodOnlyWhenItChangedAndPolls) {
    SetUpSampler();
    strip.RefreshSampling();
    Writes();
    struct Case {
        const char* typed;
        QStringList writes;
        double period;
    } cases[] = {
        {"2.5", {"启动采样=true"}, 2.5},   // same as the device's
        {"2.50", {"启动采样=true"}, 2.5},  // the same number
        {"1000", {"采样时间_us=1000.00", "启动采样=true"}, 1000},
        {"0.125", {"采样时间_us=0.13", "启动采样=true"}, 0.125},
        {"1000", {"采样时间_us=1000.00", "启动采样=true"}, 1000},
    };
    for (const Case& c : cases) {
        strip.PeriodEdit()->setText(c.typed);
        strip.OnStart();
        EXPECT_EQ(Writes(), c.writes) << c.typed;
        EXPECT_EQ(strip.PeriodUs(), c.period);
        EXPECT_TRUE(strip.Polling());
        EXPECT_FALSE(strip.StartButton()->isEnabled());
        EXPECT_TRUE(strip.StopButton()->isEnabled());
    }
    EXPECT_TRUE(service.informs.isEmpty());
}

TEST_F(StripFixture, APeriodThatIsNotANumberIsReportedAndTheRecordingStartsAllTheSame) {
    SetUpSampler();
    strip.RefreshSampling();
    Writes();
    strip.PeriodEdit()->setText("abc");
    strip.OnStart();
    EXPECT_EQ(service.informs, QStringList({"请输入一个数字。"}));
    EXPECT_EQ(Writes(), QStringList({"启动采样=true"}));
    EXPECT_EQ(strip.PeriodUs(), 2.5);
    EXPECT_TRUE(strip.Polling());
}

TEST_F(StripFixture, PollFetchesTheRecordingWhenTheDeviceReportsItComplete) {
    SetUpSampler();
    strip.RefreshSampling();
    strip.OnStart();
    // Still recording: nothing changes.
    strip.OnPoll();
    EXPECT_TRUE(strip.Polling());
    EXPECT_EQ(strip.WaveView().Samples(), 1024);
    Set("记录数据", "1024");
    dev.memory = Pattern(1024);
    Set("启动采样", "false");
    Writes();
    // The timer itself polls every 300 ms.
    for (int i = 0; i < 40 && strip.Polling(); ++i) QTest::qWait(50);
    EXPECT_FALSE(strip.Polling());
    EXPECT_TRUE(strip.StartButton()->isEnabled());
    EXPECT_FALSE(strip.StopButton()->isEnabled());
    EXPECT_EQ(strip.WaveView().Samples(), 2048);
    EXPECT_TRUE(Writes().isEmpty());
}

TEST_F(StripFixture, PollKeepsOnThroughOneLostReplyButNotASilentDeviceOrAClosedLink) {
    SetUpSampler();
    strip.RefreshSampling();
    strip.OnStart();
    Set("启动采样", "true");
    dev.FallSilentAfter(0);
    strip.OnPoll();
    EXPECT_TRUE(strip.Polling());  // one lost reply
    dev.FallSilentAfter(-1);
    strip.OnPoll();  // an answer resets the count
    dev.FallSilentAfter(0);
    strip.OnPoll();
    EXPECT_TRUE(strip.Polling());
    strip.OnPoll();
    EXPECT_FALSE(strip.Polling());
    // Both ways on are open to the user: start again, or stop the device's recording.
    EXPECT_TRUE(strip.StartButton()->isEnabled());
    EXPECT_TRUE(strip.StopButton()->isEnabled());
    ASSERT_EQ(dev.m_printed.size(), 1);
    EXPECT_TRUE(dev.m_printed[0].contains("无应答"));

    // A closed link ends the poll at once.
    dev.FallSilentAfter(-1);
    strip.OnStart();
    dev.m_open = false;
    strip.OnPoll();
    EXPECT_FALSE(strip.Polling());
    EXPECT_TRUE(strip.StartButton()->isEnabled());
}

TEST_F(StripFixture, StopEndsTheRecordingAndFetchesIt) {
    SetUpSampler();
    strip.RefreshSampling();
    strip.OnStart();
    Writes();
    Set("记录数据", "100");
    strip.StopButton()->click();
    EXPECT_EQ(Writes(), QStringList({"启动采样=false"}));
    EXPECT_FALSE(strip.Polling());
    EXPECT_TRUE(strip.StartButton()->isEnabled());
    EXPECT_FALSE(strip.StopButton()->isEnabled());
    EXPECT_EQ(strip.WaveView().Samples(), 200);
}

TEST_F(StripFixture, TriggerChoicesWriteTheirAttributesInOrder) {
    SetUpSampler();
    strip.RefreshSampling();
    Writes();
    struct Case {
        int index;
        QStringList writes;
    } modes[] = {
        {2, {"启用采样触发=true", "上升_下降沿触发=false"}},
        {1, {"启用采样触发=true", "上升_下降沿触发=true"}},
        {0, {"启用采样触发=false"}},
    };
    for (const Case& c : modes) {
        strip.TriggerMode()->setCurrentIndex(c.index);
        emit strip.TriggerMode()->activated(c.index);
        EXPECT_EQ(Writes(), c.writes) << c.index;
    }
    strip.TriggerSource()->setCurrentIndex(0);
    emit strip.TriggerSource()->activated(0);
    EXPECT_EQ(Writes(), QStringList({"触发管脚号=0"}));
}

TEST_F(StripFixture, ChosenSamplePointsAreWrittenAndBecomeTheSourceList) {
    SetUpSampler();
    strip.RefreshSampling();
    Writes();
    QString offered;
    std::optional<QString> answer = QStringLiteral("与门-1.输出;计数器-1.溢出;");
    CDialogWaveform::SetSamplePointChooser(
        [&](QWidget*, CDeviceModel&, const QString& current) -> std::optional<QString> {
            offered = current;
            return answer;
        });
    strip.SamplePointButton()->click();
    EXPECT_EQ(offered, "定时器-5.输出;开关-1.输出;与门-1.输出");
    EXPECT_EQ(Writes(), QStringList({"采样点列表=与门-1.输出;计数器-1.溢出;"}));
    ASSERT_EQ(strip.TriggerSource()->count(), 2);
    EXPECT_EQ(strip.TriggerSource()->itemText(1), "计数器-1.溢出");
    EXPECT_EQ(strip.TriggerSource()->currentIndex(), 1);

    answer.reset();  // cancelled
    strip.SamplePointButton()->click();
    EXPECT_TRUE(Writes().isEmpty());
    CDialogWaveform::SetSamplePointChooser(nullptr);
}

TEST_F(StripFixture, TheControlsFlowIntoRowsAndTheViewFollowsTheStripsSize) {
    strip.show();  // a hidden widget gets its resize event only when shown
    for (int width : {1400, 1000, strip.minimumSizeHint().width()}) {
        strip.resize(width, strip.heightForWidth(width));
        const strip::Layout& l = strip.CurrentLayout();
        EXPECT_EQ(strip.WaveView().geometry(), l.view) << width;
        EXPECT_EQ(l.view.left(), 100);
        EXPECT_EQ(l.view.top(), 40 + 32 * (l.rows - 1)) << width;
        EXPECT_EQ(strip.MeasureTable()->geometry(), l.table);
        // Every control in the strip, clear of the others.
        const QList<QWidget*> controls = strip.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* w : controls) {
            EXPECT_TRUE(strip.rect().contains(w->geometry()))
                << width << " " << w->objectName().toStdString();
            for (QWidget* other : controls)
                if (other != w && w->isVisibleTo(&strip) && other->isVisibleTo(&strip)) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                        << width << " " << w->objectName().toStdString() << " / "
                        << other->objectName().toStdString();
                }
        }
    }
    EXPECT_GT(strip.heightForWidth(strip.minimumSizeHint().width()), strip.heightForWidth(1400));
    strip.ZoomInButton()->click();
    EXPECT_EQ(strip.WaveView().Zoom(), 32.0);
    strip.ZoomOutButton()->click();
    EXPECT_EQ(strip.WaveView().Zoom(), 16.0);
    strip.WaveView().SetRecord(QByteArray(), 100, 0, 1.0);
    strip.ZoomFitButton()->click();
    EXPECT_EQ(strip.WaveView().Zoom(), std::min(32.0, strip.WaveView().ClientWidth() / 100.0));
}

TEST_F(StripFixture, RepeatModeStartsTheNextRecordingAsEachCompletesUntilStopped) {
    SetUpSampler();
    strip.RefreshSampling();
    strip.RepeatBox()->setChecked(true);
    strip.OnStart();
    Writes();
    for (int i = 0; i < 3; ++i) {
        dev.memory = Pattern(512);
        dev.memory[0] = char(i);  // each recording differs from the last
        Set("启动采样", "false");
        strip.OnPoll();
        // Shown and kept, and the next one started at once.
        EXPECT_EQ(Writes(), QStringList({"启动采样=true"})) << i;
        EXPECT_TRUE(strip.Polling());
        EXPECT_FALSE(strip.StartButton()->isEnabled());
        EXPECT_TRUE(strip.StopButton()->isEnabled());
        EXPECT_TRUE(ViewBitsMatch(dev.memory, 1024));
        Set("启动采样", "true");
    }
    EXPECT_EQ(strip.History().Count(), 4);  // the one read at refresh and the three
    strip.StopButton()->click();
    EXPECT_EQ(Writes(), QStringList({"启动采样=false"}));
    EXPECT_FALSE(strip.Polling());
    // Without the mode the poll ends with the recording.
    strip.RepeatBox()->setChecked(false);
    strip.OnStart();
    Set("启动采样", "false");
    Writes();
    strip.OnPoll();
    EXPECT_TRUE(Writes().isEmpty());
    EXPECT_FALSE(strip.Polling());
}

TEST_F(StripFixture, TheLastTwentyRecordingsAreKeptWithTheirNamesAndShownAgain) {
    SetUpSampler();
    strip.RefreshSampling();
    strip.RefreshSampling();  // the same recording read again is kept once
    ASSERT_EQ(strip.History().Count(), 1);
    EXPECT_EQ(strip.Recordings()->currentIndex(), 0);
    const QByteArray first = dev.memory;
    for (int i = 1; i <= 24; ++i) {
        dev.memory = Pattern(512);
        dev.memory[1] = char(i);
        Set("采样时间_us", QString::number(i));
        strip.RefreshSampling();
    }
    ASSERT_EQ(strip.History().Count(), 20);
    EXPECT_EQ(strip.Recordings()->count(), 20);
    EXPECT_EQ(strip.History().At(0).recording.periodUs, 24.0);
    EXPECT_EQ(strip.History().At(19).recording.periodUs, 5.0);  // 1 to 4 and the first let go
    EXPECT_TRUE(strip.Recordings()->itemText(0).endsWith(QString::fromUtf8("1024 点 × 24 µs")))
        << strip.Recordings()->itemText(0).toStdString();

    // An older one shown: its bits, period and trigger, named after its own sample points even
    // when the device's have changed since.
    Set("采样点列表", "计数器-1.溢出;");
    strip.RefreshSourceList();
    strip.Recordings()->setCurrentIndex(3);
    emit strip.Recordings()->activated(3);
    EXPECT_FALSE(strip.ShowingLatest());
    EXPECT_EQ(strip.WaveView().PeriodUs(), 21.0);
    EXPECT_EQ(strip.WaveView().TriggerPos(), 64);
    EXPECT_EQ(strip.LabelNames(), QStringList({"定时器-5.输出", "开关-1.输出"}));
    EXPECT_EQ(strip.LabelColor(1), QColor(0, 0, 0));  // no trigger source marked on it
    EXPECT_EQ(strip.MeasureChannel()->itemText(1), "1: 开关-1.输出");
    // A refresh (after a component change) that reads the same recording again leaves it there.
    strip.RefreshSampling();
    EXPECT_FALSE(strip.ShowingLatest());
    EXPECT_EQ(strip.WaveView().PeriodUs(), 21.0);
    EXPECT_EQ(strip.History().Count(), 20);
    // The next recording of the device is shown as it comes, under the device's names.
    dev.memory = first;
    strip.FetchRecording();
    EXPECT_TRUE(strip.ShowingLatest());
    EXPECT_EQ(strip.Recordings()->currentIndex(), 0);
    EXPECT_EQ(strip.LabelNames(), QStringList({"计数器-1.溢出"}));
    EXPECT_TRUE(ViewBitsMatch(first, 1024));
}

TEST_F(StripFixture, OpeningAVcdRefusesWhatItCannotShowAndOffersTheFirstFourOfMore) {
    QTemporaryDir dir;
    auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return f.fileName();
    };
    wave::Recording r;
    r.samples = 4;
    r.bits = QByteArray("\x01\x10", 2);
    r.periodUs = 1000;
    r.names = {"定时器-5.输出"};
    const QString good = write("good.vcd", wave::ToVcd(r));
    QByteArray six = "$timescale 1 ms $end\n";
    for (char id = 'a'; id < 'g'; ++id)
        six += QByteArray("$var wire 1 ") + id + " s" + id + " $end\n";
    six += "$enddefinitions $end\n#0\n1a\n0b\n1c\n0d\n1e\n0f\n#4\n";
    const QString many = write("six.vcd", six);
    const QString fifo = dir.filePath("fifo.vcd");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    struct Case {
        QString path;
        const char* reason;
    } refused[] = {
        {dir.filePath("missing.vcd"), "文件不存在"},
        {dir.path(), "不是普通文件"},
        {fifo, "不是普通文件"},  // never opened: it would hold the window
        {write("text.vcd", "time,a\n"), "不是VCD波形文件"},
        {write("bus.vcd", "$var wire 4 a bus $end\n$enddefinitions $end\n"), "信号“bus”有 4 位"},
    };
    for (const Case& c : refused) {
        service.informs.clear();
        EXPECT_FALSE(strip.OpenWaveFile(c.path));
        ASSERT_EQ(service.informs.size(), 1) << c.path.toStdString();
        EXPECT_TRUE(service.informs[0].startsWith(QStringLiteral("无法打开波形文件")));
        EXPECT_TRUE(service.informs[0].contains(QString::fromUtf8(c.reason)))
            << service.informs[0].toStdString();
    }
    EXPECT_EQ(strip.History().Count(), 0);  // nothing half shown or kept

    service.informs.clear();
    service.answer = false;
    EXPECT_FALSE(strip.OpenWaveFile(many));
    ASSERT_EQ(service.asks.size(), 1);
    EXPECT_TRUE(service.asks[0].contains(QStringLiteral("有 6 个信号")));
    service.answer = true;
    ASSERT_TRUE(strip.OpenWaveFile(many));
    EXPECT_EQ(strip.LabelNames(), QStringList({"sa", "sb", "sc", "sd"}));
    EXPECT_TRUE(strip.WaveView().Bit(0, 2));

    ASSERT_TRUE(strip.OpenWaveFile(good));
    EXPECT_TRUE(service.informs.isEmpty());
    EXPECT_EQ(strip.History().Count(), 2);
    EXPECT_EQ(strip.History().At(0).file, QFileInfo(good).absoluteFilePath());
    EXPECT_TRUE(strip.Recordings()->itemText(0).contains("good.vcd"));
    EXPECT_EQ(strip.WaveView().Samples(), 4);
    EXPECT_EQ(strip.WaveView().Zoom(), 32.0);  // fitted: four samples fill the view at most
    EXPECT_EQ(strip.LabelNames(), QStringList({"定时器-5.输出", "通道1", "通道2", "通道3"}));
}

TEST_F(StripFixture, TheMeasurementTableFollowsTheViewTheCursorsAndTheChannel) {
    strip.show();
    strip.resize(1000, strip.heightForWidth(1000));
    // Channel 0: a square wave of 8 samples (4 high, 4 low) at 10 us; channel 1 flat.
    QByteArray bits(1024, '\0');
    for (int s = 0; s < 2048; ++s)
        if ((s / 4) % 2) bits[s / 2] = char(bits[s / 2] | (1 << (s % 2 * 4)));
    strip.WaveView().SetRecord(bits, 2048, 0, 10);
    CMeasureTable* table = strip.MeasureTable();
    EXPECT_EQ(table->Cell(0, 2), QString::fromUtf8("80 µs"));  // mean period
    EXPECT_EQ(table->Cell(1, 0), QString::fromUtf8("12.5 kHz"));
    EXPECT_EQ(table->Cell(4, 0), QString::fromUtf8("50 %"));
    const int edgesInView = strip.CurrentMeasurement().Edges();
    // Zooming out shows more edges, scrolling other ones; the table follows.
    strip.WaveView().ZoomOut();
    const int zoomedOut = strip.CurrentMeasurement().Edges();
    EXPECT_GT(zoomedOut, edgesInView);
    EXPECT_NE(table->Cell(5, 0), QString::fromUtf8("↑%1  ↓%2").arg(edgesInView / 2));
    strip.WaveView().OnHScroll(wave::ScrollCode::LineRight);
    EXPECT_EQ(strip.WaveView().ScrollPos(), 1);
    EXPECT_EQ(table->Cell(5, 0), wave::MeasureRows(strip.CurrentMeasurement())[5].cells[0]);
    // Between the cursors, once both are set: A at 4, B at 20 samples: edges 4, 8, 12, 16, 20.
    strip.MeasureRangeBox()->setCurrentIndex(CDialogWaveform::kRangeCursors);
    strip.WaveView().SetCursorA(4.0);
    EXPECT_EQ(strip.CurrentMeasurement().Edges(), zoomedOut);
    strip.WaveView().SetCursorB(20.0);
    EXPECT_EQ(strip.CurrentMeasurement().Edges(), 5);
    EXPECT_EQ(table->Cell(5, 0), QString::fromUtf8("↑3  ↓2"));
    // A channel without an edge says so.
    strip.MeasureChannel()->setCurrentIndex(1);
    EXPECT_EQ(table->Cell(5, 0), QStringLiteral("无边沿"));
    EXPECT_EQ(table->Cell(0, 0), QString::fromUtf8("—"));
    EXPECT_EQ(table->Cell(1, 0), QString::fromUtf8("—"));
}

TEST_F(StripFixture, EdgeButtonsAndArrowKeysPutCursorAOnTheNextEdgeAndBringItIntoView) {
    strip.show();
    strip.resize(1000, strip.heightForWidth(1000));
    // Channel 0 rises at 100 and falls at 1900 only.
    QByteArray bits(1024, '\0');
    for (int s = 100; s < 1900; ++s) bits[s / 2] = char(bits[s / 2] | (1 << (s % 2 * 4)));
    strip.WaveView().SetRecord(bits, 2048, 0, 1.0);
    strip.NextEdgeButton()->click();
    EXPECT_EQ(strip.WaveView().CursorA(), 100.0);
    strip.NextEdgeButton()->click();
    EXPECT_EQ(strip.WaveView().CursorA(), 1900.0);
    // Scrolled so that it is in view.
    const auto [from, to] = strip.WaveView().VisibleRange();
    EXPECT_LE(from, 1900.0);
    EXPECT_GT(to, 1900.0);
    EXPECT_FALSE(strip.JumpToEdge(+1));  // no edge after the last
    EXPECT_EQ(strip.WaveView().CursorA(), 1900.0);
    QTest::keyClick(&strip.WaveView(), Qt::Key_Left);
    EXPECT_EQ(strip.WaveView().CursorA(), 100.0);
    QTest::keyClick(&strip.WaveView(), Qt::Key_Escape);
    EXPECT_FALSE(strip.WaveView().CursorA().has_value());
}
