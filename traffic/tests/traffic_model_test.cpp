// The traffic table: the bound and what it says about dropped rows, the filters, the pause,
// and the cells of each kind of event (a pair, a refusal, a time-out, an unsolicited message,
// rejected bytes, lost events). QAbstractItemModelTester checks every change it announces.
#include "traffic/traffic_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "traffic/traffic_pane.h"
#include "traffic/traffic_texts.h"

namespace {
// Builds a completed UDP pair whose time follows its request number: request 3 gives
// 1700000000003000 µs. The 420 µs round trip shows as "0.42 ms" and the lengths as "24 / 40".
TTrafficEvent Pair(unsigned request, int cmd, const QString& object = QString(),
                   const QString& operation = QString()) {
    TTrafficEvent e;
    e.kind = TTrafficEvent::Kind::Pair;
    e.way = KVS_WAY_UDP;
    e.connection = 1;
    e.cmd = cmd;
    e.request = request;
    e.result = KVS_RESULT_DONE;
    e.status = 0;
    e.timeUs = 1700000000000000LL + request * 1000;
    e.roundTripUs = 420;
    e.object = object;
    e.operation = operation;
    e.requestLength = 24;
    e.replyLength = 40;
    return e;
}

// Pairs(4, 4) gives requests 4, 5, 6, 7, all with command 4 unless cmd says otherwise.
std::vector<TTrafficEvent> Pairs(unsigned first, unsigned count, int cmd = 4) {
    std::vector<TTrafficEvent> v;
    for (unsigned i = 0; i < count; ++i) v.push_back(Pair(first + i, cmd));
    return v;
}

// The request numbers of the shown rows.
std::vector<unsigned> Shown(const CTrafficModel& m) {
    std::vector<unsigned> v;
    for (int r = 0; r < m.rowCount(); ++r) v.push_back(m.Event(r).request);
    return v;
}

QString Cell(const CTrafficModel& m, int row, int column) {
    return m.data(m.index(row, column)).toString();
}

// The tester is declared after the model, so it is built on a finished model and checks every
// signal the model sends during the test.
struct TestedModel {
    explicit TestedModel(int bound) : model(bound), tester(&model) {}
    CTrafficModel model;
    QAbstractItemModelTester tester;
};
}  // namespace

TEST(TrafficModel, KeepsTheLastEventsUpToItsBoundAndCountsThoseThatGo) {
    TestedModel t(5);
    CTrafficModel& m = t.model;
    m.Append(Pairs(1, 3));
    m.Append(Pairs(4, 4));
    // Bound 5 after 3 + 4 events: requests 1 and 2 go, leaving 3 to 7 and a dropped count of 2.
    EXPECT_EQ(Shown(m), (std::vector<unsigned>{3, 4, 5, 6, 7}));
    EXPECT_EQ(m.DroppedCount(), 2u);
    // One batch larger than the bound keeps its own newest events.
    m.Append(Pairs(8, 12));
    EXPECT_EQ(Shown(m), (std::vector<unsigned>{15, 16, 17, 18, 19}));
    // 12 more give 19 in all; 19 − 5 = 14 dropped, and the last five, 15 to 19, stay.
    EXPECT_EQ(m.DroppedCount(), 14u);
    EXPECT_EQ(CTrafficPane::DroppedNotice(m.DroppedCount(), m.Bound(), 0),
              QStringLiteral("只保留最近 5 条, 较早的 14 条已移除"));
    m.Clear();
    EXPECT_EQ(m.rowCount(), 0);
    // Clear resets the dropped count as well as the rows, so the notice disappears.
    EXPECT_EQ(m.DroppedCount(), 0u);
    EXPECT_TRUE(CTrafficPane::DroppedNotice(0, 5, 0).isEmpty());
}

