// Undo and redo on the simulated controller in this process (UDP on loopback, in a private
// network namespace): every kind of step taken back and made again on the device, steps the
// device no longer matches, a silent device, and a long seeded run of random steps with refused
// writes after which the diagram and the device agree at every step.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <random>
#include <set>

#include "device/device.h"
#include "devsim/device.h"
#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_model.h"
#include "model/device_model.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const std::string kManager = "组件管理器";
const std::string kArea = "区域位置";

std::string U(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The real device layer; it keeps the lines it logs and can refuse writes at random, each
// refusal followed by a calm stretch (a device refuses a request, not every other one, so what
// an edit takes back after a refusal goes through).
class CRefusingDevice : public CKvsDevice {
  public:
    std::mt19937* random = nullptr;
    double refuseShare = 0;
    QStringList refuse;  // writes to these components, and creations of these types, are refused
    QStringList refuseDelete;  // deletions of these components are refused
    int refusals = 0;
    QStringList logged;
    void Log(LogLevel level, const QString& text) override {
        logged << text;
        CKvsDevice::Log(level, text);
    }

  protected:
    bool Refuse(const QString& component) {
        if (refuse.contains(component)) return ++refusals, true;
        if (m_calm > 0) return --m_calm, false;
        if (!random || std::uniform_real_distribution<>(0, 1)(*random) >= refuseShare) return false;
        m_calm = 40;
        ++refusals;
        return true;
    }
    static DeviceStatus Refused() { return DeviceStatus{DeviceOutcome::Refused, 1}; }
    DeviceStatus DoSetAttributeVal(const QString& c, const QString& a, const QString& v,
                                   bool wait) override {
        return Refuse(c) ? Refused() : CKvsDevice::DoSetAttributeVal(c, a, v, wait);
    }
    DeviceStatus DoSetAttributeLink(const QString& c, const QString& a, const QString& s) override {
        return Refuse(c) ? Refused() : CKvsDevice::DoSetAttributeLink(c, a, s);
    }
    DeviceStatus DoDelComponent(const QString& c) override {
        return refuseDelete.contains(c) || Refuse(c) ? Refused() : CKvsDevice::DoDelComponent(c);
    }
    DeviceResult<QString> DoAddNewComponent(const QString& t, const QString& s) override {
        if (!Refuse(t)) return CKvsDevice::DoAddNewComponent(t, s);
        DeviceResult<QString> r;
        r.outcome = DeviceOutcome::Refused;
        return r;
    }

  private:
    int m_calm = 0;
};

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = devsim::Device::CreateEmpty();
        std::string error;
        ASSERT_TRUE(sim->StartUdp("127.0.0.1", 30001, &error)) << error;
        device.SetKey(Q(sim->Key()));
        device.SetRequestWait(300);
        ASSERT_TRUE(device.OpenUdp({127, 0, 0, 1}));
        model.SetConnected(true);
    }
    void TearDown() override {
        device.Close();
        sim.reset();
    }

    std::string Value(const QString& c, const std::string& a) {
        std::string v;
        sim->GetValue(U(c), a, &v);
        return v;
    }
    QString Dropped(const QString& type, TPoint at) {
        EXPECT_EQ(diagram.Drop(type, at), CDiagramModel::DropOutcome::Done);
        return diagram.Items().All().back()->Name();
    }
    void MoveBy(const QString& name, int dx, int dy) {
        CBaseTrace* item = diagram.DragItem(name);
        const TPoints before = item->Points();
        TPoints after = before;
        for (int i = 0; i < item->PointCount(); ++i) after[i] = {after[i].x + dx, after[i].y + dy};
        item->SetPoints(after.data(), item->PointCount());
        diagram.CommitDrag(name, before, item->PointCount(), true);
    }
    // The first free send slot of from linked to the first free receive slot of to.
    bool Link(const QString& from, const QString& to) {
        const CComponentTrace* a = diagram.Items().Box(from);
        const CComponentTrace* b = diagram.Items().Box(to);
        if (!a || !b || a->SendSlots().empty()) return false;
        for (const T_COMPONENT_INFO& r : b->ReceiveSlots()) {
            if (diagram.Items().LinkOnSlot(r.name)) continue;
            diagram.ChooseSend(a->SendSlots()[0].name);
            const bool linked = diagram.ChooseReceive(r.name) == CDiagramModel::LinkOutcome::Linked;
            diagram.EndLinkMarks();
            return linked;
        }
        return false;
    }
    QStringList Names(bool links) {
        QStringList names;
        for (const auto& item : diagram.Items().All())
            if ((item->AsLink() != nullptr) == links) names << item->Name();
        return names;
    }

    // The first difference between the diagram and the device read back, or "".
    std::string Disagreement() {
        std::set<std::string> onDevice;
        for (const std::string& c : sim->ListComponents())
            if (c != kManager) onDevice.insert(c);
        for (const auto& item : diagram.Items().All()) {
            const std::string name = U(item->Name());
            if (!onDevice.erase(name)) return "shown but not on the device: " + name;
            if (Value(item->Name(), kArea) != U(item->GeometryText()))
                return name + " is at " + Value(item->Name(), kArea) + ", shown at " +
                       U(item->GeometryText());
            if (const CConnectTrace* link = item->AsLink()) {
                const TFullName to = SeparateFullName(link->ToSlot());
                if (Value(item->Name(), "发送槽位") != U(link->FromSlot()) ||
                    Value(item->Name(), "接收槽位") != U(link->ToSlot()) ||
                    sim->GetLink(U(to.component), U(to.attribute)) != U(link->FromSlot()))
                    return "link " + name + " is not the dataflow link it shows";
            }
            if (const CComponentTrace* box = item->AsBox())
                for (const T_COMPONENT_INFO& r : box->ReceiveSlots()) {
                    const std::string source =
                        sim->GetLink(U(box->Name()), U(SeparateFullName(r.name).attribute));
                    if (!source.empty() && !diagram.Items().LinkOnSlot(r.name))
                        return U(r.name) + " is linked on the device, not in the diagram";
                }
        }
        if (!onDevice.empty()) return "on the device but not shown: " + *onDevice.begin();
        return "";
    }

    std::unique_ptr<devsim::Device> sim;
    CRefusingDevice device;
    CDeviceModel model{device};
    CDiagramModel diagram{model};
};

