// The refresh plan of the live values, as plain functions: which values the visible slots need,
// how often a link allows them to be read, and when a value shown is too old to be trusted.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "device/device.h"

// The refresh period of a fast link (UDP, USB): ten refreshes a second.
inline constexpr int kLiveFastPeriodMs = 100;

// The value names ("comp.attr") of slots named "comp:slot", in their order, each once; names
// that are not "comp:slot" are left out.
QStringList SlotValueNames(const QStringList& slotFullNames);

// The milliseconds a serial line of baud (ten bits a byte) takes to carry bytes, rounded up;
// 0 for a baud below 1.
int LineTimeMs(int bytes, int baud);

// The period a refresh starts from on a link: kLiveFastPeriodMs over UDP and USB; over a serial
// line at least twice the time the line takes for the refresh's requests and replies
// (exchangeBytes, frames included), so that the refresh never holds more than half the line.
int LiveBasePeriodMs(LinkWay way, int baud, int exchangeBytes);

// The pause before the next refresh, once a refresh of basePeriodMs took spentMs: what is left
// of the period, but never less than the refresh took, so that a slow device or link (or single
// reads in place of a batch) is busy with refreshes at most half the time.
int LiveDelayMs(int basePeriodMs, int spentMs);

// Whether a value read at readAtMs is too old at nowMs: older than two refresh periods. A value
// never read (readAtMs 0) is old.
bool LiveValueStale(int64_t readAtMs, int64_t nowMs, int periodMs);

// The baud of a serial link text "port:baud-data-stop-parity" (0 when it has none).
int SerialBaud(const QString& linkText);

// A value shortened to at most maxChars characters for drawing beside a slot ("…" ends a
// shortened one).
QString ShortLiveText(const QString& value, int maxChars);
