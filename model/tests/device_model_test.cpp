// The device model against the scripted device: what it reads, what a write leaves behind, and
// what it tells its observers.
#include "model/device_model.h"

#include <gtest/gtest.h>

#include "device/fake_device.h"
#include "device/tests/reply_builder.h"
#include "kvsh_records.h"
#include "kvsh_vocab.h"

namespace {
// The component manager, its running-state attribute and the box-area attribute, spelled as the
// shared vocabulary macros give them, so the tests and the device records agree on the names.
const QString kManager = QStringLiteral(KVS_COMPONENT_MANAGER);
const QString kRun = QStringLiteral(KVS_ATTR_RUN_STATE);
const QString kArea = QStringLiteral(KVS_ATTR_AREA);

// Every notification as one line, in order.
struct Observer {
    // Each signal of the model appends one text line, and tests compare the whole list, so an
    // extra, missing or reordered notification fails. Only signals sent after construction are
    // recorded, which is why tests create it once their setup is done.
    explicit Observer(CDeviceModel& model) {
        QObject::connect(&model, &CDeviceModel::ComponentAdded,
                         [this](const QString& n) { lines << "added " + n; });
        QObject::connect(&model, &CDeviceModel::ComponentRemoved,
                         [this](const QString& n) { lines << "removed " + n; });
        QObject::connect(&model, &CDeviceModel::TreeChanged, [this] { lines << "tree"; });
        QObject::connect(&model, &CDeviceModel::AttributesChanged,
                         [this](const QString& c, const QStringList& a) {
                             lines << "attributes " + c + " " + a.join(',');
                         });
        QObject::connect(&model, &CDeviceModel::SlotsChanged,
                         [this](const QString& c) { lines << "slots " + c; });
        QObject::connect(&model, &CDeviceModel::LinkChanged,
                         [this](const QString& s) { lines << "link " + s; });
        // The state is recorded as its integer value; the running-state test only counts lines
        // that contain "run", so it does not depend on the enum's numbering.
        QObject::connect(&model, &CDeviceModel::RunStateChanged, [this](CDeviceModel::RunState s) {
            lines << QStringLiteral("run %1").arg(int(s));
        });
        QObject::connect(&model, &CDeviceModel::Forgotten, [this] { lines << "forgotten"; });
    }
    QStringList lines;
};

// A command-1 reply: one type record for 定时器, then one instance record per name, in the list's
// order.
QByteArray Tree(const QStringList& instances) {
    std::vector<AttrRecordSpec> records{TreeType(QStringLiteral("定时器"))};
    for (const QString& i : instances) records.push_back(TreeInstance(i));
    return BuildAttrReply(1, records);
}

// An expression component whose formula shapes its box: the device answers with the
// attributes and slots set in `expression` and `inputs`.
void ScriptExpression(CFakeDevice& device, const QString& expression, int inputs) {
    // Command 2 answers with the formula, an alias of formula plus "!", and a fixed area; command
    // 12 answers with one receive slot per input, x1 to xn. For "x1+x2+x3" with 3 inputs the alias
    // is "x1+x2+x3!" and the slots are x1, x2 and x3, which tells the rescripted answers apart
    // from the first ones.
    const QString name = QStringLiteral("表达式运算-1");
    device.SetRecords(
        2, name,
        BuildAttrReply(2, {Comp(name), Attr(0, 0x02, {QStringLiteral("表达式"), expression}),
                           Attr(0, 0, {QStringLiteral("别名"), expression + "!"}),
                           Attr(0, 0, {kArea, QStringLiteral("4,(0,0),(80,40),")})}));
    std::vector<AttrRecordSpec> slotRecords;
    for (int i = 1; i <= inputs; ++i)
        slotRecords.push_back(Attr(0, 0, {QStringLiteral("x%1").arg(i)}, KVS_ROLE_RECEIVE));
    device.SetRecords(12, name, BuildAttrReply(12, slotRecords));
}
}  // namespace

