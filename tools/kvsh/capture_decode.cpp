/*
 * Turns a pcapng capture of link frames into DecodedFrame records and renders them as text lines
 * or JSON. DecodeCapture reads the bytes twice. The first pass uses only pseudo-headers to note,
 * per connection and request number, the first send, the first reply and any send failure. The
 * second pass decodes each packet through DecodePacket and uses those notes to set each frame's
 * outcome and round trip. DecodePacket reads the pseudo-header, strips the serial/UDP or USB
 * framing in Unframe while judging its checksum, then decodes fields as a request, reply or
 * unsolicited message by command number. FormatFrame and FrameJson only read finished frames.
 */
#include "capture_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "capture_format.h"
#include "frame.h"
#include "gbk.h"
#include "kvsh_records.h"
#include "kvsh_unsolicited.h"
#include "kvsh_user.h"
#include "kvsh_vocab.h"
#include "pcapng.h"
#include "terminal_os.h"

namespace kvsh {

namespace {

using Bytes = std::vector<uint8_t>;
// Texts longer than this are cut in the one-line form (JSON keeps them whole).
constexpr size_t kLineText = 120;
// Bytes before a message's texts. The command byte is at 6, the parameter bytes start at 8, and
// texts start here.
constexpr size_t kHead = 12;

// Little-endian read of four bytes. The caller must make sure all four exist.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// At least two hex digits: 5 gives "0x05" and 0x1234 gives "0x1234".
std::string Hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02x", v);
    return b;
}

// The texts of a message from an offset, each up to its NUL or the message's end.
class Texts {
  public:
    // Holds a reference to msg, so the message must outlive this reader.
    Texts(const Bytes& msg, size_t offset) : m_msg(msg), m_pos(offset) {}
    bool More() const { return m_pos < m_msg.size(); }
    // Reads to the next NUL, or to the end when there is none, then steps past the NUL. Once past
    // the end, every call gives "" rather than failing. For example, bytes "ab\0c" give "ab", then
    // "c", then "". Texts are converted from GBK to UTF-8.
    std::string Next() {
        if (m_pos >= m_msg.size()) return {};
        const auto* start = reinterpret_cast<const char*>(m_msg.data() + m_pos);
        const void* nul = std::memchr(start, 0, m_msg.size() - m_pos);
        const size_t len =
            nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : m_msg.size() - m_pos;
        m_pos += len + 1;
        return kvs::GbkToUtf8(std::string(start, len));
    }
    // Counts the unread bytes, including a final NUL. The "text-bytes" fields subtract one for it.
    size_t Left() const { return m_pos < m_msg.size() ? m_msg.size() - m_pos : 0; }

