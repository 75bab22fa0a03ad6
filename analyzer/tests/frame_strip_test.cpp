// The strip inside the main frame: it is the content of the "逻辑分析仪" pane, which starts along
// the bottom beside the output pane with every control of the strip in view at 1280 x 800;
// "文件" → "打开波形…" shows a VCD there without a device; and connecting to the simulated
// controller (private network namespace) refreshes it from the device.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "analyzer/dialog_waveform.h"
#include "analyzer/tests/analyzer_test_support.h"
#include "app/main_frame.h"
#include "app/output_bar.h"
#include "devsim/device.h"
#include "ui/commands.h"

namespace {
CDialogWaveform* StripOf(CMainFrame& frame) {
    return frame.AnalyzerBar()->findChild<CDialogWaveform*>();
}

// The strip's controls that the user works with (labels and the view's own children aside).
QList<QWidget*> Controls(CDialogWaveform* strip) {
    QList<QWidget*> controls;
    for (QWidget* w : strip->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(strip)) controls << w;
    return controls;
}
}  // namespace

TEST(FrameStrip, AtTheDefaultPlaceEveryControlOfTheStripIsInViewWithoutScrolling) {
    QSettings(QString::fromUtf8(SettingsKey::kOrganization), "Korvessa").clear();
    for (QSize window : {QSize(1280, 800), QSize(1024, 700)}) {
        CMainFrame frame;
        frame.resize(window);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        QTest::qWait(50);
        EXPECT_EQ(frame.dockWidgetArea(frame.AnalyzerBar()), Qt::BottomDockWidgetArea);
        EXPECT_EQ(frame.dockWidgetArea(frame.OutputBar()), Qt::BottomDockWidgetArea);
        CDialogWaveform* strip = StripOf(frame);
        ASSERT_NE(strip, nullptr);
        auto* area = frame.AnalyzerBar()->findChild<QScrollArea*>("analyzerScroll");
        ASSERT_NE(area, nullptr);
        const QRect shown = area->viewport()->rect();
        // The whole strip fits the pane: nothing to scroll to.
        EXPECT_LE(strip->width(), shown.width()) << window.width();
        EXPECT_LE(strip->height(), shown.height()) << window.width();
        // Every control lies inside the strip, clear of the others.
        const QList<QWidget*> controls = Controls(strip);
        EXPECT_GE(controls.size(), 20);
        for (QWidget* w : controls) {
            EXPECT_TRUE(strip->rect().contains(w->geometry())) << w->objectName().toStdString();
            for (QWidget* other : controls) {
                if (other == w) continue;
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << w->objectName().toStdString() << " / " << other->objectName().toStdString();
            }
        }
        // The wave view has a useful width.
        EXPECT_GE(strip->WaveView().width(), 300) << window.width();
    }
}

TEST(FrameStrip, OpenWaveShowsAnExportedVcdWithoutADevice) {
    QSettings(QString::fromUtf8(SettingsKey::kOrganization), "Korvessa").clear();
    CAnswering service;
    CMainFrame frame;
    QTemporaryDir dir;
    wave::Recording r;
    r.samples = 8;
    r.bits = QByteArray("\x01\x10\x01\x10", 4);  // channel 0 high on even samples
    r.periodUs = 250;
    r.names = {"定时器-5.输出"};
    QFile file(dir.filePath("rec.vcd"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wave::ToVcd(r));
    file.close();
    service.fileToOpen = file.fileName();
    QAction* open = frame.Action(ID_OPEN_WAVE);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("打开波形…"));
    EXPECT_TRUE(open->isEnabled());  // no device connected
    open->trigger();
    EXPECT_TRUE(service.informs.isEmpty()) << service.informs.value(0).toStdString();
    CDialogWaveform* strip = StripOf(frame);
    EXPECT_EQ(strip->WaveView().Samples(), 8);
    EXPECT_EQ(strip->WaveView().PeriodUs(), 250.0);
    EXPECT_TRUE(strip->WaveView().Bit(0, 0));
    EXPECT_FALSE(strip->WaveView().Bit(1, 0));
    EXPECT_EQ(strip->LabelNames().value(0), "定时器-5.输出");
    EXPECT_EQ(strip->History().Count(), 1);
}

TEST(FrameStrip, ConnectingShowsTheDevicesSamplePointsInTheAnalyzerPane) {
    QSettings(QString::fromUtf8(SettingsKey::kOrganization), "Korvessa").clear();
    std::unique_ptr<devsim::Device> sim = devsim::Device::CreateDemo();
    std::string error;
    ASSERT_TRUE(sim->StartUdp("127.0.0.1", 30001, &error)) << error;
    ASSERT_TRUE(sim->SetValue("组件管理器", "触发管脚号", "2"));
    CAnswering service;
    CMainFrame frame;
    frame.Device().SetKey(QString::fromStdString(sim->Key()));
    CDialogWaveform* strip = StripOf(frame);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->TriggerSource()->count(), 0);  // nothing is read before a connection

    LinkParams udp;
    udp.way = LinkWay::Udp;
    udp.address = {127, 0, 0, 1};
    ASSERT_TRUE(frame.ConnectWith(udp));
    ASSERT_EQ(strip->TriggerSource()->count(), 4);
    EXPECT_EQ(strip->TriggerSource()->itemText(0), "定时器-5.输出");
    EXPECT_EQ(strip->TriggerSource()->currentIndex(), 2);
    EXPECT_EQ(strip->PeriodEdit()->text(), "1000");
    EXPECT_TRUE(frame.AnalyzerBar()->isVisibleTo(&frame));
}
