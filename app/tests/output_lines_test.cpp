// The output pane's plain parts: the bounded history, the filter, the coalescing rule and the
// CSV form of a line.
#include <gtest/gtest.h>

#include "app/output_export.h"
#include "app/output_history.h"
#include "app/output_intake.h"
#include "app/output_line.h"

namespace {

// Each line gets a seq one above the last, from first on, so Numbered(6, 1) yields one line with
// seq 6; every other field stays default.
std::vector<OutputLine> Numbered(quint64 first, size_t n) {
    std::vector<OutputLine> lines(n);
    for (size_t i = 0; i < n; ++i) lines[i].seq = first + i;
    return lines;
}

// A history of capacity c keeps the newest c lines. Append returns how many it let go, and Dropped
// sums them. In the case {5, {4, 9}}, 13 lines arrive and 8 go: the first batch's 4 and the new
// batch's oldest 4.
TEST(OutputHistory, KeepsTheNewestLinesInOrderAndCountsTheOnesItLetsGo) {
    struct Case {
        size_t capacity;
        std::vector<size_t> batches;
        // The return of only the final Append. In the capacity-100 case the third batch drops 20
        // and the fourth 40, so this is 40 while dropped is 60.
        size_t lastDrops;  // what the last Append returned
        quint64 dropped;
    } cases[] = {
        {5, {3}, 0, 0},
        {5, {3, 2}, 0, 0},     // exactly full
        {5, {3, 4}, 2, 2},     // the oldest two go
        {5, {12}, 7, 7},       // one batch larger than the history
        {5, {4, 9}, 8, 8},     // a batch that replaces everything, old lines included
        {1, {1, 1, 1}, 1, 2},  // the smallest history
        {100, {40, 40, 40, 40}, 40, 60},
    };
    for (const Case& c : cases) {
        COutputHistory history(c.capacity);
        quint64 next = 1;
        size_t drops = 0;
        for (size_t n : c.batches) {
            drops = history.Append(Numbered(next, n));
            next += n;
        }
        // next started at 1 and grew by each batch's size, so this is the number of lines
        // appended, which is also End().
        const quint64 total = next - 1;
        const std::string what = "capacity " + std::to_string(c.capacity);
        EXPECT_EQ(drops, c.lastDrops) << what;
        EXPECT_EQ(history.Dropped(), c.dropped) << what;
        EXPECT_EQ(history.End(), total) << what;
        EXPECT_EQ(history.Size(), std::min<size_t>(c.capacity, total)) << what;
        // Positions start at 0 and seqs at 1, so the line at position p must carry seq p + 1.
        for (quint64 p = history.Begin(); p < history.End(); ++p)
            ASSERT_EQ(history.At(p).seq, p + 1) << what;  // positions and arrival agree
    }
}

// Appending 5 lines to capacity 3 keeps seqs 3 to 5 and drops 2. Taking them empties the history
// without adding to Dropped, and End stays 5, so the next line lands at position 5.
TEST(OutputHistory, TakeAllEmptiesItWhilePositionsGoOn) {
    COutputHistory history(3);
    history.Append(Numbered(1, 5));
    std::vector<OutputLine> taken = history.TakeAll();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.front().seq, 3u);
    EXPECT_EQ(history.Size(), 0u);
    // After the take, three new lines would fit without any loss.
    EXPECT_EQ(history.DropsFor(3), 0u);
    history.Append(Numbered(6, 1));
    EXPECT_EQ(history.Begin(), 5u);
    EXPECT_EQ(history.At(5).seq, 6u);
    EXPECT_EQ(history.Dropped(), 2u);
}

TEST(OutputFilter, AdmitsByTextIgnoringCaseLevelAndComponent) {
    // The fields are seq 7, level 2, time, text and component.
    const OutputLine line{7, 2, "12:00:00", "收到监控事件--属性名:定时器-5.Out,当前值:TRUE",
                          "定时器-5"};
    // A filter is text, level and component. Level 0 and an empty text or component each admit
    // anything. The text is matched without regard to case, as "true" matches "TRUE", and the
    // component must equal the line's whole component.
    struct Case {
        OutputFilter filter;
        bool admits;
    } cases[] = {
        {{}, true},
        {{"true", 0, {}}, true},
        {{"当前值:T", 2, "定时器-5"}, true},
        {{"false", 0, {}}, false},
        {{{}, 1, {}}, false},
        {{{}, 3, {}}, false},
        {{{}, 0, "定时器-50"}, false},  // components match whole
        {{{}, 0, "定时器"}, false},
        {{"12:00", 0, {}}, false},  // the time is not searched
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.filter.Matches(line), c.admits)
            << c.filter.text.toStdString() << " " << c.filter.level << " "
            << c.filter.component.toStdString();
    EXPECT_TRUE(OutputFilter{}.IsEmpty());
    // A level alone, with no text or component, already makes the filter non-empty.
    EXPECT_FALSE((OutputFilter{{}, 1, {}}).IsEmpty());
}