  private:
    const Bytes& m_msg;
    size_t m_pos;
};

// Fields keep their insertion order, which is the order they print in.
void Put(DecodedFrame& f, const char* name, const std::string& value) {
    f.fields.emplace_back(name, value);
}

void PutRecords(DecodedFrame& f, const Bytes& msg) {
    // The record walker reads by the head's length; the copy's length is what arrived.
    Bytes copy = msg;
    const int32_t len = static_cast<int32_t>(copy.size());
    std::memcpy(copy.data(), &len, 4);
    KVS_RECORD_ITER it;
    KVS_RECORD rec;
    KVS_RecordsBegin(&it, reinterpret_cast<const T_MSG_HEAD*>(copy.data()));
    std::string names;
    int n = 0;
    // Record names are joined with ';', and a record without a text adds an empty name. it.bad
    // after the loop means the walk ended before the head's record count was reached.
    while (KVS_RecordsNext(&it, &rec)) {
        const char* t = KVS_RecordText(&rec, 0);
        if (!names.empty()) names += ";";
        names += t ? kvs::GbkToUtf8(t) : "";
        ++n;
    }
    Put(f, "records", std::to_string(n));
    if (n) Put(f, "names", names);
    if (it.bad) Put(f, "malformed", "records stop short of their count");
}

const char* kSerialNames[] = {"9600", "19200", "38400", "115200"};

// Reads bytes 9 to 11; callers pass only messages of at least kHead bytes. In the serial byte,
// bits 0-2 give the baud index (only 0-3 have names), bits 3-4 the data bits minus 6, bit 5 a
// second stop bit, and bits 6-7 the parity code. For example, 0x13 gives 115200 baud, 8 data bits,
// 1 stop, parity 0.
void PutSettingsBytes(DecodedFrame& f, const Bytes& msg) {
    Put(f, "slot", std::to_string(msg[9]));
    Put(f, "device", std::to_string(msg[10]));
    const uint8_t s = msg[11];
    Put(f, "serial",
        Hex(s) + " (" + ((s & 7) < 4 ? kSerialNames[s & 7] : "?") + " baud, " +
            std::to_string(6 + ((s >> 3) & 3)) + " data bits, " + ((s & 0x20) ? "2" : "1") +
            " stop, parity " + std::to_string((s >> 6) & 3) + ")");
}

// Decoded only when the whole record follows the head. Copying into a local avoids an unaligned
// read from the byte buffer.
void PutRecord(DecodedFrame& f, const Bytes& msg) {
    if (msg.size() < kHead + sizeof(T_GLOAT_SET)) return;
    T_GLOAT_SET r;
    std::memcpy(&r, msg.data() + kHead, sizeof r);
    auto ip = [](const uint8_t* a) {
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
               "." + std::to_string(a[3]);
    };
    Put(f, "device-ip", ip(r.deviceIp));
    Put(f, "subnet-mask", ip(r.subnetMask));
    Put(f, "gateway", ip(r.gateway));
    Put(f, "remote-server-ip", ip(r.remoteServerIp));
    Put(f, "client-port", std::to_string(r.clientPort));
    Put(f, "server-port", std::to_string(r.serverPort));
    Put(f, "modbus-port", std::to_string(r.modbusPort));
    Put(f, "server-listen-port", std::to_string(r.serverListenPort));
}

// Field layouts by command number; an unknown command adds nothing. Texts that run past the
// message come out as "" rather than failing. param is the four bytes at offset 8.
void DecodeRequest(DecodedFrame& f, const Bytes& msg) {
    Texts t(msg, kHead);
    const uint32_t param = U32(msg.data() + 8);
    switch (f.cmd) {
        case 2:
        case 11:
        case 12:
            Put(f, "component", t.Next());
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 16:
            Put(f, "component", t.Next());
            Put(f, "attribute", t.Next());
            break;
        case 7:
            Put(f, "component", t.Next());
            Put(f, "attribute", t.Next());
            Put(f, "value", t.Next());
            break;
        case 8:
            Put(f, "component", t.Next());
            Put(f, "attribute", t.Next());
            // When either byte 8 or 9 is nonzero, the request is a list edit (DecodePacket renames
            // it ModifyStrList) carrying two positions and a text. Otherwise its text is a link
            // source.
            if (msg[8] || msg[9]) {
                Put(f, "first", std::to_string(msg[8]));
                Put(f, "second", std::to_string(msg[9]));
                Put(f, "text", t.Next());
            } else {
                Put(f, "source", t.Next());
            }
            break;
        case 10:
            Put(f, "type", t.Next());
            Put(f, "second", t.Next());
            break;
        case 13:
            Put(f, "operation", std::to_string(msg[8]));
            PutSettingsBytes(f, msg);
            PutRecord(f, msg);
            break;
        case 15:
            // The message text's length, not counting its final NUL; 0 when nothing follows the
            // head.
            Put(f, "text-bytes", std::to_string(t.Left() ? t.Left() - 1 : 0));
            break;
        case 17:
            Put(f, "component", t.Next());
            Put(f, "attribute", t.Next());
            Put(f, "bytes", std::to_string(param));
            break;
        case 18:
            Put(f, "entries", std::to_string(param));
            Put(f, "names", t.Next());
            break;
        case 19:
            Put(f, "entries", std::to_string(param));
            Put(f, "names", t.Next());
            Put(f, "values", t.Next());
            break;
        case 30:
            // The key itself stays out of the text; it is in the frame for those who need it.
            Put(f, "key-length", std::to_string(msg.size() - kHead));
            break;
        default:
            break;
    }
}

// Every reply reports its status byte at 8. Value texts start at offset 20. Only cmd 3 checks the
// length first, because it also reads byte 17; the others rely on Texts giving "" past the end.
void DecodeReply(DecodedFrame& f, const Bytes& msg) {
    Put(f, "status", std::to_string(msg[8]));
    switch (f.cmd) {
        case 1:
        case 2:
        case 12:
            PutRecords(f, msg);
            break;
        case 3: {
            if (msg.size() < 20) break;
            Texts t(msg, 20);
            Put(f, "name", t.Next());
            Put(f, "value", t.Next());
            Put(f, "type", std::to_string(msg[17]));
            break;
        }
        case 4:
        case 5:
            Put(f, "value", Texts(msg, 20).Next());
            break;
        case 6:
            Put(f, "source", Texts(msg, 20).Next());
            break;
        case 10:
            Put(f, "name", Texts(msg, 20).Next());
            break;
        case 13:
            PutSettingsBytes(f, msg);
            PutRecord(f, msg);
            break;
        case 14: {
            Texts t(msg, kHead);
            Put(f, "text-bytes", std::to_string(t.Left() ? t.Left() - 1 : 0));
            break;
        }
        case 16:
            // The payload length after the head.
            Put(f, "bytes", std::to_string(msg.size() - kHead));
            break;
        case 18:
            Put(f, "values", Texts(msg, kHead).Next());
            break;
        default:
            break;
    }
}

// The message is tried first as a monitor event, then as information lines. If it is neither, no
// fields are added. Lines are named line1, line2, ... as "level:text" and followed by their count.
void DecodeUnsolicited(DecodedFrame& f, const Bytes& msg) {
    const auto* m = msg.data();
    const int n = static_cast<int>(msg.size());
    KVS_MONITOR_EVENT event;
    KVS_INFO_ITER it;
    KVS_INFO_LINE line;
    auto span = [](const KVS_TEXT_SPAN& s) {
        return kvs::GbkToUtf8(std::string(s.text, s.length));
    };
    if (KVS_DecodeMonitorEvent(m, n, &event)) {
        Put(f, "attribute", span(event.name));
        Put(f, "value", span(event.value));
    } else if (KVS_InfoLinesBegin(&it, m, n)) {
        int i = 0;
        while (KVS_InfoLinesNext(&it, &line))
            Put(f, ("line" + std::to_string(++i)).c_str(),
                std::to_string(line.level) + ":" + span(line.text));
        Put(f, "lines", std::to_string(i));
    }
}

// The message inside a frame and its checksum state. Returns the message bytes (cut to what
// arrived, and to the message's own length for USB frames, whose pad bytes count in the sum).
Bytes Unframe(DecodedFrame& f, const Bytes& frame, std::optional<uint8_t> key) {
    // USB framing: magic, word count at 4, sum at 8, then the words. The sum is plain 32-bit
    // addition over the words actually present. Declaring more words than arrived makes the frame
    // "incomplete", and the message is cut to the whole words present.
    if (f.way == "usb") {
        if (frame.size() < kvs::kUsbHeadSize || U32(frame.data()) != kvs::kUsbMagic) {
            f.checksum = frame.size() < kvs::kUsbHeadSize ? "incomplete" : "bad";
            if (f.checksum == "bad") f.checksumDetail = "magic " + Hex(U32(frame.data()));
            return {};
        }
        const uint64_t words = U32(frame.data() + 4);
        const size_t avail = (frame.size() - kvs::kUsbHeadSize) / 4;
        uint32_t sum = 0;
        for (size_t i = 0; i < words && i < avail; ++i) sum += U32(frame.data() + 12 + 4 * i);
        if (words > avail) {
            f.checksum = "incomplete";
        } else if (sum == U32(frame.data() + 8)) {
            f.checksum = "ok";
        } else {
            f.checksum = "bad";
            f.checksumDetail = "computed " + Hex(sum) + ", frame " + Hex(U32(frame.data() + 8));
        }
        Bytes msg(frame.begin() + kvs::kUsbHeadSize,
                  frame.begin() +
                      static_cast<long>(kvs::kUsbHeadSize + 4 * std::min<uint64_t>(words, avail)));
        // The padding is then trimmed to the message's own declared length when that is smaller.
        // For example, a 20-byte message padded to 24 has 6 words summed but 20 bytes returned.
        // Reading the length as signed makes huge values negative, so they fail the kHead check
        // and leave the message as is.
        if (msg.size() >= kHead) {
            const int32_t declared = static_cast<int32_t>(U32(msg.data()));
            if (declared >= static_cast<int32_t>(kHead) &&
                static_cast<size_t>(declared) < msg.size())
                msg.resize(static_cast<size_t>(declared));
        }
        return msg;
    }
    // Serial/UDP framing: 0xAA 0x55 lead, message length at bytes 2-3 (little-endian), checksum at
    // byte 4.
    if (frame.size() < 2 || frame[0] != 0xAA || frame[1] != 0x55) {
        f.checksum = frame.size() < 2 ? "incomplete" : "bad lead";
        return {};
    }
    if (frame.size() < kvs::kFrameHeadSize) {
        f.checksum = "incomplete";
        return {};
    }
    const size_t n = frame[2] | (frame[3] << 8);
    const size_t avail = frame.size() - kvs::kFrameHeadSize;
    Bytes msg(frame.begin() + kvs::kFrameHeadSize,
              frame.begin() + static_cast<long>(kvs::kFrameHeadSize + std::min(n, avail)));
    // An incomplete message is still returned with what arrived, so its fields decode, but its
    // checksum is not judged.
    if (n > avail) {
        f.checksum = "incomplete";
        return msg;
    }
    const uint8_t sum = kvs::ByteSum(msg.data(), msg.size());
    // A sent frame's checksum is the message byte sum plus the key byte (mod 256); a received
    // frame's is the sum alone. Without a key, the salt implied is shown instead. For example, a
    // sum of 0x10 and a frame byte of 0x32 give "key byte 0x22".
    const uint8_t salt = static_cast<uint8_t>(frame[4] - sum);
    if (f.sent && !key) {
        f.checksum = "key byte " + Hex(salt);
    } else {
        const uint8_t expected = static_cast<uint8_t>(sum + (f.sent ? *key : 0));
        f.checksum = expected == frame[4] ? "ok" : "bad";
        if (expected != frame[4])
            f.checksumDetail = "computed " + Hex(expected) + ", frame " + Hex(frame[4]);
    }
    return msg;
}

std::string WayName(int way) {
    switch (way) {
        case KVS_WAY_SERIAL:
            return "serial";
        case KVS_WAY_USB:
            return "usb";
        case KVS_WAY_UDP:
            return "udp";
        default:
            return "";
    }
}

// Lost and send-failed records are the library's own markers, not rejected frames. Every other
// non-OK state, including malformed, counts as rejected here, and callers exclude the malformed
// state where such a frame should still pair.
bool IsRejected(int state) {
    return state != KVS_FRAME_OK && state != KVS_FRAME_LOST && state != KVS_FRAME_SEND_FAILED;
}

// error is set only for a packet of another link type or one whose pseudo-header does not parse.
// The frame returned then holds only its time.
DecodedFrame DecodePacket(const kvs::pcapng::Packet& p, std::optional<uint8_t> key,
                          std::string* error) {
    DecodedFrame f;
    f.timeUs = p.time_us;
    kvs::capture::PseudoHeader h;
    size_t head = 0;
    if (p.link_type != kvs::capture::kLinkType ||
        !kvs::capture::ParsePseudoHeader(p.data, p.length, &h, &head)) {
        *error = "a packet that is not a KVSH_User frame";
        return f;
    }
    const Bytes frame(p.data + head, p.data + p.length);
    f.connection = h.connection;
    f.way = WayName(h.way);
    f.sent = h.direction == kvs::capture::Direction::kSent;
    f.state = h.state;
    f.stateName = kvs::capture::FrameStateName(h.state);
    f.request = h.request;
    f.datagrams = h.datagrams;
    f.noWait = (h.flags & kvs::capture::kFlagNoWait) != 0;
    f.frameBytes = frame.size();
    // Comments: the operation, then for a rejected frame the library's reason.
    std::vector<std::string> comments = p.comments;
    // A rejected frame's last comment is the library's reason. The first comment left is the
    // operation.
    if (IsRejected(f.state) && !comments.empty()) {
        f.reason = comments.back();
        comments.pop_back();
    }
    if (!comments.empty()) f.operation = comments.front();
    if (f.state == KVS_FRAME_LOST) {
        // A lost-frames record carries the number of dropped frames in its first four bytes. A
        // shorter record gives 0.
        f.lost = frame.size() >= 4 ? U32(frame.data()) : 0;
        f.outcome = "lost";
        return f;
    }
    if (f.state == KVS_FRAME_SEND_FAILED) {
        f.outcome = "send failed";
        return f;
    }
    const Bytes msg = Unframe(f, frame, key);
    // A message shorter than a head keeps its default command and gets no fields.
    if (msg.size() >= kHead) {
        // The high bit of the command byte marks a reply, and the low seven bits are the command
        // number. Sent frames decode as requests, received replies as replies, and other received
        // frames as unsolicited messages.
        f.cmd = msg[6] & 0x7F;
        f.reply = (msg[6] & 0x80) != 0;
        f.command = CommandName(f.cmd);
        if (f.cmd == 8 && !f.reply && (msg[8] || msg[9])) f.command = "ModifyStrList";
        if (f.sent)
            DecodeRequest(f, msg);
        else if (f.reply)
            DecodeReply(f, msg);
        else
            DecodeUnsolicited(f, msg);
    }
    return f;
}

std::string Cut(const std::string& s) {
    if (s.size() <= kLineText) return s;
    // Cuts at kLineText bytes, backing up over UTF-8 continuation bytes so no character is split.
    // For example, if byte 120 is the middle of a three-byte character that starts at 119, the cut
    // is at 119.
    size_t n = kLineText;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n) + "...";
}