TEST(TrafficModel, FiltersByCommandAndTextAndDropsFilteredRowsAtTheBound) {
    TestedModel t(6);
    CTrafficModel& m = t.model;
    m.Append({Pair(1, 4, QStringLiteral("计数器-1.计数值"), QStringLiteral("加载图表")),
              Pair(2, 7, QStringLiteral("计数器-1.区域位置"), QStringLiteral("移动 计数器-1")),
              Pair(3, 4, QStringLiteral("与门-1.输入2"), QStringLiteral("采样轮询")),
              Pair(4, 1, QString(), QStringLiteral("连接下位机"))});
    const struct {
        int cmd;
        const char* text;
        std::vector<unsigned> shown;
    } cases[] = {
        {CTrafficModel::kAllCommands, "", {1, 2, 3, 4}},
        {4, "", {1, 3}},
        {CTrafficModel::kAllCommands, "计数器-1", {1, 2}},  // object names
        {CTrafficModel::kAllCommands, "移动", {2}},         // operation
        {CTrafficModel::kAllCommands, "setattr", {2}},      // command name, any case
        {4, "计数器", {1}},                                 // both at once
        {8, "", {}},
    };
    for (const auto& c : cases) {
        m.SetCommandFilter(c.cmd);
        m.SetTextFilter(QString::fromUtf8(c.text));
        EXPECT_EQ(Shown(m), c.shown) << c.cmd << " " << c.text;
    }
    // With a filter on, events that go at the bound take their shown rows with them.
    m.SetCommandFilter(4);
    m.SetTextFilter(QString());
    m.Append({Pair(5, 7), Pair(6, 4), Pair(7, 7)});
    // Bound 6 with 7 events drops request 1. Of the rest, 2, 5 and 7 have command 7 and 4 has
    // command 1, so only 3 and 6 show.
    EXPECT_EQ(Shown(m), (std::vector<unsigned>{3, 6}));
    // What a save writes is what is shown, in order.
    std::vector<unsigned> saved;
    for (const TTrafficEvent* e : m.ShownEvents()) saved.push_back(e->request);
    EXPECT_EQ(saved, Shown(m));
}

TEST(TrafficModel, PausedItHoldsNewEventsUntilResumedAndDropsTheOldestHeld) {
    TestedModel t(4);
    CTrafficModel& m = t.model;
    m.Append(Pairs(1, 2));
    m.SetPaused(true);
    m.Append(Pairs(3, 5));
    EXPECT_EQ(Shown(m), (std::vector<unsigned>{1, 2}));
    // Held events are bounded too: five pushed while paused, four held, request 3 dropped.
    EXPECT_EQ(m.HeldCount(), 4);
    EXPECT_EQ(m.DroppedCount(), 1u);  // request 3: held beyond the bound
    m.SetPaused(false);
    // On resume, 1, 2 and the held 4 to 7 make six, two over the bound, so 1 and 2 go and the
    // dropped count becomes 1 + 2 = 3.
    EXPECT_EQ(Shown(m), (std::vector<unsigned>{4, 5, 6, 7}));
    EXPECT_EQ(m.HeldCount(), 0);
    EXPECT_EQ(m.DroppedCount(), 3u);
}