TEST_F(HistoryTest, EveryKindOfStepIsUndoneAndRedoneOnTheDevice) {
    const QString timer = Dropped(QStringLiteral("定时器"), {40, 40});
    const QString counter = Dropped(QStringLiteral("计数器"), {300, 200});
    ASSERT_TRUE(Link(timer, counter));
    const QString link = Names(true).at(0);
    MoveBy(timer, 20, 10);
    MoveBy(link, 0, 5);  // every point of the route: a route edit
    ASSERT_TRUE(diagram.Delete(timer));
    // The steps, oldest first, by what they did.
    const QStringList steps = {"创建", "创建", "连接", "移动", "移动", "删除"};
    EXPECT_EQ(diagram.History().UndoText(), "撤销 删除 " + timer);
    std::vector<size_t> counts;
    for (int i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(diagram.History().UndoText().startsWith("撤销 " + steps[steps.size() - 1 - i]))
            << U(diagram.History().UndoText());
        counts.push_back(sim->ListComponents().size());
        ASSERT_TRUE(diagram.Undo()) << i << ": " << U(device.logged.join('\n'));
        EXPECT_EQ(Disagreement(), "") << "after undo " << i;
        if (i == 0) {
            // The timer and its link are back under new names, which the next steps name.
            ASSERT_EQ(Names(true).size(), 1);
            EXPECT_NE(Names(true).at(0), link);
            EXPECT_EQ(diagram.History().UndoText(), "撤销 移动 " + Names(true).at(0));
            EXPECT_FALSE(diagram.Items().Find(timer));
        }
    }
    EXPECT_EQ(sim->ListComponents().size(), 1u);  // the manager alone
    EXPECT_FALSE(diagram.Undo());
    // Made again: the device gives new names, which the later steps take.
    for (int i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(diagram.Redo()) << i << ": " << U(device.logged.join('\n'));
        EXPECT_EQ(Disagreement(), "") << "after redo " << i;
        EXPECT_EQ(sim->ListComponents().size(), counts[steps.size() - 1 - i]) << "after redo " << i;
    }
    EXPECT_FALSE(diagram.History().CanRedo());
    // The counter, moved link and all, is back where the deletion left it; undo once more
    // brings the timer back with its link.
    ASSERT_TRUE(diagram.Undo());
    EXPECT_EQ(Names(false).size(), 2);
    EXPECT_EQ(Names(true).size(), 1);
    EXPECT_EQ(Disagreement(), "");
    EXPECT_TRUE(device.logged.filter("未").isEmpty()) << U(device.logged.join('\n'));
}

