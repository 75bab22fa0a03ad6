#include "connection_tap.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame.h"
#include "msg.h"
#include "texts.h"
#include "traffic_hub.h"

namespace kvs::capture {

namespace {

// The request this thread is sending, so that the transport's FrameSent can number its frame.
struct CurrentRequest {
    const CConnectionTap* tap = nullptr;
    uint32_t request = 0;
    bool wait = true;
};
thread_local CurrentRequest t_request;
// The received frame whose RecvMsg runs on this thread.
thread_local ReceivedFrame* t_received = nullptr;

bool Listening() { return CTrafficHub::Get().Active(); }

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
    std::vsnprintf(buf, sizeof buf, Text(id), args);
    va_end(args);
    return buf;
}

}  // namespace

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
}

bool CConnectionTap::StartCapture(const char* path) {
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
    RecordHead h = Head(Direction::kSent, KVS_FRAME_OK);
    const bool mine = t_request.tap == this;
    h.request = mine ? t_request.request : 0;
    h.flags = mine && !t_request.wait ? kFlagNoWait : 0;
    h.datagrams = datagrams;
    h.data_length = static_cast<uint32_t>(n);
    h.time_us = NowUs();
    CTrafficHub::Get().Publish(h, frame, CurrentOperation(), {});
}

void CConnectionTap::SendFailed() {
    if (!Listening()) return;
    RecordHead h = Head(Direction::kSent, KVS_FRAME_SEND_FAILED);
    h.request = t_request.tap == this ? t_request.request : 0;
    h.time_us = NowUs();
    CTrafficHub::Get().Publish(h, nullptr, CurrentOperation(), {});
}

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
    RecordHead h = Head(Direction::kReceived, state);
    h.data_length = static_cast<uint32_t>(n);
    h.time_us = NowUs();
    CTrafficHub::Get().Publish(h, bytes, {}, reason);
}

void CConnectionTap::PublishReceived(int state, uint32_t request, std::string_view operation,
                                     std::string_view reason) {
    ReceivedFrame* rf = t_received;
    if (!rf || &rf->m_tap != this || !rf->m_active || rf->m_published) return;
    rf->m_published = true;
    RecordHead h = Head(Direction::kReceived, state);
    h.request = request;
    h.datagrams = rf->m_datagrams;
    h.data_length = static_cast<uint32_t>(rf->m_frameSize);
    h.time_us = rf->m_time;
    CTrafficHub::Get().Publish(h, rf->m_frame, operation, reason);
}

void CConnectionTap::ReplyMatched(unsigned slot, bool malformed) {
    if (!t_received) return;
    const SlotTrace& s = m_slots[slot % CKVSH_BaseComm::kSlots];
    std::string reason;
    if (malformed) {
        const ReceivedFrame& rf = *t_received;
        int32_t declared = 0;
        if (rf.m_msgSize >= 4) std::memcpy(&declared, rf.m_msg, 4);
        reason = Format(TextId::kMalformedReply, rf.m_msgSize > 6 ? rf.m_msg[6] & 0x7F : -1,
                        declared, static_cast<int>(rf.m_msgSize));
    }
    PublishReceived(malformed ? KVS_FRAME_MALFORMED : KVS_FRAME_OK, s.request,
                    {s.operation, s.operation_length}, reason);
}

void CConnectionTap::Unsolicited() { PublishReceived(KVS_FRAME_OK, 0, {}, {}); }

void CConnectionTap::ReplyUnmatched() {
    const ReceivedFrame* rf = t_received;
    if (!rf || rf->m_msgSize <= 6) return;
    PublishReceived(KVS_FRAME_UNMATCHED, 0, {},
                    Format(TextId::kUnmatchedReply, rf->m_msg[6] & 0x7F));
}

void CConnectionTap::ReplyStray() {
    const ReceivedFrame* rf = t_received;
    if (!rf || rf->m_msgSize <= 6) return;
    PublishReceived(KVS_FRAME_STRAY, 0, {}, {});
}

TracedRequest::TracedRequest(CConnectionTap& tap, unsigned slot, const T_MSG_HEAD* msg, bool wait,
                             const CKVSH_BaseComm::Outcome* outcome)
    : m_tap(tap),
      m_outcome(outcome),
      m_request(tap.m_requests.fetch_add(1, std::memory_order_relaxed) + 1),
      m_cmd(msg->cmd & 0x7F),
      m_wait(wait),
      m_traced(Listening()) {
    t_request = {&tap, m_request, wait};
    CConnectionTap::SlotTrace& s = tap.m_slots[slot % CKVSH_BaseComm::kSlots];
    s.request = m_request;
    if (!m_traced) {
        s.operation_length = 0;
        return;
    }
    m_start = NowUs();
    const std::string_view op = CurrentOperation();
    std::memcpy(s.operation, op.data(), op.size());
    s.operation_length = static_cast<uint16_t>(op.size());
}

TracedRequest::~TracedRequest() {
    t_request = {};
    if (!m_traced || !Listening()) return;
    RecordHead h;
    h.kind = RecordKind::kEnd;
    h.way = m_tap.m_way;
    h.connection = m_tap.m_number;
    h.request = m_request;
    h.cmd = m_cmd;
    h.flags = m_wait ? 0 : kFlagNoWait;
    h.outcome = static_cast<uint8_t>(KvsResult(*m_outcome));
    h.time_us = NowUs();
    h.round_trip_us = h.time_us - m_start;
    CTrafficHub::Get().Publish(h, nullptr, CurrentOperation(), {});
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
      m_outer(t_received) {
    if (!m_active) return;
    m_time = NowUs();
    t_received = this;
}

ReceivedFrame::~ReceivedFrame() {
    if (!m_active) return;
    // Nothing in RecvMsg gave a verdict: a message from the device unasked, or one too short
    // to be a message at all.
    if (m_msgSize < kHeadSize) {
        int32_t declared = 0;
        if (m_msgSize >= 4) std::memcpy(&declared, m_msg, 4);
        m_tap.PublishReceived(KVS_FRAME_MALFORMED, 0, {},
                              Format(TextId::kMalformedReply, m_msgSize > 6 ? m_msg[6] & 0x7F : -1,
                                     declared, static_cast<int>(m_msgSize)));
    } else {
        m_tap.PublishReceived(KVS_FRAME_OK, 0, {}, {});
    }
    t_received = m_outer;
}

}  // namespace kvs::capture
