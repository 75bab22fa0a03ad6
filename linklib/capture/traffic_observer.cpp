/*
 * Turns the records that CTrafficSink queues into host callback events, all on the sink's thread.
 * Encode writes each record as its head, then the frame bytes, the operation and the reason, and
 * Consume splits it back the same way. Sent and Received fill m_pending, keyed by connection and
 * request. Ended takes that entry and either emits a KVS_TRAFFIC_PAIR or parks it to wait for its
 * reply. Parked requests are released by the time of later records, and every one is released on
 * Finished or Lost.
 */
#include "traffic_observer.h"

#include <cstdint>
#include <cstring>

#include "capture_format.h"
#include "frame.h"
#include "msg.h"
#include "request_object.h"

namespace kvs::capture {

namespace {

// The request fills the low 32 bits and the connection the bits above, so no two pairs collide:
// connection 3, request 7 gives 0x0000000300000007.
uint64_t Key(uint16_t connection, uint32_t request) {
    return (static_cast<uint64_t>(connection) << 32) | request;
}

// The message inside a frame: its size by its own length field, within the bytes present; 0
// when not even a head is there.
int MessageLength(const std::vector<uint8_t>& frame, size_t offset) {
    if (frame.size() < offset + kHeadSize) return 0;
    int32_t declared;
    std::memcpy(&declared, frame.data() + offset, 4);
    const auto avail = static_cast<int32_t>(frame.size() - offset);
    // The length field is read as a native int32 from the message's first four bytes. With 40
    // frame bytes and offset 6, avail is 34: a declared 20 gives 20, while a declared 100, or one
    // below kHeadSize, gives 34.
    return declared >= static_cast<int32_t>(kHeadSize) && declared <= avail ? declared : avail;
}

// The status that makes a reply a success for its command (kvs::Send in the request API).
bool Accepted(int cmd, int status) {
    // Commands in the boot range count as accepted whatever their status.
    if (cmd >= kCmdBootEnter && cmd <= kCmdBootNormal) return true;
    // The key command needs KVS_STATUS_KEY_ACCEPTED; every other command needs status 0.
    return status == (cmd == kCmdKey ? KVS_STATUS_KEY_ACCEPTED : 0);
}

thread_local bool t_in_callback = false;

}  // namespace

bool InObserverCallback() { return t_in_callback; }

size_t MessageOffset(int way) { return way == KVS_WAY_USB ? kUsbHeadSize : kFrameHeadSize; }

CTrafficObserver::CTrafficObserver(KVS_TRAFFIC_CALLBACK callback, void* user, size_t queue_bytes)
    : CTrafficSink(queue_bytes), m_callback(callback), m_user(user) {}

CTrafficObserver::~CTrafficObserver() { Stop(); }

void CTrafficObserver::Emit(KVS_TRAFFIC_EVENT& e) {
    if (!e.operation) e.operation = "";
    if (!e.object) e.object = "";
    if (!e.reason) e.reason = "";
    // While this flag is set, SetObserver and ClearObserver refuse to run, since they would wait
    // for this very thread.
    t_in_callback = true;
    m_callback(&e, m_user);
    t_in_callback = false;
}

// With INT64_MAX every parked request is reported, whatever its end time.
void CTrafficObserver::Finished() { ReleaseParked(INT64_MAX); }

void CTrafficObserver::Lost(uint32_t count) {
    // A parked request's reply may be among the lost.
    ReleaseParked(INT64_MAX);
    KVS_TRAFFIC_EVENT e{};
    e.kind = KVS_TRAFFIC_LOST;
    e.cmd = -1;
    e.status = -1;
    e.lost = count;
    Emit(e);
}

size_t CTrafficObserver::EncodedSize(const TrafficEvent& e) const {
    return sizeof(RecordHead) + e.head.data_length + e.operation.size() + e.reason.size();
}

void CTrafficObserver::Encode(const TrafficEvent& e, uint8_t* out) const {
    RecordHead h = e.head;
    // The lengths go into the head, because Consume slices the operation and the reason by them.
    h.operation_length = static_cast<uint16_t>(e.operation.size());
    h.reason_length = static_cast<uint16_t>(e.reason.size());
    std::memcpy(out, &h, sizeof h);
    out += sizeof h;
    if (h.data_length) std::memcpy(out, e.data, h.data_length);
    out += h.data_length;
    if (!e.operation.empty()) std::memcpy(out, e.operation.data(), e.operation.size());
    out += e.operation.size();
    if (!e.reason.empty()) std::memcpy(out, e.reason.data(), e.reason.size());
}

void CTrafficObserver::Consume(const uint8_t* body, size_t n) {
    RecordView r;
    if (n < sizeof(RecordHead)) return;
    std::memcpy(&r.head, body, sizeof r.head);
    // The grace period runs on record time. Each record's time releases parked requests before the
    // size check, so even a record that is then dropped moves that clock forward.
    if (!m_parked.empty()) ReleaseParked(r.head.time_us);
    // A record whose declared parts do not fit in n bytes is dropped.
    if (sizeof(RecordHead) + r.head.data_length + r.head.operation_length + r.head.reason_length >
        n)
        return;
    r.data = body + sizeof(RecordHead);
    r.operation = {reinterpret_cast<const char*>(r.data + r.head.data_length),
                   r.head.operation_length};
    r.reason = {r.operation.data() + r.operation.size(), r.head.reason_length};
    if (r.head.kind == RecordKind::kEnd)
        Ended(r);
    else if (r.head.direction == static_cast<uint8_t>(Direction::kReceived))
        Received(r);
    else
        Sent(r);
}

void CTrafficObserver::Sent(const RecordView& r) {
    // A request's frame; failed sends are reported by the request's end, and frames sent
    // outside a request are no pair.
    if (r.head.request == 0 || r.head.state != KVS_FRAME_OK) return;
    // operator[] creates the entry when the reply or end has not made one yet.
    Pending& p = m_pending[Key(r.head.connection, r.head.request)];
    // A request sent again keeps its first send's time and frame: the pair's time and round
    // trip run from there.
    if (!p.request_frame.empty()) return;
    p.way = r.head.way;
    p.time_us = r.head.time_us;
    p.operation.assign(r.operation);
    p.request_frame.assign(r.data, r.data + r.head.data_length);
    p.request_offset = MessageOffset(r.head.way);
    // Requests whose end was lost are given up, oldest first.
    while (m_pending.size() > kMaxPending) m_pending.erase(m_pending.begin());
}

void CTrafficObserver::Received(const RecordView& r) {
    // A stray copy names the request it repeats, but is not its reply.
    if (r.head.request != 0 && r.head.state != KVS_FRAME_STRAY) {
        const uint64_t key = Key(r.head.connection, r.head.request);
        // The end came first and is parked, so this reply completes the pair at once.
        if (auto it = m_parked.find(key); it != m_parked.end()) {
            Parked parked = std::move(it->second);
            m_parked.erase(it);
            parked.pending.reply_frame.assign(r.data, r.data + r.head.data_length);
            parked.pending.reply_offset = MessageOffset(r.head.way);
            EmitPair(parked.pending, parked.end, parked.operation);
            return;
        }
        Pending& p = m_pending[key];
        p.way = r.head.way;
        p.reply_frame.assign(r.data, r.data + r.head.data_length);
        p.reply_offset = MessageOffset(r.head.way);
        // An operation already taken from the sent frame is kept.
        if (p.operation.empty()) p.operation.assign(r.operation);
        while (m_pending.size() > kMaxPending) m_pending.erase(m_pending.begin());
        return;
    }
    // These are copied so that the event gets NUL-terminated strings that live until Emit returns.
    const std::string operation(r.operation);
    const std::string reason(r.reason);
    KVS_TRAFFIC_EVENT e{};
    e.connection = r.head.connection;
    e.way = r.head.way;
    e.state = r.head.state;
    e.status = -1;
    e.time_us = r.head.time_us;
    e.operation = operation.c_str();
    e.reason = reason.c_str();
    e.reply_frame = r.head.data_length ? r.data : nullptr;
    e.reply_frame_length = static_cast<int>(r.head.data_length);
    const std::vector<uint8_t> bytes(r.data, r.data + r.head.data_length);
    const size_t offset = MessageOffset(r.head.way);
    if (r.head.state == KVS_FRAME_OK) {
        e.kind = KVS_TRAFFIC_UNSOLICITED;
        e.reply_length = MessageLength(bytes, offset);
        // The command is message byte 6 with its high bit cleared: 0x85 gives 0x05.
        e.cmd = e.reply_length ? bytes[offset + 6] & 0x7F : -1;
    } else {
        // Rejected bytes: the command when a whole message head sits behind a frame head.
        e.kind = KVS_TRAFFIC_REJECTED;
        // For rejected bytes, reply_length is the whole data length and not a message length.
        e.reply_length = static_cast<int>(r.head.data_length);
        e.cmd = MessageLength(bytes, offset) ? bytes[offset + 6] & 0x7F : -1;
    }
    Emit(e);
}

void CTrafficObserver::Ended(const RecordView& r) {
    Pending p;
    const uint64_t key = Key(r.head.connection, r.head.request);
    if (auto it = m_pending.find(key); it != m_pending.end()) {
        p = std::move(it->second);
        m_pending.erase(it);
    }
    const std::string operation(r.operation);
    const bool waited = !(r.head.flags & kFlagNoWait);
    // A request that ended done, had a caller waiting and has no reply yet is parked until its
    // reply or the grace period.
    if (r.head.outcome == KVS_RESULT_DONE && waited && p.reply_frame.empty()) {
        m_parked[key] = {std::move(p), r.head, operation};  // its reply is on its way
        return;
    }
    EmitPair(p, r.head, operation);
}

void CTrafficObserver::ReleaseParked(int64_t now_us) {
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        // A request is kept while its end time plus the grace is later than now. An end at
        // 1,000,000 is kept at 1,150,000 (1,200,000 > 1,150,000) and released at 1,250,000.
        if (now_us != INT64_MAX && it->second.end.time_us + kReplyGraceUs > now_us) {
            ++it;
            continue;
        }
        Parked parked = std::move(it->second);
        it = m_parked.erase(it);
        EmitPair(parked.pending, parked.end, parked.operation);
    }
}