TEST(DeviceModel, TreeReadReportsWhatCameAndWentAndForgetsWhatWent) {
    CFakeDevice device;
    CDeviceModel model(device);
    device.SetRecords(1, QString(), Tree({"定时器-1", "定时器-2"}));
    ASSERT_TRUE(model.ReadTree().Ok());
    // A value read for 定时器-1 gives the model something to drop when the next tree read loses the
    // component.
    device.SetValue("定时器-1", kArea, "x");
    model.ReadValue("定时器-1", kArea);

    // Attached after the first tree read, so only the second read's changes appear: the lost one
    // before the new one, then a single tree line.
    Observer seen(model);
    device.SetRecords(1, QString(), Tree({"定时器-2", "定时器-3"}));
    ASSERT_TRUE(model.ReadTree().Ok());
    EXPECT_EQ(seen.lines, QStringList({"removed 定时器-1", "added 定时器-3", "tree"}));
    EXPECT_FALSE(model.HasComponent("定时器-1"));
    EXPECT_TRUE(model.HasComponent("定时器-3"));
    EXPECT_FALSE(model.Known("定时器-1", kArea).has_value());
}

TEST(DeviceModel, PlainWriteIsKnownAtOnceWithoutReadingBack) {
    // The diagram's own attributes, and any of the component manager's (it has no box), even
    // when their flags were never read.
    const std::pair<QString, QString> writes[] = {
        {"定时器-1", kArea}, {kManager, QStringLiteral(KVS_ATTR_SAMPLING_POINTS)}};
    for (const auto& [component, attribute] : writes) {
        SCOPED_TRACE(attribute.toStdString());
        CFakeDevice device;
        CDeviceModel model(device);
        Observer seen(model);
        ASSERT_TRUE(model.WriteValue(component, attribute, "4,(1,1),(81,41),").Ok());
        // One request means the write was taken as known without a read-back.
        EXPECT_EQ(device.m_requests, 1);
        EXPECT_EQ(model.Known(component, attribute)->value, "4,(1,1),(81,41),");
        EXPECT_EQ(seen.lines, QStringList({"attributes " + component + " " + attribute}));
    }
}

TEST(DeviceModel, WriteThatShapesTheBoxBringsBackTheDevicesConsequences) {
    CFakeDevice device;
    CDeviceModel model(device);
    const QString name = QStringLiteral("表达式运算-1");
    ScriptExpression(device, "x1+x2", 2);
    ASSERT_TRUE(model.ReadAttributes(name).Ok());
    ASSERT_TRUE(model.ReadSlots(name).Ok());

    // The device recompiles: a new alias and three inputs.
    ScriptExpression(device, "x1+x2+x3", 3);
    Observer seen(model);
    ASSERT_TRUE(model.WriteValue(name, "表达式", "x1+x2+x3").Ok());
    // Slots are reported before attributes, and both changed attributes arrive in one
    // notification, in the order 表达式, 别名.
    EXPECT_EQ(seen.lines,
              QStringList({"slots 表达式运算-1", "attributes 表达式运算-1 表达式,别名"}));
    EXPECT_EQ(model.Known(name, "别名")->value, "x1+x2+x3!");
    EXPECT_EQ(*model.Slots(name), BuildAttrReply(12, {Attr(0, 0, {"x1"}, KVS_ROLE_RECEIVE),
                                                      Attr(0, 0, {"x2"}, KVS_ROLE_RECEIVE),
                                                      Attr(0, 0, {"x3"}, KVS_ROLE_RECEIVE)}));
}

