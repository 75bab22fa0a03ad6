/*
 * Plain arithmetic and string helpers for the live-value refresh, keeping no state: slot names
 * become value names, a serial line's timing sets the base period, and each refresh's cost
 * stretches the next pause.
 */
#include "model/live_plan.h"

#include <QSet>
#include <algorithm>

QStringList SlotValueNames(const QStringList& slotFullNames) {
    QStringList names;
    QSet<QString> seen;
    for (const QString& slot : slotFullNames) {
        const qsizetype colon = slot.lastIndexOf(QLatin1Char(':'));
        // Skips ":x" and "a:"; a name with several colons splits at the last, so "a:b:c" gives
        // "a:b.c".
        if (colon <= 0 || colon + 1 >= slot.size()) continue;
        const QString name = slot.left(colon) + QLatin1Char('.') + slot.mid(colon + 1);
        if (seen.contains(name)) continue;
        seen.insert(name);
        names << name;
    }
    return names;
}

int LineTimeMs(int bytes, int baud) {
    if (baud < 1 || bytes <= 0) return 0;
    // 100 bytes at 9600 baud: 1,000,000 / 9600 rounds up to 105 ms.
    const int64_t bits = int64_t(bytes) * 10 * 1000;
    return int((bits + baud - 1) / baud);
}

int LiveBasePeriodMs(LinkWay way, int baud, int exchangeBytes) {
    if (way != LinkWay::Serial) return kLiveFastPeriodMs;
    return std::max(kLiveFastPeriodMs, 2 * LineTimeMs(exchangeBytes, baud));
}

int LiveDelayMs(int basePeriodMs, int spentMs) {
    spentMs = std::max(0, spentMs);
    // Base 100: spent 30 gives 70, spent 80 gives 80.
    return std::max(basePeriodMs - spentMs, spentMs);
}

bool LiveValueStale(int64_t readAtMs, int64_t nowMs, int periodMs) {
    if (readAtMs <= 0) return true;
    return nowMs - readAtMs > 2 * int64_t(periodMs);
}

QString ShortLiveText(const QString& value, int maxChars) {
    if (maxChars < 1) return QString();
    if (value.size() <= maxChars) return value;
    return value.left(maxChars - 1) + QChar(0x2026);
}

int SerialBaud(const QString& linkText) {
    const qsizetype colon = linkText.lastIndexOf(QLatin1Char(':'));
    // Without a colon the whole text is parsed; "COM3:9600-8-1-N" gives 9600.
    const QString rest = linkText.mid(colon + 1);
    bool ok = false;
    const int baud = rest.section(QLatin1Char('-'), 0, 0).toInt(&ok);
    return ok && baud > 0 ? baud : 0;
}
