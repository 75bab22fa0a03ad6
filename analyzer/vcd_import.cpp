#include "analyzer/vcd_import.h"

#include <QByteArrayView>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "analyzer/wave_layout.h"

namespace wave {

namespace {
// The words of a VCD, split at white space; keywords run up to their "$end".
class Words {
  public:
    explicit Words(const QByteArray& text) : m_text(text) {}
    bool Next(QByteArrayView* word) {
        const qsizetype n = m_text.size();
        while (m_pos < n && IsSpace(m_text[m_pos])) ++m_pos;
        if (m_pos >= n) return false;
        const qsizetype start = m_pos;
        while (m_pos < n && !IsSpace(m_text[m_pos])) ++m_pos;
        *word = QByteArrayView(m_text.constData() + start, m_pos - start);
        return true;
    }
    // The words up to "$end" (not included); false when the file ends first.
    bool UntilEnd(std::vector<QByteArrayView>* body) {
        body->clear();
        QByteArrayView w;
        while (Next(&w)) {
            if (w == "$end") return true;
            body->push_back(w);
        }
        return false;
    }

  private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    const QByteArray& m_text;
    qsizetype m_pos = 0;
};

QString Text(QByteArrayView w) { return QString::fromUtf8(w.data(), w.size()); }

QString Join(const std::vector<QByteArrayView>& words) {
    QStringList parts;
    for (QByteArrayView w : words) parts << Text(w);
    return parts.join(' ');
}

// A timescale text ("1 ns", "100us") in microseconds; nullopt when it is not one.
std::optional<double> TimescaleUs(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(1|10|100)\\s*(s|ms|us|ns|ps|fs)\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    static const QHash<QString, double> kUnitUs = {{"s", 1e6},   {"ms", 1e3},  {"us", 1},
                                                   {"ns", 1e-3}, {"ps", 1e-6}, {"fs", 1e-9}};
    return m.captured(1).toInt() * kUnitUs.value(m.captured(2));
}

// What our own export notes in its comment: the period and the trigger sample.
struct OwnNote {
    double periodUs = 0;
    int trigger = 0;
};
std::optional<OwnNote> ReadOwnNote(const QString& comment) {
    static const QRegularExpression re(
        QStringLiteral("(\\d+) samples, period ([0-9.eE+-]+) us, trigger at sample (-?\\d+)"));
    const QRegularExpressionMatch m = re.match(comment);
    if (!m.hasMatch()) return std::nullopt;
    OwnNote n;
    bool ok = false;
    n.periodUs = m.captured(2).toDouble(&ok);
    if (!ok || !(n.periodUs > 0) || !std::isfinite(n.periodUs)) return std::nullopt;
    n.trigger = m.captured(3).toInt(&ok);
    if (!ok) n.trigger = 0;
    return n;
}

struct Change {
    long long time;
    bool high;
};

VcdImport Refuse(const QString& why) {
    VcdImport r;
    r.error = why;
    return r;
}

const QString kNotVcd = QStringLiteral("不是VCD波形文件");

// The smallest step of at least least that divides g (g itself when none is found nearby).
long long SmallestDivisorFrom(long long g, long long least) {
    least = std::max<long long>(1, least);
    const long long last = std::min(g, least + 100000);
    for (long long d = least; d <= last; ++d)
        if (g % d == 0) return d;
    return g;
}
}  // namespace

VcdImport ImportVcd(const QByteArray& text) {
    if (text.size() > kMaxVcdBytes)
        return Refuse(QStringLiteral("文件过大（超过 %1 MB）").arg(kMaxVcdBytes / (1024 * 1024)));
    Words words(text);
    QByteArrayView w;
    std::vector<QByteArrayView> body;

    // Declarations.
    double timescaleUs = 1e-3;  // 1 ns when the file names none
    std::optional<OwnNote> note;
    QStringList scopes;
    QHash<QByteArray, int> channelOf;  // identifier -> signal index, in declaration order
    QStringList names;
    bool definitionsEnded = false;
    bool any = false;
    while (!definitionsEnded && words.Next(&w)) {
        if (!w.startsWith('$'))
            return Refuse(any ? kNotVcd + QStringLiteral("：“%1”不是声明").arg(Text(w).left(40))
                              : kNotVcd);
        any = true;
        if (!words.UntilEnd(&body))
            return Refuse(kNotVcd + QStringLiteral("：%1 没有 $end").arg(Text(w)));
        if (w == "$enddefinitions") {
            definitionsEnded = true;
        } else if (w == "$timescale") {
            const std::optional<double> us = TimescaleUs(Join(body));
            if (!us) return Refuse(QStringLiteral("无法识别的时间单位“%1”").arg(Join(body)));
            timescaleUs = *us;
        } else if (w == "$comment") {
            if (!note) note = ReadOwnNote(Join(body));
        } else if (w == "$scope") {
            scopes << (body.size() >= 2 ? Text(body[1]) : QString());
        } else if (w == "$upscope") {
            if (scopes.isEmpty()) return Refuse(kNotVcd + QStringLiteral("：多余的 $upscope"));
            scopes.removeLast();
        } else if (w == "$var") {
            // type size identifier reference [bit select]
            if (body.size() < 4) return Refuse(kNotVcd + QStringLiteral("：$var 不完整"));
            QString name = (scopes.mid(1) << Text(body[3])).join('.');
            if (body.size() >= 5) name += Text(body[4]);
            const QString type = Text(body[0]);
            if (type == "real" || type == "realtime" || type == "string")
                return Refuse(
                    QStringLiteral("信号“%1”是 %2 类型：只能显示单个位的信号").arg(name, type));
            bool ok = false;
            const int size = Text(body[1]).toInt(&ok);
            if (!ok || size != 1)
                return Refuse(QStringLiteral("信号“%1”有 %2 位：只能显示单个位的信号")
                                  .arg(name, Text(body[1])));
            const QByteArray id = body[2].toByteArray();
            if (!channelOf.contains(id)) {  // a second declaration is the same signal
                channelOf.insert(id, int(names.size()));
                names << name;
            }
        }
        // $date, $version and anything else are only read past.
    }
    if (!definitionsEnded) return Refuse(kNotVcd + QStringLiteral("：缺少 $enddefinitions"));
    if (names.isEmpty()) return Refuse(QStringLiteral("文件中没有信号"));

    // Value changes of the first four signals, in time order.
    std::vector<std::vector<Change>> changes(kChannels);
    std::vector<long long> times;  // distinct time stamps
    long long now = 0;
    bool lastStampHasChanges = false;
    while (words.Next(&w)) {
        const char c = w[0];
        if (c == '#') {
            bool ok = false;
            const long long t = Text(w.sliced(1)).toLongLong(&ok);
            if (!ok || t < 0) return Refuse(QStringLiteral("无法识别的时间戳“%1”").arg(Text(w)));
            if (!times.empty() && t < times.back())
                return Refuse(QStringLiteral("时间倒退：#%1 在 #%2 之后").arg(t).arg(times.back()));
            if (times.empty() || t != times.back()) {
                times.push_back(t);
                lastStampHasChanges = false;
            }
            now = t;
        } else if (c == '$') {
            // $dumpvars, $dumpall, $dumpon, $dumpoff and their $end carry no time of their own;
            // a comment is skipped whole.
            if (w == "$comment" && !words.UntilEnd(&body))
                return Refuse(kNotVcd + QStringLiteral("：$comment 没有 $end"));
        } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
            const auto it = channelOf.constFind(w.sliced(1).toByteArray());
            if (it == channelOf.constEnd())
                return Refuse(QStringLiteral("未声明的信号标识“%1”").arg(Text(w.sliced(1))));
            if (times.empty()) times.push_back(0);  // values before any time stamp: at time 0
            if (*it < kChannels) changes[*it].push_back({now, c == '1'});
            lastStampHasChanges = true;
        } else {
            // Vectors ("b…"), reals ("r…") and anything else: no one-bit signal declares them.
            return Refuse(QStringLiteral("无法识别的数值“%1”").arg(Text(w).left(40)));
        }
    }