TEST(DeviceModel, FailedWriteKeepsWhatTheDeviceHeldAndSaysSo) {
    struct Case {
        const char* what;
        std::function<void(CFakeDevice&)> fault;
    };
    // FallSilentAfter(0) leaves the write itself unanswered; Refuse makes the device say no to
    // that attribute.
    const Case cases[] = {
        {"refused", [](CFakeDevice& d) { d.Refuse("定时器-1.定时周期"); }},
        {"no answer", [](CFakeDevice& d) { d.FallSilentAfter(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeDevice device;
        CDeviceModel model(device);
        device.SetValue("定时器-1", "定时周期", "100");
        model.ReadValue("定时器-1", "定时周期");
        c.fault(device);
        Observer seen(model);
        EXPECT_FALSE(model.WriteValue("定时器-1", "定时周期", "250").Ok());
        EXPECT_EQ(model.Known("定时器-1", "定时周期")->value, "100");
        // Even though the value stays 100, the attribute is still reported once, so observers
        // redraw the value that was kept.
        EXPECT_EQ(seen.lines, QStringList({"attributes 定时器-1 定时周期"}));
    }
}

TEST(DeviceModel, BatchReadWithAnotherNumberOfValuesOrNoTextIsRefusedWhole) {
    class ScriptedBatch : public CFakeDevice {
      public:
        QString reply;

      protected:
        // Answers Done with the scripted text whatever names were asked, so the model has to judge
        // the reply itself.
        DeviceResult<QString> DoGetBatchAttrVal(const QString&, int) override {
            DeviceResult<QString> r;
            r.outcome = DeviceOutcome::Done;
            r.value = reply;
            return r;
        }
    };
    // Too few, too many, and bytes that were no GBK text (decoded as U+FFFD) though the count
    // fits.
    const QString replies[] = {QStringLiteral("1;"), QStringLiteral("1;2;3;"),
                               QStringLiteral("\uFFFD\uFFFD1;2;")};
    for (const QString& reply : replies) {
        ScriptedBatch device;
        device.reply = reply;
        CDeviceModel model(device);
        Observer seen(model);
        DeviceResult<QStringList> values = model.ReadValues({"定时器-1.当前值", "计数器-1.计数值"});
        EXPECT_EQ(values.outcome, DeviceOutcome::Malformed) << reply.toStdString();
        EXPECT_FALSE(model.Known("定时器-1", "当前值").has_value());
        EXPECT_FALSE(model.Known("计数器-1", "计数值").has_value());
        EXPECT_TRUE(seen.lines.isEmpty());
        // Exactly one printed line: each bad reply is logged once.
        EXPECT_EQ(device.m_printed.size(), 1);
    }
}

TEST(DeviceModel, BatchReadReportsEachComponentsChangedValuesOnce) {
    CFakeDevice device;
    CDeviceModel model(device);
    device.SetValue("定时器-1", "当前值", "5");
    device.SetValue("定时器-1", "输出", "true");
    device.SetValue("计数器-1", "计数值", "7");
    // 计数器-1's value is read before the observer is attached, so the batch brings nothing new for
    // it and no line for it.
    model.ReadValue("计数器-1", "计数值");
    Observer seen(model);
    DeviceResult<QStringList> values =
        model.ReadValues({"定时器-1.当前值", "计数器-1.计数值", "定时器-1.输出"});
    ASSERT_TRUE(values.Ok());
    EXPECT_EQ(values.value, QStringList({"5", "7", "true"}));
    // The two values of 定时器-1 arrive together in one line even though another name sits between
    // them in the request.
    EXPECT_EQ(seen.lines, QStringList({"attributes 定时器-1 当前值,输出"}));
}

TEST(DeviceModel, DeletedComponentIsForgottenEvenWhenTheDeviceNoLongerHadIt) {
    CFakeDevice device;
    CDeviceModel model(device);
    device.SetRecords(1, QString(), Tree({"定时器-1", "定时器-2"}));
    model.ReadTree();
    Observer seen(model);
    ASSERT_TRUE(model.DeleteComponent("定时器-1").Ok());
    EXPECT_FALSE(model.HasComponent("定时器-1"));
    EXPECT_EQ(seen.lines, QStringList({"removed 定时器-1"}));

    // A refusal for a component still listed keeps it: the device said no.
    device.Refuse("定时器-2");
    EXPECT_FALSE(model.DeleteComponent("定时器-2").Ok());
    EXPECT_TRUE(model.HasComponent("定时器-2"));
    EXPECT_EQ(seen.lines.size(), 1);
}

TEST(DeviceModel, RunStateFollowsTheDeviceAndSurvivesSilence) {
    CFakeDevice device;
    CDeviceModel model(device);
    Observer seen(model);
    // Two run lines are expected: Running from the read and Stopped from the write. The unanswered
    // read later keeps Stopped and adds none.
    device.SetValue(kManager, kRun, "true");
    model.ReadRunState();
    EXPECT_TRUE(model.IsRunning());
    model.WriteValue(kManager, kRun, "false");
    EXPECT_EQ(model.Running(), CDeviceModel::RunState::Stopped);
    device.FallSilentAfter(0);
    model.ReadRunState();
    EXPECT_EQ(model.Running(), CDeviceModel::RunState::Stopped);
    EXPECT_EQ(seen.lines.filter("run").size(), 2);
    // A monitor event of the running state counts as a read.
    model.ApplyValue(kManager, kRun, "true");
    EXPECT_TRUE(model.IsRunning());
}

TEST(DeviceModel, LinkWriteIsKnownAndAFailedOneIsAskedForAgain) {
    CFakeDevice device;
    CDeviceModel model(device);
    Observer seen(model);
    ASSERT_TRUE(model.WriteLink("与门-1", "输入1", "开关-1:输出").Ok());
    EXPECT_EQ(model.LinkSource("与门-1", "输入1"), std::optional<QString>("开关-1:输出"));
    // The second write is refused, and the source then becomes unknown rather than keeping the old
    // one or taking the empty one; both attempts notify.
    device.Refuse("与门-1.输入1");
    EXPECT_FALSE(model.WriteLink("与门-1", "输入1", "").Ok());
    EXPECT_FALSE(model.LinkSource("与门-1", "输入1").has_value());
    EXPECT_EQ(seen.lines, QStringList({"link 与门-1:输入1", "link 与门-1:输入1"}));
}

TEST(DeviceModel, ClearingTheConfigurationForgetsEverythingAndStops) {
    CFakeDevice device;
    CDeviceModel model(device);
    device.SetRecords(1, QString(), Tree({"定时器-1"}));
    model.ReadTree();
    // Set to running first, so the test can see the clear put the state back to stopped.
    model.ApplyRunState(CDeviceModel::RunState::Running);
    Observer seen(model);
    ASSERT_TRUE(model.ClearConfig().Ok());
    EXPECT_FALSE(model.TreeKnown());
    EXPECT_FALSE(model.HasComponent("定时器-1"));
    EXPECT_EQ(model.Running(), CDeviceModel::RunState::Stopped);
    // Forgotten comes first, before any other notification the clear causes.
    EXPECT_EQ(seen.lines.first(), "forgotten");
}

TEST(DeviceModel, WritesMadePastTheModelAreRecordedOnceAsItsOwn) {
    CFakeDevice device;
    CDeviceModel model(device);
    device.SetRecords(1, QString(), Tree({"定时器-1", "定时器-2"}));
    model.ReadTree();
    Observer seen(model);
    // A pane that writes through the device itself: a moved box, a link, a refused link, a
    // deletion.
    ASSERT_TRUE(device.SetAttributeVal("定时器-1", kArea, "4,(5,5),(85,45),").Ok());
    ASSERT_TRUE(device.SetAttributeLink("与门-1", "输入1", "定时器-1:输出").Ok());
    device.Refuse("与门-1.输入2");
    EXPECT_FALSE(device.SetAttributeLink("与门-1", "输入2", "定时器-1:输出").Ok());
    ASSERT_TRUE(device.DelComponent("定时器-2").Ok());
    EXPECT_EQ(model.Known("定时器-1", kArea)->value, "4,(5,5),(85,45),");
    EXPECT_EQ(model.LinkSource("与门-1", "输入1"), std::optional<QString>("定时器-1:输出"));
    EXPECT_FALSE(model.LinkSource("与门-1", "输入2").has_value());
    EXPECT_FALSE(model.HasComponent("定时器-2"));
    EXPECT_EQ(seen.lines, QStringList({"attributes 定时器-1 " + kArea, "link 与门-1:输入1",
                                       "removed 定时器-2"}));

    // The model's own writes are told once, not again by the device.
    seen.lines.clear();
    ASSERT_TRUE(model.WriteValue("定时器-1", kArea, "4,(6,6),(86,46),").Ok());
    ASSERT_TRUE(model.WriteLink("与门-1", "输入1", "").Ok());
    ASSERT_TRUE(model.DeleteComponent("定时器-1").Ok());
    EXPECT_EQ(seen.lines, QStringList({"attributes 定时器-1 " + kArea, "link 与门-1:输入1",
                                       "removed 定时器-1"}));
}
