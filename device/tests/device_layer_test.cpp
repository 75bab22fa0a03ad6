// The device-call layer's own rules, on the scripted device: an operation stops at its first
// unanswered request and says so once; nested scopes share that; the busy hook brackets
// every request that reaches the backend.
#include <gtest/gtest.h>

#include "device/fake_device.h"
#include "device/unsolicited_lines.h"

namespace {
// Counts the busy hook's calls. depth returns to 0 only when every Begin has had its End.
class CCountingHook : public IBusyHook {
  public:
    void Begin() override { ++begins, ++depth; }
    void End() override { ++ends, --depth; }
    int begins = 0, ends = 0, depth = 0;
};
}  // namespace

TEST(DeviceOperation, StopsAtTheFirstUnansweredRequestAndReportsOnce) {
    CFakeDevice dev;
    dev.SetValue("a", "x", "1");
    // The first request is answered and the second gets no answer.
    dev.FallSilentAfter(1);
    {
        CDeviceOperation op(dev, QStringLiteral("加载图表"));
        EXPECT_TRUE(dev.GetAttrVal("a", "x").Ok());
        EXPECT_TRUE(dev.GetAttrVal("a", "x").NoAnswer());
        EXPECT_TRUE(op.Silent());
        // Later calls of the operation make no request at all.
        int before = dev.m_log.size();
        EXPECT_TRUE(dev.SetAttributeVal("a", "x", "2").NoAnswer());
        EXPECT_TRUE(dev.ComponentTree().NoAnswer());
        EXPECT_EQ(dev.m_log.size(), before);
        // The report waits for the scope to close, so nothing is printed while it is open.
        EXPECT_TRUE(dev.m_printed.isEmpty());
    }
    // Closing the scope prints exactly one line: the operation's name, ": " and the no-answer
    // text.
    ASSERT_EQ(dev.m_printed.size(), 1);
    EXPECT_EQ(dev.m_printed[0], QStringLiteral("加载图表: 下位机无应答"));
    // Outside the operation, the next call is tried again.
    int before = dev.m_log.size();
    dev.GetAttrVal("a", "x");
    EXPECT_EQ(dev.m_log.size(), before + 1);
}

TEST(DeviceOperation, NestedScopesShareTheSilenceAndOnlyTheOutermostReports) {
    CFakeDevice dev;
    // The very first request already gets no answer.
    dev.FallSilentAfter(0);
    {
        CDeviceOperation outer(dev, QStringLiteral("连接"));
        {
            CDeviceOperation inner(dev, QStringLiteral("刷新组件树"));
            EXPECT_TRUE(dev.ComponentTree().NoAnswer());
        }
        // The inner scope has closed, yet its silence still holds for the outer one.
        EXPECT_TRUE(outer.Silent());
        int before = dev.m_log.size();
        dev.GetAttrVal("组件管理器", "运行状态");
        EXPECT_EQ(dev.m_log.size(), before);
    }
    // Only the outermost name is reported, and only once; the inner scope printed nothing.
    EXPECT_EQ(dev.m_printed, QStringList{QStringLiteral("连接: 下位机无应答")});
}

TEST(DeviceOperation, RefusalsDoNotStopTheOperation) {
    CFakeDevice dev;
    // Writes to a.x get status 1, an answer that refuses.
    dev.Refuse("a.x");
    CDeviceOperation op(dev, QString());
    DeviceStatus s = dev.SetAttributeVal("a", "x", "1");
    EXPECT_EQ(s.outcome, DeviceOutcome::Refused);
    EXPECT_TRUE(s.Answered());
    EXPECT_FALSE(op.Silent());
    // A refusal does not silence the operation, so the next write still reaches the device.
    EXPECT_TRUE(dev.SetAttributeVal("a", "y", "1").Ok());
}

TEST(DeviceBusyHook, BracketsEveryRequestButNotSkippedOnes) {
    CFakeDevice dev;
    CCountingHook hook;
    dev.SetBusyHook(&hook);
    dev.FallSilentAfter(1);
    CDeviceOperation op(dev, QString());
    dev.GetAttrVal("a", "x");
    dev.GetAttrVal("a", "x");  // no answer
    dev.GetAttrVal("a", "x");  // skipped
    // The trace is: call one answered, call two unanswered, call three never sent. So the hook
    // sees two Begin/End pairs.
    EXPECT_EQ(hook.begins, 2);
    EXPECT_EQ(hook.ends, 2);
    EXPECT_EQ(hook.depth, 0);
}

TEST(UnsolicitedLines, AMonitorEventsLineNamesItsComponent) {
    auto line = [](const char* name) {
        return QStringLiteral("收到监控事件--属性名:%1,当前值:1").arg(QString::fromUtf8(name));
    };
    struct Case {
        QString line;
        QString component;
    } cases[] = {
        {line("定时器-5.启用定时器"), "定时器-5"},
        {line("定时器-5:启用定时器"), "定时器-5"},
        {line("a.b:c.d"), "a.b"},  // the last ":" first, as KVS_SeparateFullName splits
        {line("没有分隔"), ""},
        {line(""), ""},
        {QStringLiteral("收到监控事件--属性名:定时器-5.x"), ""},  // cut before the value
        {QStringLiteral("KVS固件信息:  定时器-5.x,当前值:1"), ""},
        {QStringLiteral("通讯UDP口初始化成功."), ""},
    };
    // A failing case prints its line so the case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(MonitorEventComponent(c.line), c.component) << c.line.toStdString();
}

TEST(DeviceOperationTag, RequestsCarryTheInnermostOpenNameAndScopesUnwind) {
    CFakeDevice dev;
    dev.SetValue("a", "x", "1");
    // A request made with no scope open carries an empty tag.
    dev.GetAttrVal("a", "x");
    {
        CDeviceOperation op(dev, QStringLiteral("加载图表"));
        dev.GetAttrVal("a", "x");
        {
            CDeviceOperationTag move(dev, QStringLiteral("移动 计数器-1"));
            dev.SetAttributeVal("a", "x", "2");
        }
        dev.GetAttrVal("a", "x");
        {
            CDeviceOperation unnamed(dev, QString());  // keeps the enclosing name
            dev.GetAttrVal("a", "x");
        }
    }
    dev.GetAttrVal("a", "x");
    // The six requests in order: outside, under op, under move, back under op once move unwinds,
    // under op again through the unnamed scope, outside.
    EXPECT_EQ(dev.m_requestTags,
              (QStringList{QString(), QStringLiteral("加载图表"), QStringLiteral("移动 计数器-1"),
                           QStringLiteral("加载图表"), QStringLiteral("加载图表"), QString()}));
    // Every scope has unwound, so the stack of open tags is empty.
    EXPECT_TRUE(dev.m_tags.isEmpty());
}
