// The VCD export read by other tools, where they are installed (Debian: sigrok-cli, gtkwave):
// sigrok lists four channels under four distinct names and reads the same bits; GTKWave's
// vcd2fst converts the file, and the FST written back as VCD (fst2vcd) reads back to the same
// recording. A missing tool skips its part with the package to install.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "analyzer/vcd_import.h"
#include "analyzer/wave_export.h"
#include "analyzer/wave_layout.h"

namespace {
// A recording of 300 samples at 1 ms (one tick of the timescale per sample), whose sample
// points share their attribute name: "输出" three times, as the demo's are.
wave::Recording Recording() {
    wave::Recording r;
    r.samples = 300;
    r.periodUs = 1000;
    r.triggerPos = 120;
    r.names = {"定时器-5.输出", "开关-1.输出", "与门-1.输出", "计数器-1.溢出"};
    r.bits = QByteArray((r.samples * wave::kChannels + 7) / 8, '\0');
    QRandomGenerator rng(26);
    for (int b = 0; b < r.samples * wave::kChannels; ++b)
        if (rng.bounded(3) == 0) r.bits[b / 8] = char(r.bits[b / 8] | (1 << (b % 8)));
    return r;
}

// Runs a tool; its standard output, or a failure with what it said.
QByteArray RunTool(const QString& program, const QStringList& args, bool* ok) {
    QProcess p;
    p.start(program, args);
    *ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok)
        ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

struct ToolsFixture : ::testing::Test {
    QTemporaryDir dir;
    wave::Recording rec = Recording();
    QString vcd;
    void SetUp() override {
        vcd = dir.filePath("rec.vcd");
        QFile f(vcd);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wave::ToVcd(rec));
    }
};
}  // namespace

TEST_F(ToolsFixture, SigrokShowsFourDistinctChannelsWithTheSameBits) {
    const QString sigrok = QStandardPaths::findExecutable("sigrok-cli");
    if (sigrok.isEmpty()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    bool ok = false;
    const QString shown =
        QString::fromUtf8(RunTool(sigrok, {"-I", "vcd", "-i", vcd, "--show"}, &ok));
    ASSERT_TRUE(ok);
    QStringList channels;
    static const QRegularExpression line(QStringLiteral("^- (.+): logic$"),
                                         QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(shown); m.hasNext();) channels << m.next().captured(1);
    EXPECT_EQ(channels, rec.names) << shown.toStdString();

    // "name:0101 0011 ..." per channel, every sample of the recording.
    const QString bits =
        QString::fromUtf8(RunTool(sigrok, {"-I", "vcd", "-i", vcd, "-O", "bits:width=0"}, &ok));
    ASSERT_TRUE(ok);
    for (int k = 0; k < wave::kChannels; ++k) {
        static const QRegularExpression row(QStringLiteral("^(.+):([01 ]+)$"),
                                            QRegularExpression::MultilineOption);
        QString levels;
        for (auto m = row.globalMatch(bits); m.hasNext();) {
            const auto match = m.next();
            if (match.captured(1) == rec.names[k]) levels += match.captured(2).remove(' ');
        }
        QString expected;
        for (int s = 0; s < rec.samples; ++s) expected += rec.Bit(s, k) ? '1' : '0';
        EXPECT_EQ(levels, expected) << k;
    }
}

TEST_F(ToolsFixture, GtkwaveConvertsTheFileAndItsWayBackReadsTheSameRecording) {
    const QString toFst = QStandardPaths::findExecutable("vcd2fst");
    const QString toVcd = QStandardPaths::findExecutable("fst2vcd");
    if (toFst.isEmpty() || toVcd.isEmpty())
        GTEST_SKIP() << "vcd2fst / fst2vcd are not installed (Debian package gtkwave)";
    bool ok = false;
    const QString fst = dir.filePath("rec.fst");
    RunTool(toFst, {vcd, fst}, &ok);
    ASSERT_TRUE(ok);
    const QByteArray back = RunTool(toVcd, {fst}, &ok);
    ASSERT_TRUE(ok);
    const wave::VcdImport in = wave::ImportVcd(back);
    ASSERT_TRUE(in.recording) << in.error.toStdString();
    EXPECT_EQ(in.recording->names, rec.names);
    EXPECT_EQ(in.recording->samples, rec.samples);
    EXPECT_EQ(in.recording->periodUs, rec.periodUs);
    for (int s = 0; s < rec.samples; ++s)
        for (int k = 0; k < wave::kChannels; ++k)
            ASSERT_EQ(in.recording->Bit(s, k), rec.Bit(s, k)) << s << " " << k;
}