// A value with no space, tab, quote or '=' prints bare. Any other value, and the empty one, is
// quoted with inner quotes escaped, so the name=value pairs on a line split apart unambiguously.
std::string Quoted(const std::string& s) {
    if (!s.empty() && s.find_first_of(" \t\"=") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\\\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

// Names for the known command numbers. Any other number prints as "cmd N".
std::string CommandName(int cmd) {
    switch (cmd) {
        case 1:
            return "GetComponentTree";
        case 2:
            return "GetComponentAttrInfo";
        case 3:
            return "GetAttrInfo";
        case 4:
            return "GetAttrVal";
        case 5:
            return "GetAttrRealVal";
        case 6:
            return "GetAttributeLink";
        case 7:
            return "SetAttributeVal";
        case 8:
            return "SetAttributeLink";
        case 10:
            return "AddNewComponent";
        case 11:
            return "DelComponent";
        case 12:
            return "GetComponentSlotInfo";
        case 13:
            return "ConfigFile_Operate";
        case 14:
            return "UploadConfig";
        case 15:
            return "DownloadConfig";
        case 16:
            return "GetAttrMemData";
        case 17:
            return "SetAttrMemData";
        case 18:
            return "GetBatchAttrVal";
        case 19:
            return "SetBatchAttrVal";
        case KVS_UNSOLICITED_MONITOR_EVENT:
            return "MonitorEvent";
        case 30:
            return "Key";
        case 51:
            return "BootEnter";
        case 52:
            return "BootLeave";
        case 53:
            return "BootFactory";
        case 54:
            return "BootNormal";
        case KVS_UNSOLICITED_INFO_LINES:
            return "FirmwareInfo";
        default:
            return "cmd " + std::to_string(cmd);
    }
}

// Frames with request number 0 are never paired. Decoding stops at the first packet that is not a
// frame and names its 1-based position; frames passed to each before that stay delivered.
// Otherwise the reader's error is returned, which is empty when the whole file was read.
std::string DecodeCapture(const uint8_t* data, size_t n, std::optional<uint8_t> key,
                          const std::function<void(const DecodedFrame&)>& each) {
    // First pass, pseudo-headers only: a request's reply carries its number.
    struct Pair {
        int64_t requestUs = -1;
        int64_t replyUs = -1;
        bool sendFailed = false;
    };
    std::map<std::pair<int, uint32_t>, Pair> pairs;
    {
        kvs::pcapng::Reader reader(data, n);
        kvs::pcapng::Packet p;
        kvs::capture::PseudoHeader h;
        size_t head = 0;
        while (reader.Next(&p)) {
            if (!kvs::capture::ParsePseudoHeader(p.data, p.length, &h, &head) || !h.request)
                continue;
            Pair& pair = pairs[{h.connection, h.request}];
            // A reply is timed from the first received frame for the request that was not
            // rejected; a malformed reply still counts as an answer.
            if (h.state == KVS_FRAME_SEND_FAILED)
                pair.sendFailed = true;
            else if (h.direction == kvs::capture::Direction::kSent) {
                // A request sent again is timed from its first send.
                if (pair.requestUs < 0) pair.requestUs = p.time_us;
            } else if (pair.replyUs < 0 && !(IsRejected(h.state) && h.state != KVS_FRAME_MALFORMED))
                pair.replyUs = p.time_us;
        }
    }
    // Second pass: every frame decoded, with its pairing.
    kvs::pcapng::Reader reader(data, n);
    kvs::pcapng::Packet p;
    size_t count = 0;
    while (reader.Next(&p)) {
        std::string error;
        DecodedFrame f = DecodePacket(p, key, &error);
        ++count;
        if (!error.empty()) return error + " (packet " + std::to_string(count) + ")";
        // DecodePacket has already set the outcome for lost and send-failed records.
        if (f.state == KVS_FRAME_LOST || f.state == KVS_FRAME_SEND_FAILED) {
        } else if (IsRejected(f.state) && f.state != KVS_FRAME_MALFORMED) {
            f.outcome = "rejected";
        } else if (!f.request) {
            f.outcome = f.sent ? "sent" : f.reply ? "reply" : "unsolicited";
        } else {
            // The same round trip, from first send to first reply, is attached to the request and
            // to every reply of that pair.
            const Pair& pair = pairs[{f.connection, f.request}];
            if (pair.requestUs >= 0 && pair.replyUs >= 0)
                f.roundTripUs = pair.replyUs - pair.requestUs;
            if (!f.sent)
                f.outcome = f.state == KVS_FRAME_MALFORMED ? "malformed" : "matched";
            else if (pair.sendFailed)
                f.outcome = "send failed";
            else if (f.noWait)
                f.outcome = "sent without waiting";
            else
                f.outcome = pair.replyUs >= 0 ? "answered" : "no answer";
        }
        each(f);
    }
    return reader.Error();
}

// Collects every frame into a vector; error is empty when the whole capture was read.
DecodeResult DecodeCapture(const uint8_t* data, size_t n, std::optional<uint8_t> key) {
    DecodeResult result;
    result.error =
        DecodeCapture(data, n, key, [&](const DecodedFrame& f) { result.frames.push_back(f); });
    return result;
}

// Time is shown as local hh:mm:ss with six-digit microseconds, so a remainder of 42 µs shows
// ".000042". A lost-frames record prints only its count.
std::string FormatFrame(const DecodedFrame& f) {
    char time[32] = "";
    const std::time_t seconds = static_cast<std::time_t>(f.timeUs / 1000000);
    const std::tm tm = LocalTime(seconds);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%06lld", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(f.timeUs % 1000000));
    std::string s = time;
    if (f.state == KVS_FRAME_LOST) return s + " -- lost " + std::to_string(f.lost) + " frames";
    s += " " + f.way + "#" + std::to_string(f.connection) + (f.sent ? " -> " : " <- ");
    s += f.cmd < 0 ? std::string("-") : f.command + (f.reply ? " reply" : "");
    s += f.request ? " #" + std::to_string(f.request) : " -";
    s += " " + f.outcome;
    // The state name is added in parentheses for any state other than OK or send failed.
    if (f.state != KVS_FRAME_OK && f.state != KVS_FRAME_SEND_FAILED) s += " (" + f.stateName + ")";
    if (f.roundTripUs >= 0) {
        char rt[32];
        // Round trip in milliseconds with three decimals: 1234 µs prints " 1.234 ms".
        std::snprintf(rt, sizeof rt, " %.3f ms", static_cast<double>(f.roundTripUs) / 1000.0);
        s += rt;
    }
    for (const auto& [name, value] : f.fields) s += " " + name + "=" + Quoted(Cut(value));
    if (!f.operation.empty()) s += " op=" + Quoted(f.operation);
    if (f.datagrams > 1) s += " datagrams=" + std::to_string(f.datagrams);
    if (!f.checksum.empty())
        s += " checksum=" +
             Quoted(f.checksum + (f.checksumDetail.empty() ? "" : " (" + f.checksumDetail + ")"));
    if (!f.reason.empty()) s += " reason=" + Quoted(f.reason);
    return s;
}

// JSON keeps field values whole (no Cut) and always includes the datagram count and frame bytes. A
// lost-frames record has only its time, state and count.
Json::Value FrameJson(const DecodedFrame& f) {
    Json::Value v(Json::objectValue);
    v["time_us"] = static_cast<Json::Int64>(f.timeUs);
    v["state"] = f.stateName;
    if (f.state == KVS_FRAME_LOST) {
        v["lost"] = f.lost;
        return v;
    }
    v["connection"] = f.connection;
    v["way"] = f.way;
    v["direction"] = f.sent ? "sent" : "received";
    v["request"] = f.request;
    v["outcome"] = f.outcome;
    if (f.cmd >= 0) {
        v["cmd"] = f.cmd;
        v["command"] = f.command;
        v["reply"] = f.reply;
    }
    if (f.roundTripUs >= 0) v["round_trip_us"] = static_cast<Json::Int64>(f.roundTripUs);
    Json::Value fields(Json::objectValue);
    for (const auto& [name, value] : f.fields) fields[name] = value;
    v["fields"] = fields;
    if (!f.checksum.empty()) v["checksum"] = f.checksum;
    if (!f.operation.empty()) v["operation"] = f.operation;
    if (!f.reason.empty()) v["reason"] = f.reason;
    v["datagrams"] = f.datagrams;
    v["bytes"] = static_cast<Json::UInt64>(f.frameBytes);
    return v;
}

}  // namespace kvsh