    // The sample grid: the finest step that every time stamp falls on and that fits a recording.
    const long long t0 = times.empty() ? 0 : times.front();
    const long long span = times.empty() ? 0 : times.back() - t0;
    long long g = 0;
    for (long long t : times) g = std::gcd(g, t - t0);
    long long step = 1;
    std::optional<long long> noted;
    if (g > 0) {
        if (note) {
            const double ticks = note->periodUs / timescaleUs;
            const long long k = std::llround(ticks);
            if (k >= 1 && std::fabs(ticks - k) <= 1e-9 * k && g % k == 0) noted = k;
        }
        if (span / g + (lastStampHasChanges ? 1 : 0) > kCapacity)
            return Refuse(QStringLiteral("记录有 %1 个采样点，超过一次记录能容纳的 %2 个")
                              .arg(span / g + (lastStampHasChanges ? 1 : 0))
                              .arg(kCapacity));
        // A last stamp with changes is a sample of its own: one fewer fits before it.
        const long long room = lastStampHasChanges ? kCapacity - 1 : kCapacity;
        step = noted ? *noted : SmallestDivisorFrom(g, (span + room - 1) / room);
    }
    const long long samples = std::max<long long>(1, span / step + (lastStampHasChanges ? 1 : 0));
    if (samples > kCapacity)
        return Refuse(QStringLiteral("记录有 %1 个采样点，超过一次记录能容纳的 %2 个")
                          .arg(samples)
                          .arg(kCapacity));

    Recording r;
    r.samples = int(samples);
    r.channels = kChannels;
    r.periodUs = noted ? note->periodUs : double(step) * timescaleUs;
    r.triggerPos = note ? std::clamp(note->trigger, 0, r.samples - 1) : 0;
    r.names = names.mid(0, kChannels);
    r.bits = QByteArray((r.samples * kChannels + 7) / 8, '\0');
    for (int k = 0; k < kChannels; ++k) {
        const std::vector<Change>& list = changes[k];
        size_t next = 0;
        bool level = false;
        for (int s = 0; s < r.samples; ++s) {
            const long long t = t0 + s * step;
            while (next < list.size() && list[next].time <= t) level = list[next++].high;
            if (level) {
                const int b = s * kChannels + k;
                r.bits[b / 8] = char(uint8_t(r.bits[b / 8]) | (1u << (b % 8)));
            }
        }
    }
    VcdImport out;
    out.recording = std::move(r);
    out.signalCount = int(names.size());
    return out;
}

}  // namespace wave