TEST(OutputIntake, CoalescingWaitsOnlyWithinAnIntervalOfTheLastBatch) {
    struct Case {
        qint64 sinceLast;
        int delay;
    } cases[] = {{0, 40}, {1, 39}, {39, 1}, {40, 0}, {5000, 0}, {-3, 40}};
    // The delay is the interval less the time since the last batch, held within 0 to 40. For
    // example, 1 ms gives 39, 5000 gives 0, and a negative -3 gives the full 40.
    for (const Case& c : cases)
        EXPECT_EQ(COutputIntake::FlushDelay(c.sinceLast, 40), c.delay) << c.sinceLast;
}

// The wake callback runs once when the first line of a batch arrives. Later pushes before Take do
// not call it, and the first push after Take does.
TEST(OutputIntake, BatchesWakeOnceAndKeepArrivalOrder) {
    int wakes = 0;
    COutputIntake intake([&] { ++wakes; }, 100);
    intake.Push(2, "10:00:00", "a");
    intake.Push(1, "10:00:01", "收到监控事件--属性名:计数器-1.计数值,当前值:1");
    EXPECT_EQ(wakes, 1);
    COutputIntake::Batch batch = intake.Take();
    ASSERT_EQ(batch.lines.size(), 2u);
    EXPECT_EQ(batch.dropped, 0u);
    EXPECT_EQ(batch.lines[0].seq, 1u);
    EXPECT_EQ(batch.lines[1].seq, 2u);
    // The component comes out of the monitor-event text.
    EXPECT_EQ(batch.lines[1].component, "计数器-1");
    intake.Push(2, "10:00:02", "b");
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(intake.Take().lines.front().seq, 3u);
}

// With room for 4, ten pushes leave seqs 7 to 10 (texts "6" to "9") and a dropped count of 6. That
// count is reported in one Take only.
TEST(OutputIntake, AHeldUpPaneFindsTheNewestLinesAndTheCountOfTheRest) {
    COutputIntake intake([] {}, 4);
    for (int i = 0; i < 10; ++i) intake.Push(2, "10:00:00", QString::number(i));
    COutputIntake::Batch batch = intake.Take();
    ASSERT_EQ(batch.lines.size(), 4u);
    EXPECT_EQ(batch.dropped, 6u);
    EXPECT_EQ(batch.lines.front().seq, 7u);  // numbers keep counting: the gap shows the loss
    EXPECT_EQ(batch.lines.back().text, "9");
    intake.Push(2, "10:00:00", "10");
    batch = intake.Take();
    EXPECT_EQ(batch.dropped, 0u);  // counted once
    EXPECT_EQ(batch.lines.front().seq, 11u);
}

// A field is quoted only when it holds a comma, a quote, LF or CR, and inner quotes are doubled.
// Rows are seq, level, time, component and text, ending in CRLF.
TEST(OutputExport, CsvQuotesOnlyTheFieldsThatNeedIt) {
    struct Case {
        QString time, component, text;
        QByteArray row;
    } cases[] = {
        {"10:00:00", "", "plain", "1,2,10:00:00,,plain\r\n"},
        {"10:00:00", "a,b", "say \"hi\"", "1,2,10:00:00,\"a,b\",\"say \"\"hi\"\"\"\r\n"},
        {"10:00:00", "", "two\nlines", "1,2,10:00:00,,\"two\nlines\"\r\n"},
        {"10:00:00", "", "cr\r", "1,2,10:00:00,,\"cr\r\"\r\n"},
        {"10:00:00", "定时器-5", "中文", QStringLiteral("1,2,10:00:00,定时器-5,中文\r\n").toUtf8()},
    };
    // The UTF-8 byte-order mark and the header row come before any line. An empty list writes just
    // these.
    const QByteArray head =
        QByteArray("\xEF\xBB\xBF") + QStringLiteral("序号,级别,时间,组件,信息内容\r\n").toUtf8();
    for (const Case& c : cases) {
        const OutputLine line{1, 2, c.time, c.text, c.component};
        EXPECT_EQ(OutputLinesCsv({&line}), head + c.row) << c.text.toStdString();
    }
    EXPECT_EQ(OutputLinesCsv({}), head);
}

}  // namespace
