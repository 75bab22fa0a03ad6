// The live values against the simulated controller over UDP (its work loop running) and, for a
// device without batch reads, against the scripted device.
#include "model/live_values.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <memory>

#include "device/fake_device.h"
#include "devsim/device.h"
#include "kvsh_user.h"

namespace {
// Each name is a component and attribute joined by a dot; DeviceValue splits at the dot, so each
// name needs at least one.
const QString kCount = QStringLiteral("计数器-1.计数值");
const QString kSwitch = QStringLiteral("开关-1.开关状态");
const QString kPeriod = QStringLiteral("定时器-5.定时周期_ms");

// Pumps Qt events until done() holds or more than ms milliseconds have passed, and returns false
// on timeout. done() is tested before the clock, so a condition that already holds returns true at
// once. The 2 ms sleep keeps the wait from spinning.
bool RunUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Queued signals to this thread are delivered here, because the tests run no other event
        // loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Reads straight from the simulated device, past the live values, so a test can compare what was
// shown with what the device holds. GetValue's result is ignored.
std::string DeviceValue(devsim::Device& dev, const QString& name) {
    const QStringList parts = name.split('.');
    std::string v;
    dev.GetValue(parts[0].toStdString(), parts[1].toStdString(), &v);
    return v;
}

// Every test gets a fresh simulated device listening on UDP port 30001, with a client, a model and
// live values built on top of it.
class LiveValuesTest : public ::testing::Test {
  protected:
    // Order matters here. The simulated device must listen before the client opens UDP to it, and
    // the model and live values are built on the open device and marked connected before any test
    // sets names.
    void SetUp() override {
        dev = devsim::Device::CreateDemo();
        std::string error;
        ASSERT_TRUE(dev->StartUdp("127.0.0.1", 30001, &error)) << error;
        KVSGetKey(dev->Key().c_str());
        ASSERT_TRUE(device.OpenUdp({127, 0, 0, 1}));
        model = std::make_unique<CDeviceModel>(device);
        model->SetConnected(true);
        live = std::make_unique<CLiveValues>(*model);
        // Every SilenceChanged value is kept in order, so a test can check that silence was
        // announced exactly once each way.
        QObject::connect(live.get(), &CLiveValues::SilenceChanged,
                         [this](bool s) { silences << s; });
    }
    // Teardown runs in reverse of construction: the live values go before the model they were
    // built on, and the client closes before the simulated device is destroyed.
    void TearDown() override {
        live.reset();
        model.reset();
        device.Close();
        dev.reset();
    }
    // This is the text a user would see: the value only when its state is Known, and empty for a
    // missing entry or any other state. A refused or unread value therefore never equals a real
    // one.
    QString Shown(const QString& name) const {
        const TLiveValue* v = live->Value(name);
        return v && v->state == TLiveValue::State::Known ? v->value : QString();
    }

    std::unique_ptr<devsim::Device> dev;
    CKvsDevice device;
    std::unique_ptr<CDeviceModel> model;
    std::unique_ptr<CLiveValues> live;
    QList<bool> silences;
};
}  // namespace

TEST_F(LiveValuesTest, ShownValuesFollowTheRunningDevice) {
    ASSERT_TRUE(dev->SetValue("组件管理器", "运行状态", "true"));
    live->SetNames({kCount, kSwitch, kPeriod});
    live->SetActive(true);
    // The counter counts the timer's 100 ms pulses up to 10: the shown count goes through
    // several values, each one the device held.
    QSet<QString> seen;
    ASSERT_TRUE(RunUntil(
        [&] {
            if (!Shown(kCount).isEmpty()) seen.insert(Shown(kCount));
            // Four distinct shown counts prove that the display follows the device rather than
            // repeating one read.
            return seen.size() >= 4;
        },
        10000));
    EXPECT_EQ(Shown(kSwitch), "true");
    EXPECT_EQ(Shown(kPeriod), "100");
    // A change made on the device shows within a few refreshes.
    ASSERT_TRUE(dev->SetValue("定时器-5", "定时周期_ms", "250"));
    // The new period shows without the names being set again, so refreshing goes on after the
    // first reads.
    EXPECT_TRUE(RunUntil([&] { return Shown(kPeriod) == "250"; }, 2000));
    // The steady path took no detour: no silence, no batch refusal, and no stale value.
    EXPECT_TRUE(silences.isEmpty());
    EXPECT_FALSE(live->BatchRefused());
    EXPECT_FALSE(live->Value(kCount)->stale);
}

TEST_F(LiveValuesTest, RefusedValueIsShownRefusedAndTheOthersStillRead) {
    const QString missing = QStringLiteral("无此组件-1.输出");
    live->SetNames({kSwitch, missing, kPeriod});
    live->SetActive(true);
    // The test waits on the refresh count because the refused name never gets a Known value to
    // wait for.
    ASSERT_TRUE(RunUntil([&] { return live->Refreshes() >= 3; }, 5000));
    EXPECT_EQ(live->Value(missing)->state, TLiveValue::State::Refused);
    EXPECT_EQ(Shown(kSwitch), "true");
    EXPECT_EQ(Shown(kPeriod), "100");
    // One unknown name refuses its batch; the device still reads batches.
    EXPECT_FALSE(live->BatchRefused());
}

