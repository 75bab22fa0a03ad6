/*
 * Hooks a connection's traffic into the traffic hub: sent, failed, rejected and received frames
 * become TrafficEvents, and each tap can own a capture file registered with the hub. The hub
 * numbers each tap when it is built. A TracedRequest assigns a per-tap request number and stores
 * the operation in the request's slot. It also marks the thread so that FrameSent tags the frame,
 * and on destruction it publishes an end event if the hub wants one. A ReceivedFrame is pushed
 * onto the thread's trace while one incoming message is handled. The reply hooks publish it
 * through PublishReceived at most once, and its destructor publishes whatever verdict is left.
 */
#include "connection_tap.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame.h"
#include "gbk.h"
#include "msg.h"
#include "texts.h"
#include "traffic_hub.h"

namespace kvs::capture {

namespace {

// Every hook returns early when the hub is not active, so no event is built.
bool Listening() { return CTrafficHub::Get().Active(); }

// kNotSent, and any value outside the listed outcomes, map to KVS_RESULT_NOT_SENT.
int KvsResult(CKVSH_BaseComm::Outcome outcome) {
    switch (outcome) {
        case CKVSH_BaseComm::Outcome::kAnswered:
            return KVS_RESULT_DONE;
        case CKVSH_BaseComm::Outcome::kNoAnswer:
            return KVS_RESULT_NO_ANSWER;
        case CKVSH_BaseComm::Outcome::kMalformed:
            return KVS_RESULT_MALFORMED;
        case CKVSH_BaseComm::Outcome::kNotSent:
            break;
    }
    return KVS_RESULT_NOT_SENT;
}

// Formats one of the library's texts (as its log line would read).
std::string Format(TextId id, ...) {
    char buf[256];
    va_list args;
    va_start(args, id);
    // Texts longer than 255 bytes are cut short by vsnprintf.
    std::vsnprintf(buf, sizeof buf, Text(id), args);
    va_end(args);
    return buf;
}

// Publishes an event; a reason (rare: rejected frames) is converted to UTF-8 for the files.
void Publish(TrafficEvent& e, const std::string& reason) {
    // utf8 is declared outside the if so that it stays in scope until Publish returns.
    std::string utf8;
    if (!reason.empty()) {
        utf8 = GbkToUtf8(reason);
        e.reason = reason;
        e.reason_utf8 = utf8;
    }
    CTrafficHub::Get().Publish(e);
}

}  // namespace

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// kOverflow, and any other value, map to KVS_FRAME_OVERFLOW.
int RejectedState(FrameError error) {
    switch (error) {
        case FrameError::kBadLead:
            return KVS_FRAME_BAD_LEAD;
        case FrameError::kBadChecksum:
            return KVS_FRAME_BAD_CHECKSUM;
        case FrameError::kTooLong:
            return KVS_FRAME_TOO_LONG;
        case FrameError::kOverflow:
            break;
    }
    return KVS_FRAME_OVERFLOW;
}

CConnectionTap::CConnectionTap() : m_number(CTrafficHub::Get().NewConnection()) {}

CConnectionTap::~CConnectionTap() { StopCapture(); }

void CConnectionTap::SetWay(uint8_t way, const char* name) {
    m_way = way;
    // The name is truncated to fit m_name; a null name becomes empty.
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
}

bool CConnectionTap::StartCapture(const char* path) {
    // Any running capture is stopped first, so a failed start leaves none running. It returns
    // false for a null path or when Open fails, and Open has already logged that.
    StopCapture();
    if (!path) return false;
    std::unique_ptr<CCaptureFile> file = CCaptureFile::Open(path);
    if (!file) return false;
    CTrafficHub::Get().Add(file.get(), m_number);
    m_capture = std::move(file);
    return true;
}

void CConnectionTap::StopCapture() {
    if (!m_capture) return;
    // The sink is removed from the hub before it is destroyed, so the hub is never left holding a
    // deleted sink.
    CTrafficHub::Get().Remove(m_capture.get());
    m_capture.reset();  // writes what is queued and closes the file
}

RecordHead CConnectionTap::Head(Direction direction, int state) const {
    RecordHead h;
    h.kind = RecordKind::kFrame;
    h.way = m_way;
    h.direction = static_cast<uint8_t>(direction);
    h.state = static_cast<uint8_t>(state);
    h.connection = m_number;
    return h;
}

void CConnectionTap::FrameSent(const uint8_t* frame, size_t n, uint16_t datagrams) {
    if (!Listening()) return;
    const ThreadTrace& t = ThisThread();
    TrafficEvent e;
    e.head = Head(Direction::kSent, KVS_FRAME_OK);
    // The request number and no-wait flag are used only when the thread's current request belongs
    // to this tap. A frame of another connection sent on the same thread gets request 0.
    const bool mine = t.request_tap == this;
    e.head.request = mine ? t.request : 0;
    e.head.flags = mine && !t.request_waits ? kFlagNoWait : 0;
    e.head.datagrams = datagrams;
    e.head.data_length = static_cast<uint32_t>(n);
    e.head.time_us = NowUs();
    e.data = frame;
    const Operation op = t.Current();
    e.operation = op.gbk;
    e.operation_utf8 = op.utf8;
    CTrafficHub::Get().Publish(e);
}

void CConnectionTap::SendFailed() {
    if (!Listening()) return;
    const ThreadTrace& t = ThisThread();
    TrafficEvent e;
    // A sent record with no frame bytes.
    e.head = Head(Direction::kSent, KVS_FRAME_SEND_FAILED);
    e.head.request = t.request_tap == this ? t.request : 0;
    e.head.time_us = NowUs();
    const Operation op = t.Current();
    e.operation = op.gbk;
    e.operation_utf8 = op.utf8;
    CTrafficHub::Get().Publish(e);
}

// a and b fill in the reason text; only the checksum text uses both. States not listed here are
// published with no reason.
void CConnectionTap::FrameRejected(int state, const uint8_t* bytes, size_t n, unsigned a,
                                   unsigned b) {
    if (!Listening()) return;
    std::string reason;
    switch (state) {
        case KVS_FRAME_BAD_LEAD:
            reason = Format(TextId::kBadLead, m_name, a);
            break;
        case KVS_FRAME_BAD_CHECKSUM:
            reason = Format(TextId::kBadChecksum, m_name, a, b);
            break;
        case KVS_FRAME_TOO_LONG:
            reason = Format(TextId::kFrameTooLong, m_name, a);
            break;
        case KVS_FRAME_OVERFLOW:
            reason = Format(TextId::kRxOverflow, m_name, a);
            break;
        case KVS_FRAME_BAD_USB:
            reason = Format(TextId::kUsbBadFrame, m_name);
            break;
        default:
            break;
    }
    TrafficEvent e;
    e.head = Head(Direction::kReceived, state);
    e.head.data_length = static_cast<uint32_t>(n);
    e.head.time_us = NowUs();
    e.data = bytes;
    Publish(e, reason);
}

void CConnectionTap::PublishReceived(ReceivedFrame* rf, int state, uint32_t request,
                                     Operation operation, const std::string& reason) {
    // Only this tap's active frame is published, and only once. m_published stops a second
    // publication from a later hook or from the destructor.
    if (!rf || &rf->m_tap != this || !rf->m_active || rf->m_published) return;
    rf->m_published = true;
    TrafficEvent e;
    e.head = Head(Direction::kReceived, state);
    e.head.request = request;
    e.head.datagrams = rf->m_datagrams;
    e.head.data_length = static_cast<uint32_t>(rf->m_frameSize);
    // The time is the moment the frame was taken in, not the moment it is published.
    e.head.time_us = rf->m_time;
    e.data = rf->m_frame;
    e.operation = operation.gbk;
    e.operation_utf8 = operation.utf8;
    Publish(e, reason);
}

void CConnectionTap::Unsolicited() {
    PublishReceived(ThisThread().received, KVS_FRAME_OK, 0, {}, {});
}

void RequestTrace::CopyFrom(const RequestTrace& other) {
    request = other.request;
    gbk_n = other.gbk_n;
    utf8_n = other.utf8_n;
    // Only the used bytes of each operation name are copied.
    std::memcpy(gbk, other.gbk, gbk_n);
    std::memcpy(utf8, other.utf8, utf8_n);
}

void CConnectionTap::ReplyMatched(unsigned slot, bool malformed) {
    ReceivedFrame* rf = ThisThread().received;
    if (!rf || &rf->m_tap != this || !rf->m_active) return;
    // Only noted here, under the engine's lock; the slot may be taken again once it is released.
    rf->m_match.CopyFrom(m_slots[slot % CKVSH_BaseComm::kSlots]);
    rf->m_matched = true;
    rf->m_malformed = malformed;
}

void CConnectionTap::ReplyDelivered() {
    ReceivedFrame* rf = ThisThread().received;
    // A matched reply is published only once it has been delivered. If this hook is never called,
    // the destructor publishes it instead.
    if (rf && &rf->m_tap == this && rf->m_matched) PublishMatched(rf);
}

void CConnectionTap::PublishMatched(ReceivedFrame* rf) {
    const RequestTrace& s = rf->m_match;
    std::string reason;
    if (rf->m_malformed) {
        int32_t declared = 0;
        // The declared size is the first 4 bytes of the message in host byte order. The command is
        // the low 7 bits of byte 6, or -1 for a message of 6 bytes or fewer.
        if (rf->m_msgSize >= 4) std::memcpy(&declared, rf->m_msg, 4);
        reason = Format(TextId::kMalformedReply, rf->m_msgSize > 6 ? rf->m_msg[6] & 0x7F : -1,
                        declared, static_cast<int>(rf->m_msgSize));
    }
    PublishReceived(rf, rf->m_malformed ? KVS_FRAME_MALFORMED : KVS_FRAME_OK, s.request,
                    {{s.gbk, s.gbk_n}, {s.utf8, s.utf8_n}}, reason);
}

void CConnectionTap::ReplyUnmatched() {
    ReceivedFrame* rf = ThisThread().received;
    // Messages of 6 bytes or fewer get no verdict here; the destructor publishes them.
    if (!rf || rf->m_msgSize <= 6) return;
    PublishReceived(rf, KVS_FRAME_UNMATCHED, 0, {},
                    Format(TextId::kUnmatchedReply, rf->m_msg[6] & 0x7F));
}

void CConnectionTap::ReplyStray(uint32_t request) {
    ReceivedFrame* rf = ThisThread().received;
    if (!rf || rf->m_msgSize <= 6) return;
    // A stray reply keeps the given request number and has no reason text.
    PublishReceived(rf, KVS_FRAME_STRAY, request, {}, {});
}

uint32_t CConnectionTap::RequestIn(unsigned slot) const {
    return m_slots[slot % CKVSH_BaseComm::kSlots].request;
}

TracedRequest::TracedRequest(CConnectionTap& tap, unsigned slot, const T_MSG_HEAD* msg, bool wait,
                             const CKVSH_BaseComm::Outcome* outcome)
    : m_tap(tap),
      m_outcome(outcome),
      m_request(tap.m_requests.fetch_add(1, std::memory_order_relaxed) + 1),
      m_cmd(msg->cmd & 0x7F),
      m_wait(wait),
      m_traced(Listening()) {
    // The slot's request number is set even when nothing is traced, so RequestIn always sees the
    // latest number. The first request of a tap gets 1, because fetch_add returns the previous
    // value. Leftover operation text is cleared.
    RequestTrace& s = tap.m_slots[slot % CKVSH_BaseComm::kSlots];
    s.request = m_request;
    s.gbk_n = s.utf8_n = 0;
    if (!m_traced) return;
    ThreadTrace& t = ThisThread();
    t.request_tap = &tap;
    t.request = m_request;
    t.request_waits = wait;
    // m_start stays 0 unless the hub wants end events, and the destructor then publishes nothing.
    if (CTrafficHub::Get().WantsEnds()) m_start = NowUs();
    const Operation op = t.Current();
    // The operation is copied into the slot so that a reply can be tagged after this thread has
    // moved on.
    if (op.gbk.empty()) return;
    std::memcpy(s.gbk, op.gbk.data(), op.gbk.size());
    std::memcpy(s.utf8, op.utf8.data(), op.utf8.size());
    s.gbk_n = static_cast<uint8_t>(op.gbk.size());
    s.utf8_n = static_cast<uint8_t>(op.utf8.size());
}

TracedRequest::~TracedRequest() {
    if (!m_traced) return;
    ThreadTrace& t = ThisThread();
    // Cleared so that later frames sent on this thread are not tagged with this request.
    t.request_tap = nullptr;
    // Only observers want to know how a request ended; a capture holds frames.
    if (!m_start || !CTrafficHub::Get().WantsEnds()) return;
    TrafficEvent e;
    e.head.kind = RecordKind::kEnd;
    e.head.way = m_tap.m_way;
    e.head.connection = m_tap.m_number;
    e.head.request = m_request;
    e.head.cmd = m_cmd;
    e.head.flags = m_wait ? 0 : kFlagNoWait;
    e.head.outcome = static_cast<uint8_t>(KvsResult(*m_outcome));
    e.head.time_us = NowUs();
    // The round trip is the end time minus the start: starting at 1 000 000 and ending at 1 003
    // 500 gives 3500 µs.
    e.head.round_trip_us = e.head.time_us - m_start;
    const Operation op = t.Current();
    e.operation = op.gbk;
    e.operation_utf8 = op.utf8;
    CTrafficHub::Get().Publish(e);
}

ReceivedFrame::ReceivedFrame(CConnectionTap& tap, const uint8_t* frame, size_t frame_n,
                             const uint8_t* msg, size_t msg_n, uint16_t datagrams)
    : m_tap(tap),
      m_frame(frame),
      m_frameSize(frame_n),
      m_msg(msg),
      m_msgSize(msg_n),
      m_datagrams(datagrams),
      m_time(0),
      m_active(Listening()),
      m_outer(nullptr) {
    // When listening, this stamps the time and makes this frame the thread's current one. m_outer
    // keeps the one it replaces, so received frames can nest.
    if (!m_active) return;
    m_time = NowUs();
    ThreadTrace& t = ThisThread();
    m_outer = t.received;
    t.received = this;
}

ReceivedFrame::~ReceivedFrame() {
    if (!m_active) return;
    // A verdict noted but not yet published, or none at all: a message too short to be one
    // (RecvMsg only logs it), or an engine that calls fewer hooks.
    if (m_matched) {
        m_tap.PublishMatched(this);
    } else if (m_msgSize < kHeadSize) {
        int32_t declared = 0;
        if (m_msgSize >= 4) std::memcpy(&declared, m_msg, 4);
        m_tap.PublishReceived(this, KVS_FRAME_MALFORMED, 0, {},
                              Format(TextId::kMalformedReply, m_msgSize > 6 ? m_msg[6] & 0x7F : -1,
                                     declared, static_cast<int>(m_msgSize)));
    } else {
        m_tap.PublishReceived(this, KVS_FRAME_OK, 0, {}, {});
    }
    // Restores the outer frame, undoing the push made by the constructor.
    ThisThread().received = m_outer;
}

}  // namespace kvs::capture