TEST(TrafficModel, EachKindOfEventReadsAsWhatHappened) {
    TTrafficEvent refused = Pair(2, 7, QStringLiteral("计数器-1.区域位置"));
    refused.result = KVS_RESULT_REFUSED;
    refused.status = 3;
    TTrafficEvent timeout = Pair(3, 4, QStringLiteral("计数器-1.计数值"));
    timeout.result = KVS_RESULT_NO_ANSWER;
    timeout.status = -1;
    // 1500000 µs shows as "1500.00 ms"; a reply length of 0 shows as "-" in the size cell.
    timeout.roundTripUs = 1500000;
    timeout.replyLength = 0;
    TTrafficEvent unsolicited;
    unsolicited.kind = TTrafficEvent::Kind::Unsolicited;
    unsolicited.way = KVS_WAY_SERIAL;
    unsolicited.cmd = KVS_UNSOLICITED_MONITOR_EVENT;
    unsolicited.replyLength = 36;
    TTrafficEvent rejected;
    rejected.kind = TTrafficEvent::Kind::Rejected;
    rejected.way = KVS_WAY_UDP;
    rejected.cmd = 4;
    rejected.state = KVS_FRAME_BAD_CHECKSUM;
    rejected.reason = QStringLiteral("校验和不符");
    rejected.replyLength = 30;
    TTrafficEvent lost;
    lost.kind = TTrafficEvent::Kind::Lost;
    lost.lost = 12;

    const struct {
        TTrafficEvent event;
        const char *command, *request, *result, *roundTrip, *size;
        bool fault;
    } cases[] = {
        {Pair(1, 4), "GetAttrVal", "1", "完成", "0.42 ms", "24 / 40", false},
        {refused, "SetAttributeVal", "2", "拒绝 (状态 3)", "0.42 ms", "24 / 40", true},
        {timeout, "GetAttrVal", "3", "无应答", "1500.00 ms", "24 / -", true},
        {unsolicited, "MonitorEvent", "", "主动消息", "", "36", false},
        {rejected, "GetAttrVal", "", "已丢弃: 校验和错误 (校验和不符)", "", "30", true},
        {lost, "", "", "丢失 12 条记录 (队列已满)", "", "", true},
    };
    CTrafficModel m;
    // Appended one at a time, so row i is case i: row 1 is the refusal and row 3 the serial
    // unsolicited message.
    for (const auto& c : cases) m.Append({c.event});
    ASSERT_EQ(m.rowCount(), int(std::size(cases)));
    for (int row = 0; row < m.rowCount(); ++row) {
        const auto& c = cases[row];
        EXPECT_EQ(Cell(m, row, CTrafficModel::Command), QString::fromUtf8(c.command)) << row;
        EXPECT_EQ(Cell(m, row, CTrafficModel::Request), QString::fromUtf8(c.request)) << row;
        EXPECT_EQ(Cell(m, row, CTrafficModel::Result), QString::fromUtf8(c.result)) << row;
        EXPECT_EQ(Cell(m, row, CTrafficModel::RoundTrip), QString::fromUtf8(c.roundTrip)) << row;
        EXPECT_EQ(Cell(m, row, CTrafficModel::Size), QString::fromUtf8(c.size)) << row;
        // IsFault holds for the refused, unanswered, rejected and lost events; a plain pair and an
        // unsolicited message are not faults.
        EXPECT_EQ(CTrafficModel::IsFault(c.event), c.fault) << row;
    }
    EXPECT_EQ(Cell(m, 3, CTrafficModel::Way), QStringLiteral("串口"));
    EXPECT_EQ(Cell(m, 1, CTrafficModel::Object), QStringLiteral("计数器-1.区域位置"));
}

TEST(TrafficTexts, LinkNumbersShowTheEstimateOnlyOnceThereIsOne) {
    TLinkStats s;
    s.requests = 120;
    s.retransmissions = 3;
    s.strays = 1;
    // Before the estimates are set, the round trip reads "-" and no resend limit is shown.
    EXPECT_EQ(traffic::StatsText(s),
              QStringLiteral("请求 120 · 重发 3 · 无应答 0 · 迟到回应 1 · 往返 -"));
    s.srttUs = 420;
    s.rttvarUs = 100;
    s.rtoUs = 5000;
    // srtt 420 µs gives 0.42 ms, rttvar 100 µs gives ±0.10, and rto 5000 µs gives 5.0 ms, with one
    // decimal there instead of two.
    EXPECT_EQ(traffic::StatsText(s), QStringLiteral("请求 120 · 重发 3 · 无应答 0 · 迟到回应 1 · "
                                                    "往返 0.42 ms (±0.10) · 重发时限 5.0 ms"));
}