void CTrafficObserver::EmitPair(Pending& p, const RecordHead& end, const std::string& end_op) {
    KVS_TRAFFIC_EVENT e{};
    e.kind = KVS_TRAFFIC_PAIR;
    e.connection = end.connection;
    // When neither frame arrived, only the end record knows the way.
    e.way = p.request_frame.empty() && p.reply_frame.empty() ? end.way : p.way;
    e.cmd = end.cmd;
    e.request = end.request;
    e.status = -1;
    // Without a request frame, the start is estimated from the end: an end at 5,000,000 with a
    // round trip of 30,000 gives 4,970,000.
    e.time_us = p.request_frame.empty() ? end.time_us - end.round_trip_us : p.time_us;
    e.round_trip_us = end.round_trip_us;
    const std::string& operation = p.operation.empty() ? end_op : p.operation;
    e.operation = operation.c_str();
    // Declared here so that e.object stays valid until Emit returns.
    std::string object;
    if (!p.request_frame.empty()) {
        e.request_frame = p.request_frame.data();
        e.request_frame_length = static_cast<int>(p.request_frame.size());
        e.request_length = MessageLength(p.request_frame, p.request_offset);
        if (e.request_length)
            object = RequestObject(p.request_frame.data() + p.request_offset,
                                   static_cast<size_t>(e.request_length));
    }
    e.object = object.c_str();
    if (!p.reply_frame.empty()) {
        e.reply_frame = p.reply_frame.data();
        e.reply_frame_length = static_cast<int>(p.reply_frame.size());
        e.reply_length = MessageLength(p.reply_frame, p.reply_offset);
        // The status is message byte 8, read only when a message head is present; otherwise it
        // stays -1.
        if (e.reply_length) e.status = p.reply_frame[p.reply_offset + 8];
    }
    e.result = end.outcome;
    const bool waited = !(end.flags & kFlagNoWait);
    // Only a reply whose status was read can turn a done, waited request into KVS_RESULT_REFUSED.
    // Status -1 leaves the end's outcome as it is.
    if (e.result == KVS_RESULT_DONE && waited && e.status >= 0 && !Accepted(e.cmd, e.status))
        e.result = KVS_RESULT_REFUSED;
    Emit(e);
}

}  // namespace kvs::capture
