// Batch reads: which replies are taken, and how the reader falls back to single reads against a
// device that refuses, garbles or stops answering.
#include "model/batch_reader.h"

#include <gtest/gtest.h>

#include "device/fake_device.h"
#include "model/batch_plan.h"
#include "model/device_model.h"

namespace {

TEST(BatchReply, IsTakenOnlyWithOneValuePerName) {
    struct Case {
        QString reply;
        qsizetype count;
        bool taken;
        QStringList values;
    } cases[] = {
        {"1;true;", 2, true, {"1", "true"}},
        {"1;true", 2, true, {"1", "true"}},  // the last value without its ';'
        {";;", 2, true, {"", ""}},
        {"1;", 2, false, {}},      // cut short
        {"1;a;b;", 2, false, {}},  // a value holding ';'
        {"1;2;3;", 2, false, {}},  // one too many
        {"", 0, true, {}},
    };
    for (const Case& c : cases) {
        QStringList values{"untouched"};
        EXPECT_EQ(BatchValuesOf(c.reply, c.count, &values), c.taken) << c.reply.toStdString();
        EXPECT_EQ(values, c.taken ? c.values : QStringList{"untouched"}) << c.reply.toStdString();
    }
}

// Refused, garbled or silent: the values come out as single reads give them, and a value
// missing says whether the device refused it or stopped answering.
TEST(BatchReader, FallsBackToSingleReadsWithTheSameValues) {
    const QStringList names{"定时器-1.当前值", "定时器-1.输出", "计数器-1.计数值", "计数器-1.复位"};
    const int limit = 50;  // two requests of two names
    // A value the device gave none for stands as what the reader says it met.
    const QString refused = QStringLiteral("<refused>"), unanswered = QStringLiteral("<no answer>");
    struct Case {
        const char* what;
        std::function<void(CFakeDevice&)> script;
        int requests;
        bool batching;
        QStringList values;
    } cases[] = {
        {"answered: one request per group",
         [](CFakeDevice&) {},
         2,
         true,
         {"5", "true", "7", "false"}},
        {"a name the device lacks: that group singly, the next as a batch",
         [](CFakeDevice& d) { d.RemoveValue("定时器-1", "输出"); },
         1 + 2 + 1,
         true,
         {"5", refused, "7", "false"}},
        {"a device without batch reads: one refusal, then single reads",
         [](CFakeDevice& d) { d.RefuseBatches(); },
         1 + 2 + 2,
         false,
         {"5", "true", "7", "false"}},
        {"a value holding ';': that group singly",
         [](CFakeDevice& d) { d.SetValue("定时器-1", "当前值", "a;b"); },
         1 + 2 + 1,
         true,
         {"a;b", "true", "7", "false"}},
        {"silent after the first request: the rest unknown",
         [](CFakeDevice& d) { d.FallSilentAfter(1); },
         1,
         true,
         {"5", "true", unanswered, unanswered}},
    };
    for (const Case& c : cases) {
        CFakeDevice device;
        device.SetValue("定时器-1", "当前值", "5");
        device.SetValue("定时器-1", "输出", "true");
        device.SetValue("计数器-1", "计数值", "7");
        device.SetValue("计数器-1", "复位", "false");
        c.script(device);
        CDeviceModel model(device);
        CBatchReader reader(model, limit);
        std::vector<DeviceOutcome> met;
        const std::vector<std::optional<QString>> read = reader.Read(names, &met);
        ASSERT_EQ(met.size(), read.size()) << c.what;
        QStringList values;
        for (size_t i = 0; i < read.size(); ++i) {
            if (read[i]) {
                EXPECT_EQ(met[i], DeviceOutcome::Done) << c.what;
                values << *read[i];
            } else {
                values << (met[i] == DeviceOutcome::Refused    ? refused
                           : met[i] == DeviceOutcome::NoAnswer ? unanswered
                                                               : QStringLiteral("<other>"));
            }
        }
        EXPECT_EQ(values, c.values) << c.what;
        EXPECT_EQ(device.m_requests, c.requests) << c.what;
        EXPECT_EQ(reader.Batching(), c.batching) << c.what;
        // What was read is what the model knows.
        if (!c.values[0].startsWith('<')) {
            EXPECT_EQ(model.Known("定时器-1", "当前值")->value, c.values[0]) << c.what;
        }
    }
}

}  // namespace