TEST_F(HistoryTest, AStepTheDeviceNoLongerMatchesIsRefusedWithItsReasonAndNothingWritten) {
    const QString timer = Dropped(QStringLiteral("定时器"), {40, 40});
    const QString counter = Dropped(QStringLiteral("计数器"), {300, 200});
    MoveBy(counter, 10, 10);
    MoveBy(timer, 10, 10);
    // Someone else moves the timer: undoing its move would overwrite that.
    sim->SetValue(U(timer), kArea, "(0,0),(80,40)");
    ASSERT_FALSE(diagram.Undo());
    EXPECT_EQ(Value(timer, kArea), "(0,0),(80,40)");
    EXPECT_EQ(device.logged.last(),
              QStringLiteral("撤销 移动 %1 未执行: %1.区域位置 在下位机上已被改变, 未写入任何内容")
                  .arg(timer));
    EXPECT_EQ(diagram.Items().Box(timer)->GeometryText(), "(0,0),(80,40)");  // what it read
    // The older steps relied on it and are gone; nothing to redo either.
    EXPECT_FALSE(diagram.History().CanUndo());
    EXPECT_FALSE(diagram.History().CanRedo());

    // A step whose component was deleted elsewhere; and a device that stops answering.
    MoveBy(counter, 5, 5);
    sim->DeleteComponent(U(counter));
    ASSERT_FALSE(diagram.Undo());
    EXPECT_EQ(device.logged.last(),
              QStringLiteral("撤销 移动 %1 未执行: %1.区域位置 已不在下位机上, 未写入任何内容")
                  .arg(counter));
    MoveBy(timer, 5, 5);
    devsim::Faults silent;
    silent.silent = true;
    sim->SetFaults(silent);
    QElapsedTimer waited;
    waited.start();
    ASSERT_FALSE(diagram.Undo());
    EXPECT_LT(waited.elapsed(), 3 * device.RequestWait()) << "one wait";
    EXPECT_TRUE(
        device.logged
            .filter(QStringLiteral("撤销 移动 %1 未执行: %1.区域位置 下位机无应答").arg(timer))
            .size() == 1)
        << U(device.logged.join('\n'));
    sim->SetFaults({});
    EXPECT_EQ(Value(timer, kArea), U(diagram.Items().Box(timer)->GeometryText()));
}

TEST_F(HistoryTest, AStepRefusedHalfwayIsTakenBackWholeOrEndsTheHistory) {
    const QString timer = Dropped(QStringLiteral("定时器"), {40, 40});
    const QString counter = Dropped(QStringLiteral("计数器"), {300, 200});
    ASSERT_TRUE(Link(timer, counter));
    model.WriteValue(timer, QStringLiteral("定时周期_ms"), QStringLiteral("250"));
    ASSERT_TRUE(diagram.Delete(timer));
    const auto before = sim->ListComponents();
    // Undoing the delete makes the timer again with its values, then its link: the link's
    // creation is refused, and the new timer deleted again.
    device.refuse = {QStringLiteral("槽位连接线")};
    ASSERT_FALSE(diagram.Undo());
    EXPECT_EQ(sim->ListComponents(), before);
    EXPECT_EQ(Disagreement(), "");
    EXPECT_EQ(device.logged.last(),
              QStringLiteral("撤销 删除 %1 未完成: 创建 槽位连接线 被下位机拒绝, "
                             "图表显示下位机所存 (已撤回其余写入)")
                  .arg(timer));
    // The step stays and can be tried again: the timer comes back with the value it held.
    EXPECT_EQ(diagram.History().UndoText(), "撤销 删除 " + timer);
    device.refuse.clear();
    ASSERT_TRUE(diagram.Undo()) << U(device.logged.join('\n'));
    EXPECT_EQ(Disagreement(), "");
    const QString again = Names(false).filter(QStringLiteral("定时器")).value(0);
    EXPECT_EQ(Value(again, "定时周期_ms"), "250");
    EXPECT_EQ(Names(true).size(), 1);

    // When the take-back is refused as well, no step knows the device any more.
    ASSERT_TRUE(diagram.Redo());
    device.refuse = {QStringLiteral("槽位连接线")};
    device.refuseDelete = {TypeOfInstance(timer) + "-4"};
    ASSERT_FALSE(diagram.Undo());
    EXPECT_EQ(Disagreement(), "");
    EXPECT_FALSE(diagram.History().CanUndo());
    EXPECT_FALSE(diagram.History().CanRedo());
    EXPECT_TRUE(diagram.Items().Box(TypeOfInstance(timer) + "-4"));  // made, and kept

    // A forgotten device starts a new history as well.
    device.refuse.clear();
    device.refuseDelete.clear();
    MoveBy(counter, 5, 5);
    ASSERT_TRUE(diagram.History().CanUndo());
    model.Forget();
    EXPECT_FALSE(diagram.History().CanUndo());
}

