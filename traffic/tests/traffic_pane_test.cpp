// The traffic pane on the real library against the simulated controller in this process (UDP
// on loopback, in a private network namespace): a request and its reply, a time-out, an
// unsolicited message and a rejected reply become rows named after their operation, the
// shown rows save as a capture, and the main frame's connect is traced to its operations
// once "视图" → "通讯记录" is open. The feed hands events across threads in few batches.
#include "traffic/traffic_pane.h"

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "app/main_frame.h"
#include "app/settings_keys.h"
#include "devsim/device.h"
#include "traffic/traffic_feed.h"
#include "traffic/traffic_model.h"
#include "ui/tests/test_support.h"

namespace {
// The first shown row that satisfies pred, or -1.
template <class P>
int FindRow(const CTrafficModel& m, P pred) {
    for (int r = 0; r < m.rowCount(); ++r)
        if (pred(m.Event(r))) return r;
    return -1;
}
}  // namespace

class TrafficPaneTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        QSettings(QString::fromUtf8(SettingsKey::kOrganization),
                  QString::fromUtf8(SettingsKey::kApplication))
            .clear();
        sim = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(sim->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        KVSGetKey(sim->Key().c_str());
        service = std::make_unique<CRecordingService>();
    }
    void cleanup() {
        service.reset();
        sim.reset();
    }

    void requestsTimeoutsMessagesAndRejectedRepliesBecomeRows() {
        CKvsDevice device;
        QVERIFY(device.OpenUdp({127, 0, 0, 1}));
        CTrafficPane pane(device);
        pane.SetObserving(true);
        CTrafficModel& m = pane.Model();

        {
            CDeviceOperationTag tag(device, QStringLiteral("移动 计数器-1"));
            QVERIFY(device.GetAttrVal(QStringLiteral("计数器-1"), QStringLiteral("计数值")).Ok());
        }
        QTRY_VERIFY(m.rowCount() >= 1);
        const TTrafficEvent& pair = m.Event(0);
        QCOMPARE(pair.kind, TTrafficEvent::Kind::Pair);
        QCOMPARE(pair.cmd, 4);
        QCOMPARE(pair.result, int(KVS_RESULT_DONE));
        QCOMPARE(pair.operation, QStringLiteral("移动 计数器-1"));
        QVERIFY2(pair.object.contains(QStringLiteral("计数器-1")), qPrintable(pair.object));
        QVERIFY(!pair.requestFrame.isEmpty() && !pair.replyFrame.isEmpty());

        // A device that stops answering: one row, no answer, after the request's wait.
        device.SetRequestWait(300);
        devsim::Faults silent;
        silent.silent = true;
        sim->SetFaults(silent);
        QVERIFY(device.GetAttrVal(QStringLiteral("计数器-1"), QStringLiteral("计数值")).NoAnswer());
        QTRY_VERIFY(FindRow(m, [](const TTrafficEvent& e) {
                        return e.kind == TTrafficEvent::Kind::Pair &&
                               e.result == KVS_RESULT_NO_ANSWER;
                    }) >= 0);

        // A reply whose checksum is spoiled: rejected, with the library's reason.
        devsim::Faults corrupt;
        corrupt.corrupt = 1.0;
        sim->SetFaults(corrupt);
        device.GetAttrVal(QStringLiteral("计数器-1"), QStringLiteral("计数值"));
        int rejected = -1;
        QTRY_VERIFY((rejected = FindRow(m, [](const TTrafficEvent& e) {
                         return e.kind == TTrafficEvent::Kind::Rejected;
                     })) >= 0);
        QCOMPARE(m.Event(rejected).state, int(KVS_FRAME_BAD_CHECKSUM));
        QVERIFY(!m.Event(rejected).reason.isEmpty());
        sim->SetFaults({});

        // A message the device sends unasked.
        QVERIFY(sim->SetEventFlood(20, "计数器-1.计数值"));
        QTRY_VERIFY(FindRow(m, [](const TTrafficEvent& e) {
                        return e.kind == TTrafficEvent::Kind::Unsolicited &&
                               e.cmd == KVS_UNSOLICITED_MONITOR_EVENT;
                    }) >= 0);
        sim->SetEventFlood(0);

        // The link's numbers are in the header.
        pane.RefreshStats();
        QVERIFY2(pane.StatsLine().startsWith(QStringLiteral("请求 ")),
                 qPrintable(pane.StatsLine()));

        // What is shown saves as a pcapng capture; an unwritable place says so once.
        m.SetCommandFilter(4);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shown.pcapng"));
        QVERIFY(pane.SaveShown(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(4), QByteArray("\x0a\x0d\x0d\x0a", 4));
        QVERIFY(service->informs.isEmpty());
        QVERIFY(!pane.SaveShown(dir.filePath(QStringLiteral("no/such/folder/x.pcapng"))));
        QCOMPARE(service->informs.size(), 1);

        pane.SetObserving(false);
        const int rows = m.rowCount();
        device.GetAttrVal(QStringLiteral("计数器-1"), QStringLiteral("计数值"));
        QTest::qWait(2 * CTrafficFeed::kFlushMs);
        QCOMPARE(m.rowCount(), rows);
        device.Close();
    }

    void theFramesConnectIsTracedToItsOperationsOnceThePaneIsOpen() {
        CMainFrame frame;
        frame.SetSettleDelay(0);
        frame.show();
        QAction* open = nullptr;
        for (QAction* menu : frame.menuBar()->actions())
            if (menu->text().startsWith(QStringLiteral("视图")))
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == QStringLiteral("通讯记录")) open = a;
        QVERIFY(open);
        QVERIFY(!frame.TrafficPane()->Observing());
        open->trigger();
        QVERIFY(frame.TrafficBar()->isVisible());
        QVERIFY(frame.TrafficPane()->Observing());

        LinkParams udp;
        udp.way = LinkWay::Udp;
        QVERIFY(frame.ConnectWith(udp));
        CTrafficModel& m = frame.TrafficPane()->Model();
        QTRY_VERIFY(m.rowCount() > 0);
        QSet<QString> operations;
        for (int r = 0; r < m.rowCount(); ++r) {
            operations << m.Event(r).operation;
            if (m.Event(r).operation.isEmpty())
                qWarning() << "untagged" << m.Event(r).cmd << m.Event(r).object;
        }
        QVERIFY(operations.contains(QStringLiteral("连接下位机")));
        QVERIFY(operations.contains(QStringLiteral("加载图表")));
        QVERIFY(!operations.contains(QString()));

        open->trigger();  // closed: no more observation
        QVERIFY(!frame.TrafficPane()->Observing());
    }

    void theFeedDeliversAFloodFromAnotherThreadInFewBatches() {
        CTrafficFeed feed;
        int batches = 0;
        size_t events = 0;
        connect(&feed, &CTrafficFeed::Ready, this, [&] {
            ++batches;
            events += feed.Take().size();
        });
        const int count = 5000;
        std::thread producer([&] {
            for (int i = 0; i < count; ++i) {
                TTrafficEvent e;
                e.request = unsigned(i + 1);
                feed.Push(e);
            }
        });
        producer.join();
        QTRY_COMPARE(events, size_t(count));
        QVERIFY2(batches <= 3, qPrintable(QString::number(batches)));

        // Beyond what it may hold, the feed counts and says how many were lost.
        for (int i = 0; i < CTrafficFeed::kMaxPending + 7; ++i) feed.Push(TTrafficEvent{});
        std::vector<TTrafficEvent> taken = feed.Take();
        QCOMPARE(taken.size(), size_t(CTrafficFeed::kMaxPending + 1));
        QCOMPARE(taken.back().kind, TTrafficEvent::Kind::Lost);
        QCOMPARE(taken.back().lost, 7u);
    }

  private:
    std::unique_ptr<devsim::Device> sim;
    std::unique_ptr<CRecordingService> service;
};

QTEST_MAIN(TrafficPaneTest)
#include "traffic_pane_test.moc"
