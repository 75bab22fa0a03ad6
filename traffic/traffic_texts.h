// What the traffic pane writes in its cells and header: pure functions of a traffic event or
// of the link's numbers, so that the model, the pane and the tests share one wording.
#pragma once

#include <QString>

#include "device/device_traffic.h"

namespace traffic {

// The library's name of a command code ("GetAttrVal"); "命令 n" for a code it has no name for,
// "-" for none (-1).
QString CommandName(int cmd);
// "串口", "USB" or "UDP".
QString WayName(int way);
// Why received bytes were rejected, from their frame state ("校验和错误").
QString StateName(int state);
// The result cell: a pair's outcome ("完成", "拒绝 (状态 3)", "无应答", ...), "主动消息",
// "已丢弃: <reason>" for rejected bytes, "丢失 n 条记录" for lost events.
QString ResultText(const TTrafficEvent& event);
// The event's local time of day with milliseconds ("10:42:07.123").
QString TimeText(int64_t timeUs);
// A round trip in milliseconds with two decimals; "" for events that are not pairs.
QString RoundTripText(const TTrafficEvent& event);
// Bytes of the request and of the reply ("24 / 40"), or of the one message received.
QString SizeText(const TTrafficEvent& event);
// The retransmission numbers in one line ("请求 120 · 重发 3 · 无应答 0 · 迟到回应 1 ·
// 往返 0.42 ms (±0.10) · 重发时限 5 ms").
QString StatsText(const TLinkStats& stats);

}  // namespace traffic
