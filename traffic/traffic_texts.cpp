/*
 * Turns traffic events and link statistics into the pane's display strings, using free functions
 * that keep no state. Command codes are looked up in a fixed table. Ways, frame states and results
 * map through switches, with a fallback text for unknown values. ResultText reuses StateName for
 * rejected frames, and the numeric formatters convert microsecond fields to milliseconds.
 */
#include "traffic/traffic_texts.h"

#include <QDateTime>

#include "kvsh_vocab.h"

namespace traffic {

// A linear search over a small table, where the first matching code wins.
QString CommandName(int cmd) {
    // The names the library, kvsh decode and the dissector use, so that the pane, a saved
    // capture and its decoded text read alike.
    static const struct {
        int code;
        const char* name;
    } kNames[] = {{1, "GetComponentTree"},
                  {2, "GetComponentAttrInfo"},
                  {3, "GetAttrInfo"},
                  {4, "GetAttrVal"},
                  {5, "GetAttrRealVal"},
                  {6, "GetAttributeLink"},
                  {7, "SetAttributeVal"},
                  {8, "SetAttributeLink"},
                  {10, "AddNewComponent"},
                  {11, "DelComponent"},
                  {12, "GetComponentSlotInfo"},
                  {13, "ConfigFile_Operate"},
                  {14, "UploadConfig"},
                  {15, "DownloadConfig"},
                  {16, "GetAttrMemData"},
                  {17, "SetAttrMemData"},
                  {18, "GetBatchAttrVal"},
                  {19, "SetBatchAttrVal"},
                  {KVS_UNSOLICITED_MONITOR_EVENT, "MonitorEvent"},
                  {30, "Key"},
                  {51, "BootEnter"},
                  {52, "BootLeave"},
                  {53, "BootFactory"},
                  {54, "BootNormal"},
                  {KVS_UNSOLICITED_INFO_LINES, "FirmwareInfo"}};
    // Every negative code reads as a dash, not only -1.
    if (cmd < 0) return QStringLiteral("-");
    for (const auto& n : kNames)
        if (n.code == cmd) return QString::fromLatin1(n.name);
    // Codes missing from the table are shown by their number, so code 99 appears with 99 in the
    // text.
    return QStringLiteral("命令 %1").arg(cmd);
}

QString WayName(int way) {
    switch (way) {
        case KVS_WAY_SERIAL:
            return QStringLiteral("串口");
        case KVS_WAY_USB:
            return QStringLiteral("USB");
        case KVS_WAY_UDP:
            return QStringLiteral("UDP");
        default:
            return QStringLiteral("-");
    }
}

QString StateName(int state) {
    switch (state) {
        case KVS_FRAME_BAD_LEAD:
            return QStringLiteral("引导字节错误");
        case KVS_FRAME_BAD_CHECKSUM:
            return QStringLiteral("校验和错误");
        case KVS_FRAME_TOO_LONG:
            return QStringLiteral("长度超出缓冲区");
        case KVS_FRAME_OVERFLOW:
            return QStringLiteral("重组缓冲区溢出");
        case KVS_FRAME_BAD_USB:
            return QStringLiteral("USB帧错误");
        case KVS_FRAME_UNMATCHED:
            return QStringLiteral("无请求等待的回应");
        case KVS_FRAME_MALFORMED:
            return QStringLiteral("消息不完整");
        case KVS_FRAME_STRAY:
            return QStringLiteral("重复的迟到回应");
        case KVS_FRAME_SEND_FAILED:
            return QStringLiteral("发送失败");
        default:
            // Unknown states keep their number in the text so they can still be told apart.
            return QStringLiteral("状态 %1").arg(state);
    }
}

// Non-pair kinds return from the first switch; only pairs fall through to the second switch on
// e.result.
QString ResultText(const TTrafficEvent& e) {
    switch (e.kind) {
        case TTrafficEvent::Kind::Unsolicited:
            return QStringLiteral("主动消息");
        case TTrafficEvent::Kind::Rejected: {
            QString text = QStringLiteral("已丢弃: ") + StateName(e.state);
            // The reason is appended in parentheses only when it is non-empty.
            if (!e.reason.isEmpty()) text += QStringLiteral(" (") + e.reason + QLatin1Char(')');
            return text;
        }
        case TTrafficEvent::Kind::Lost:
            // Lost rows take the number of missed events from e.lost.
            return QStringLiteral("丢失 %1 条记录 (队列已满)").arg(e.lost);
        case TTrafficEvent::Kind::Pair:
            break;
    }
    switch (e.result) {
        case KVS_RESULT_DONE:
            return QStringLiteral("完成");
        case KVS_RESULT_REFUSED:
            return QStringLiteral("拒绝 (状态 %1)").arg(e.status);
        case KVS_RESULT_NO_ANSWER:
            return QStringLiteral("无应答");
        case KVS_RESULT_MALFORMED:
            return QStringLiteral("回应不完整");
        default:
            // Any result code not listed above falls to this text.
            return QStringLiteral("未发送");
    }
}

QString TimeText(int64_t timeUs) {
    // Microseconds are truncated to whole milliseconds and shown as local time of day, without the
    // date.
    return QDateTime::fromMSecsSinceEpoch(timeUs / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString RoundTripText(const TTrafficEvent& e) {
    if (e.kind != TTrafficEvent::Kind::Pair) return QString();
    // Example: 1234 us gives 1.23 ms.
    return QStringLiteral("%1 ms").arg(double(e.roundTripUs) / 1000.0, 0, 'f', 2);
}

QString SizeText(const TTrafficEvent& e) {
    if (e.kind == TTrafficEvent::Kind::Lost) return QString();
    // Unsolicited and rejected events show only replyLength, as a single number.
    if (e.kind != TTrafficEvent::Kind::Pair) return QString::number(e.replyLength);
    // A negative status shows a dash in place of the reply length.
    if (e.status < 0) return QStringLiteral("%1 / -").arg(e.requestLength);
    return QStringLiteral("%1 / %2").arg(e.requestLength).arg(e.replyLength);
}

QString StatsText(const TLinkStats& s) {
    QString text = QStringLiteral("请求 %1 · 重发 %2 · 无应答 %3 · 迟到回应 %4")
                       .arg(s.requests)
                       .arg(s.retransmissions)
                       .arg(s.noAnswer)
                       .arg(s.strays);
    // An srttUs of 0 is shown as a dash rather than 0.00 ms, and the variance and timeout are left
    // out.
    if (s.srttUs == 0) return text + QStringLiteral(" · 往返 -");
    // Example: srttUs 420, rttvarUs 100 and rtoUs 5000 give 0.42 ms, ±0.10 and 5.0 ms.
    return text + QStringLiteral(" · 往返 %1 ms (±%2) · 重发时限 %3 ms")
                      .arg(s.srttUs / 1000.0, 0, 'f', 2)
                      .arg(s.rttvarUs / 1000.0, 0, 'f', 2)
                      .arg(s.rtoUs / 1000.0, 0, 'f', 1);
}

}  // namespace traffic
