/*
 * Turns an unsolicited device message into display lines. FormatUnsolicited takes the command code
 * from the head, lets the KVS_ decoders split a monitor event or walk the information entries, and
 * builds one UnsolicitedLine for the event, one for each entry, or one for an unknown code. Every
 * text taken from the message goes through DeviceText, which converts GBK to UTF-8 in runs of
 * whole characters and puts U+FFFD in place of each stray byte, so the converter never sees a
 * broken character.
 */
#include "base/unsolicited_format.h"

#include "gbk.h"
#include "kvsh_unsolicited.h"
#include "kvsh_user.h"

namespace kvs {

namespace {

// A lead byte is 0x81 to 0xFE and a trail byte 0x40 to 0xFE without 0x7F; bytes below 0x80 stand
// alone.
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

std::string SpanText(const KVS_TEXT_SPAN& span) { return DeviceText(span.text, span.length); }

}  // namespace

std::string DeviceText(const char* gbk, size_t length) {
    // The converter turns a bad byte into '?': hand it only whole characters and mark the
    // bytes between them here.
    const auto* p = reinterpret_cast<const unsigned char*>(gbk);
    std::string out;
    size_t run = 0;  // start of the run of whole characters not yet converted
    size_t i = 0;
    // Converts the pending run from run up to end in one call; an empty run is skipped.
    auto flush = [&](size_t end) {
        if (end > run) out += GbkToUtf8(std::string(gbk + run, end - run));
    };
    while (i < length) {
        if (p[i] < 0x80) {
            ++i;
        } else if (IsLead(p[i]) && i + 1 < length && IsTrail(p[i + 1])) {
            i += 2;
        } else {
            flush(i);
            out += "\xEF\xBF\xBD";
            // Only the one bad byte is replaced; for "\xB6" "1" the '1' starts the next run and is
            // scanned again as ASCII.
            run = ++i;
        }
    }
    flush(length);
    return out;
}

std::vector<UnsolicitedLine> FormatUnsolicited(const unsigned char* msg, int length) {
    std::vector<UnsolicitedLine> lines;
    const int code = KVS_UnsolicitedCode(msg, length);
    if (code < 0) return lines;  // shorter than a message head: nothing to show
    if (code == KVS_UNSOLICITED_MONITOR_EVENT) {
        KVS_MONITOR_EVENT e;
        KVS_DecodeMonitorEvent(msg, length, &e);
        UnsolicitedLine l;
        l.kind = UnsolicitedLine::Monitor;
        l.level = KVS_LEVEL_NORMAL;
        l.code = code;
        l.name = SpanText(e.name);
        l.value = SpanText(e.value);
        l.hasValue = e.has_value != 0;
        l.text = "收到监控事件--属性名:" + l.name + ",当前值:" + l.value;
        lines.push_back(std::move(l));
    } else if (code == KVS_UNSOLICITED_INFO_LINES) {
        KVS_INFO_ITER it;
        KVS_INFO_LINE info;
        KVS_InfoLinesBegin(&it, msg, length);
        // Lines come as the iterator yields them, so a count in the head larger than the entries
        // present gives only the entries present.
        while (KVS_InfoLinesNext(&it, &info)) {
            UnsolicitedLine l;
            l.kind = UnsolicitedLine::Info;
            // An information line keeps the entry's own level; the other kinds are shown at
            // KVS_LEVEL_NORMAL.
            l.level = info.level;
            l.code = code;
            l.name = SpanText(info.text);
            l.text = "KVS固件信息:  " + l.name;
            lines.push_back(std::move(l));
        }
    } else {
        UnsolicitedLine l;
        l.kind = UnsolicitedLine::Unknown;
        l.level = KVS_LEVEL_NORMAL;
        l.code = code;
        l.text = "收到不能识别的KVS消息类型";
        lines.push_back(std::move(l));
    }
    return lines;
}

}  // namespace kvs