TEST_F(LiveValuesTest, SilentDeviceTurnsValuesOldOnceThenRecoversByItself) {
    live->SetNames({kSwitch, kPeriod});
    live->SetActive(true);
    // A first good read is needed, so that there are values for the silence to turn stale.
    ASSERT_TRUE(RunUntil([&] { return Shown(kPeriod) == "100"; }, 3000));
    devsim::Faults silent;
    silent.silent = true;
    dev->SetFaults(silent);
    ASSERT_TRUE(RunUntil([&] { return live->Silent(); }, 3000));
    EXPECT_TRUE(live->Value(kSwitch)->stale);
    EXPECT_TRUE(live->Value(kPeriod)->stale);
    // While silent the window thread waits one short wait a second, not one per refresh.
    QElapsedTimer t;
    t.start();
    // Only time spent inside processEvents is added up, so sleeping between rounds does not count.
    qint64 busy = 0;
    while (t.elapsed() < 2500) {
        QElapsedTimer step;
        step.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        busy += step.elapsed();
        QThread::msleep(5);
    }
    // The bound is about three of RefreshWaitMs in 2.5 s at one a second, plus 300 ms of slack.
    // For example, with a 200 ms wait, busy must stay under 900 ms.
    EXPECT_LT(busy, 3 * live->RefreshWaitMs() + 300);
    // Exactly one true: silence is announced once, not once per failed refresh.
    EXPECT_EQ(silences, QList<bool>{true});

    // An empty Faults ends the silence. The new period 300 proves that the values after recovery
    // are newly read, not the old ones marked fresh again.
    dev->SetFaults({});
    ASSERT_TRUE(dev->SetValue("定时器-5", "定时周期_ms", "300"));
    ASSERT_TRUE(RunUntil([&] { return !live->Silent() && Shown(kPeriod) == "300"; }, 5000));
    EXPECT_FALSE(live->Value(kPeriod)->stale);
    // Recovery adds exactly one false after the earlier true.
    EXPECT_EQ(silences, (QList<bool>{true, false}));
}

TEST_F(LiveValuesTest, MalformedBatchRepliesDrawNothingWrong) {
    live->SetNames({kSwitch, kPeriod, kCount});
    live->SetActive(true);
    ASSERT_TRUE(RunUntil([&] { return Shown(kPeriod) == "100"; }, 3000));
    devsim::Faults malformed;
    malformed.malformed = 1;
    // only_cmd limits the fault to command 18, the command that CNoBatchDevice below refuses as
    // the batch read.
    malformed.only_cmd = 18;
    dev->SetFaults(malformed);
    QList<QStringList> drawn;
    // The three shown texts are recorded at every ValuesChanged, so every drawn state is checked,
    // not just the last.
    QObject::connect(live.get(), &CLiveValues::ValuesChanged, [&](const QStringList&) {
        drawn << QStringList{Shown(kSwitch), Shown(kPeriod), Shown(kCount)};
    });
    // Waiting for four malformed replies gives the checks several spoilt batches to have reacted
    // to.
    ASSERT_TRUE(RunUntil([&] { return live->MalformedReplies() >= 4; }, 8000));
    // Whatever came, no slot ever showed another slot's value or a spoilt text.
    for (const QStringList& d : drawn) {
        EXPECT_TRUE(d[0].isEmpty() || d[0] == "true") << d.join('|').toStdString();
        EXPECT_TRUE(d[1].isEmpty() || d[1] == "100") << d.join('|').toStdString();
        // The count is compared with what the device holds when the check runs, read through
        // DeviceValue.
        EXPECT_TRUE(d[2].isEmpty() || d[2] == QString::fromStdString(DeviceValue(*dev, kCount)))
            << d.join('|').toStdString();
    }
}

namespace {
// A device that knows no batch read: it refuses command 18 whatever it names.
class CNoBatchDevice : public CFakeDevice {
  protected:
    // Every batch request is logged, so the test can see whether batches are still asked for. Any
    // names are answered Refused with status 1.
    DeviceResult<QString> DoGetBatchAttrVal(const QString& names, int count) override {
        m_log << QStringLiteral("GetBatch ") + names;
        DeviceResult<QString> r;
        r.outcome = DeviceOutcome::Refused;
        r.status = 1;
        (void)count;
        return r;
    }
};
}  // namespace

TEST(LiveValuesFallback, DeviceRefusingBatchReadsGetsSingleReads) {
    CNoBatchDevice device;
    device.OpenUdp({127, 0, 0, 1});
    device.SetValue("a-1", "x", "1");
    device.SetValue("b-1", "y", "two");
    device.Refuse("c-1.z");
    CDeviceModel model(device);
    model.SetConnected(true);
    CLiveValues live(model);
    live.SetNames({"a-1.x", "b-1.y"});
    live.SetActive(true);
    ASSERT_TRUE(RunUntil([&] { return live.Refreshes() >= 3; }, 5000));
    // The batch refusal is recorded, and single reads still deliver both values.
    EXPECT_TRUE(live.BatchRefused());
    EXPECT_EQ(live.Value("a-1.x")->value, "1");
    EXPECT_EQ(live.Value("b-1.y")->value, "two");
    // Once known, the device is not asked for batches again.
    device.m_log.clear();
    const int before = live.Refreshes();
    ASSERT_TRUE(RunUntil([&] { return live.Refreshes() >= before + 2; }, 5000));
    EXPECT_TRUE(device.m_log.filter("GetBatch").isEmpty()) << device.m_log.join('\n').toStdString();
    // An entry for a-1 shows that single reads go on, so the empty GetBatch filter does not come
    // from an idle device.
    EXPECT_FALSE(device.m_log.filter("a-1").isEmpty());
}

int main(int argc, char** argv) {
    // The application object must exist before any test runs, because the tests pump events with
    // processEvents.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
