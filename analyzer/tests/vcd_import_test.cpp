// Reading VCD files back: the project's own exports come back bit for bit with their period,
// trigger and names; files of other tools (other identifiers, scopes, "x" values, a last stamp
// with changes, a coarser grid) are read; anything that cannot be shown whole is refused with
// the reason, never half read.
#include "analyzer/vcd_import.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "analyzer/wave_layout.h"

using namespace wave;

namespace {
Recording Random(int samples, double periodUs, quint32 seed) {
    Recording r;
    r.samples = samples;
    r.periodUs = periodUs;
    r.triggerPos = samples / 2;
    r.bits = QByteArray((samples * kChannels + 7) / 8, '\0');
    QRandomGenerator rng(seed);
    // Runs of a few samples, so that the file holds both quiet stretches and busy ones.
    for (int k = 0; k < kChannels; ++k) {
        bool level = rng.bounded(2);
        for (int s = 0; s < samples; ++s) {
            if (rng.bounded(5) == 0) level = !level;
            if (level) r.bits[(s * kChannels + k) / 8] |= char(1 << ((s * kChannels + k) % 8));
        }
    }
    return r;
}

void ExpectSameBits(const Recording& got, const Recording& want, const char* what) {
    ASSERT_EQ(got.samples, want.samples) << what;
    for (int s = 0; s < want.samples; ++s)
        for (int k = 0; k < kChannels; ++k)
            ASSERT_EQ(got.Bit(s, k), want.Bit(s, k)) << what << " sample " << s << " ch " << k;
}
}  // namespace

TEST(VcdImport, OurOwnExportsComeBackBitForBit) {
    struct Case {
        int samples;
        double period;
        QStringList names;
        QStringList expected;
    } cases[] = {
        {2048,
         1000,
         {"定时器-5.输出", "开关-1:输出", "与门-1.输出", "计数器-1.溢出"},
         {"定时器-5.输出", "开关-1:输出", "与门-1.输出", "计数器-1.溢出"}},
        {2048, 2.5, {"a.b", "a.b", "with space"}, {"a.b", "a.b_2", "with_space", "通道3"}},
        {10, 0.5, {}, {"通道0", "通道1", "通道2", "通道3"}},
        {1, 1000.5, {"x.y"}, {"x.y", "通道1", "通道2", "通道3"}},
    };
    quint32 seed = 1;
    for (const Case& c : cases) {
        Recording r = Random(c.samples, c.period, seed++);
        r.names = c.names;
        const VcdImport in = ImportVcd(ToVcd(r));
        ASSERT_TRUE(in.recording) << in.error.toStdString();
        EXPECT_EQ(in.signalCount, 4);
        ExpectSameBits(*in.recording, r, "own export");
        EXPECT_EQ(in.recording->periodUs, c.period);
        EXPECT_EQ(in.recording->triggerPos, c.samples / 2);
        EXPECT_EQ(in.recording->names, c.expected);
        // Read back and written again, it is the same file.
        EXPECT_EQ(ToVcd(*in.recording),
                  ToVcd(Recording{r.bits, r.samples, 4, r.triggerPos, r.periodUs, c.expected}));
    }
}