// Random steps, each followed by a comparison of the diagram with the device. The seed and the
// number of steps come from KVS_HISTORY_SEED and KVS_HISTORY_STEPS when set.
TEST_F(HistoryTest, RandomStepsWithRefusalsKeepTheDiagramEqualToTheDevice) {
    const unsigned seed = qEnvironmentVariableIsSet("KVS_HISTORY_SEED")
                              ? qEnvironmentVariableIntValue("KVS_HISTORY_SEED")
                              : 20261213u;
    const int steps = qEnvironmentVariableIsSet("KVS_HISTORY_STEPS")
                          ? qEnvironmentVariableIntValue("KVS_HISTORY_STEPS")
                          : 300;
    std::mt19937 random(seed);
    device.random = &random;
    device.refuseShare = 0.04;
    auto pick = [&](const QStringList& list) {
        return list.at(std::uniform_int_distribution<int>(0, list.size() - 1)(random));
    };
    auto coin = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const QStringList types = {"定时器", "计数器", "与门"};
    QStringList done;
    int undone = 0, redone = 0;
    QElapsedTimer t;
    t.start();
    for (int step = 0; step < steps; ++step) {
        const QStringList boxes = Names(false), links = Names(true);
        const int op = coin(0, 99);
        QString what;
        if (op < 14 || boxes.size() < 2) {
            what = "drop";
            diagram.Drop(pick(types), {coin(0, 900), coin(0, 700)});
        } else if (op < 32) {
            what = "move";
            const QString box = pick(boxes);
            MoveBy(box, coin(-60, 60), coin(-60, 60));
        } else if (op < 36 && !links.isEmpty()) {
            what = "route";
            MoveBy(pick(links), coin(-20, 20), coin(-20, 20));
        } else if (op < 50) {
            what = "link";
            Link(pick(boxes), pick(boxes));
        } else if (op < 56 && !links.isEmpty()) {
            what = "unlink";
            diagram.Delete(pick(links));
        } else if (op < 63) {
            what = "delete";
            diagram.Delete(pick(boxes));
        } else if (op < 85) {
            what = "undo";
            undone += diagram.Undo();
        } else {
            what = "redo";
            redone += diagram.Redo();
        }
        done << QStringLiteral("%1 %2").arg(step).arg(what);
        const std::string disagreement = Disagreement();
        if (!disagreement.empty()) {
            FAIL() << "seed " << seed << " (KVS_HISTORY_SEED), step " << step << " (" << U(what)
                   << "): " << disagreement
                   << "\nlast steps: " << U(done.mid(done.size() - 8).join(", "))
                   << "\noutput pane: "
                   << U(device.logged.mid(device.logged.size() - 8).join('\n'));
        }
    }
    std::cout << steps << " steps (seed " << seed << "): " << undone << " undone, " << redone
              << " redone, " << device.refusals << " writes refused, " << t.elapsed() << " ms\n";
    EXPECT_GT(undone, steps / 20);
    EXPECT_GT(redone, steps / 40);
    EXPECT_GT(device.refusals, 0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
