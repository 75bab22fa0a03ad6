// The diagram of the simulated controller's large configuration (120 boxes, 120 links) over
// loopback UDP: read with batch reads, and read one value at a time by a device that refuses
// them or whose value lists come back garbled, it is the same item for item.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "device/device.h"
#include "devsim/device.h"
#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_model.h"
#include "model/device_model.h"

namespace {

// The global connection, with its batch reads answered, refused or garbled, counting requests.
class CCountingDevice : public CKvsDevice {
  public:
    enum class Batches { Answered, Refused, Garbled };
    Batches batches = Batches::Answered;
    int requests = 0;

  protected:
    DeviceResult<QString> DoGetBatchAttrVal(const QString& names, int count) override {
        DeviceResult<QString> r;
        if (batches == Batches::Refused) {
            r.outcome = DeviceOutcome::Refused;
            r.status = 1;
            return r;
        }
        ++requests;
        r = CKvsDevice::DoGetBatchAttrVal(names, count);
        if (batches == Batches::Garbled) r.value.remove(r.value.indexOf(';'), 1);
        return r;
    }
    DeviceResult<QByteArray> DoComponentSlotInfo(const QString& c) override {
        return ++requests, CKvsDevice::DoComponentSlotInfo(c);
    }
    DeviceResult<QString> DoGetAttrVal(const QString& c, const QString& a) override {
        return ++requests, CKvsDevice::DoGetAttrVal(c, a);
    }
    DeviceResult<QString> DoGetAttrRealVal(const QString& c, const QString& a) override {
        return ++requests, CKvsDevice::DoGetAttrRealVal(c, a);
    }
};

// Every item as one line: name, geometry, and what it shows beyond it.
QStringList Drawn(const CDiagramItems& items) {
    QStringList lines;
    for (const auto& item : items.All()) {
        QString line = item->Name() + ' ' + item->GeometryText();
        if (const CComponentTrace* box = item->AsBox()) {
            line += " [" + box->Comment() + ']';
            for (const auto* parts : {&box->ReceiveSlots(), &box->SendSlots()})
                for (const T_COMPONENT_INFO& s : *parts) line += ' ' + s.name;
        } else if (const CConnectTrace* link = items.Link(item->Name())) {
            line += ' ' + link->FromSlot() + '>' + link->ToSlot() + (link->Flagged() ? "!" : "");
        }
        lines << line;
    }
    return lines;
}

TEST(DiagramLoad, BatchAndSingleReadsDrawTheSameLargeDiagram) {
    auto sim = devsim::Device::CreateLargeDemo();
    std::string error;
    ASSERT_TRUE(sim->StartUdp("127.0.0.1", 30001, &error)) << error;
    QString instances;
    for (const std::string& c : sim->ListComponents())
        if (c != "组件管理器") instances += QString::fromStdString(c) + ';';

    CCountingDevice device;
    device.SetKey(QString::fromStdString(sim->Key()));
    ASSERT_TRUE(device.OpenUdp({127, 0, 0, 1}));
    CDeviceModel model(device);
    CDiagramModel diagram(model);

    std::map<CCountingDevice::Batches, std::pair<QStringList, int>> drawn;
    for (auto batches : {CCountingDevice::Batches::Answered, CCountingDevice::Batches::Refused,
                         CCountingDevice::Batches::Garbled}) {
        device.batches = batches;
        device.requests = 0;
        diagram.Load(instances);
        drawn[batches] = {Drawn(diagram.Items()), device.requests};
    }
    device.Close();

    const auto& [batched, batchedRequests] = drawn[CCountingDevice::Batches::Answered];
    ASSERT_EQ(batched.size(), 240);
    EXPECT_EQ(batched, drawn[CCountingDevice::Batches::Refused].first);
    EXPECT_EQ(batched, drawn[CCountingDevice::Batches::Garbled].first);
    // One request per box for its slots, a few for all the rest.
    EXPECT_LE(batchedRequests, 120 + 20);
    EXPECT_GE(drawn[CCountingDevice::Batches::Refused].second, 700);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