TEST(VcdImport, FilesOfOtherToolsAreRead) {
    // Identifiers that begin like keywords and time stamps, nested scopes, a bit select,
    // "x" at the start, no closing stamp (the last stamp is a sample), time starting at 100.
    const QByteArray foreign =
        "$date\n\tSun Dec 13 2026\n$end\n$timescale\n\t1us\n$end\n"
        "$scope module top $end\n$scope module cpu $end\n"
        "$var wire 1 ! clk $end\n$var reg 1 \" en [0] $end\n$upscope $end\n"
        "$var wire 1 # done $end\n$var wire 1 $ irq $end\n$var wire 1 % spare $end\n"
        "$var wire 1 & extra $end\n$upscope $end\n$enddefinitions $end\n"
        "#100\n$dumpvars\nx!\n1\"\n0#\nz$\n0%\n1&\n$end\n"
        "#102\n1!\n#104\n0!\n1#\n#106\n1!\n";
    const VcdImport in = ImportVcd(foreign);
    ASSERT_TRUE(in.recording) << in.error.toStdString();
    EXPECT_EQ(in.signalCount, 6);  // the first four are read
    const Recording& r = *in.recording;
    EXPECT_EQ(r.names, QStringList({"cpu.clk", "cpu.en[0]", "done", "irq"}));
    // One sample per tick of the timescale, as long as they fit: 100 us to 106 us.
    EXPECT_EQ(r.periodUs, 1.0);
    EXPECT_EQ(r.samples, 7);
    EXPECT_EQ(r.triggerPos, 0);
    const bool clk[] = {false, false, true, true, false, false, true};
    const bool done[] = {false, false, false, false, true, true, true};
    for (int s = 0; s < r.samples; ++s) {
        EXPECT_EQ(r.Bit(s, 0), clk[s]) << s;
        EXPECT_TRUE(r.Bit(s, 1)) << s;
        EXPECT_EQ(r.Bit(s, 2), done[s]) << s;
        EXPECT_FALSE(r.Bit(s, 3)) << s;  // "z" reads low
    }

    // 10000 ticks with changes every 10: the finest grid that fits a recording is 5 ticks.
    QByteArray fine = "$timescale 1 ns $end\n$var wire 1 a s $end\n$enddefinitions $end\n#0\n0a\n";
    for (int t = 10; t < 10000; t += 10)
        fine += "#" + QByteArray::number(t) + "\n" + (t % 20 ? "1a\n" : "0a\n");
    fine += "#10000\n";
    const VcdImport grid = ImportVcd(fine);
    ASSERT_TRUE(grid.recording) << grid.error.toStdString();
    EXPECT_EQ(grid.recording->samples, 2000);
    EXPECT_DOUBLE_EQ(grid.recording->periodUs, 0.005);
    EXPECT_FALSE(grid.recording->Bit(1, 0));
    EXPECT_TRUE(grid.recording->Bit(2, 0));  // 10 ns
    EXPECT_TRUE(grid.recording->Bit(3, 0));
    EXPECT_FALSE(grid.recording->Bit(4, 0));  // 20 ns
}

TEST(VcdImport, WhatCannotBeShownWholeIsRefusedWithTheReason) {
    const QByteArray head = "$timescale 1 us $end\n$scope module m $end\n";
    const QByteArray one = head + "$var wire 1 a s $end\n$upscope $end\n$enddefinitions $end\n";
    QByteArray tooLong = one + "#0\n0a\n";
    for (int t = 1; t <= 2049; ++t)
        tooLong += "#" + QByteArray::number(t) + "\n" + (t % 2 ? "1a\n" : "0a\n");
    struct Case {
        const char* what;
        QByteArray text;
        const char* reason;  // the start of the error
    } cases[] = {
        {"empty", "", "不是VCD波形文件"},
        {"a picture", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "不是VCD波形文件"},
        {"text", "time,a\n0,1\n", "不是VCD波形文件"},
        {"no end of definitions", head + "$var wire 1 a s $end\n", "不是VCD波形文件：缺少"},
        {"unterminated keyword", "$timescale 1 us", "不是VCD波形文件：$timescale 没有"},
        {"a vector", head + "$var wire 8 a bus $end\n$upscope $end\n$enddefinitions $end\n",
         "信号“bus”有 8 位"},
        {"a real", head + "$var real 1 a r $end\n$upscope $end\n$enddefinitions $end\n",
         "信号“r”是 real 类型"},
        {"no signal", "$timescale 1 us $end\n$enddefinitions $end\n#0\n", "文件中没有信号"},
        {"time backwards", one + "#5\n1a\n#3\n0a\n", "时间倒退"},
        {"bad time", one + "#x1\n", "无法识别的时间戳"},
        {"unknown identifier", one + "#0\n1b\n", "未声明的信号标识“b”"},
        {"vector value", one + "#0\nb101 a\n", "无法识别的数值"},
        {"bad timescale", "$timescale 3 us $end\n", "无法识别的时间单位"},
        {"too many samples", tooLong, "记录有 2050 个采样点，超过一次记录能容纳的 2048 个"},
        {"extra upscope", "$upscope $end\n", "不是VCD波形文件：多余的"},
    };
    for (const Case& c : cases) {
        const VcdImport in = ImportVcd(c.text);
        EXPECT_FALSE(in.recording.has_value()) << c.what;
        EXPECT_TRUE(in.error.startsWith(QString::fromUtf8(c.reason)))
            << c.what << ": " << in.error.toStdString();
    }
}
