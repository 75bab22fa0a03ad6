// CConnectionTap: what one connection tells the traffic sinks. The request engine and the
// transports call its hooks at the points where frames and requests pass; each hook costs one
// relaxed load while no capture or observer listens, and otherwise copies a record into the
// sinks' queues (traffic_hub.h), never waiting for them.
//
// Hooks and their threads:
//   engine   TracedRequest (a scope in each request, opened under the engine's lock),
//            ReplyMatched (under the engine's lock, before the caller wakes), ReplyUnmatched,
//            ReplyStray, Unsolicited (before the receive callback) (the thread that reads:
//            the transport's receive thread, or a waiting caller that reads its own reply)
//   transport FrameSent / SendFailed (the requesting thread, around its send), ReceivedFrame
//            (a scope around RecvMsg on the reading thread), FrameRejected (reading thread)
// A request sent again carries its number on every send.
// A received frame is published once, with the verdict the engine gave it inside RecvMsg
// (matched to request n, unmatched, stray, malformed, unsolicited), or by itself when the
// engine gave none.
// StartCapture/StopCapture run on the owner's thread, not concurrently with each other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "basecomm.h"
#include "capture_file.h"
#include "capture_format.h"
#include "frame.h"
#include "kvsh_user.h"
#include "thread_trace.h"
#include "traffic_record.h"

namespace kvs::capture {

// A request as the engine holds it in a slot, with its operation, for its reply's record.
struct RequestTrace {
    uint32_t request = 0;
    uint8_t gbk_n = 0;
    uint8_t utf8_n = 0;
    char gbk[kOperationBytes + 1] = {};
    char utf8[kOperationUtf8Bytes + 1] = {};
    void CopyFrom(const RequestTrace& other);
};

class CConnectionTap {
  public:
    CConnectionTap();
    ~CConnectionTap();
    CConnectionTap(const CConnectionTap&) = delete;
    CConnectionTap& operator=(const CConnectionTap&) = delete;

    uint16_t Number() const { return m_number; }
    // The transport's way (KVS_WAY_*) and the name its frame reports print; set once, by the
    // transport's constructor.
    void SetWay(uint8_t way, const char* name);

    // This connection's own capture (mKVS_StartCapture): replaces a running one. False when
    // the file cannot be opened (logged).
    bool StartCapture(const char* path);
    void StopCapture();

    // --- transport hooks
    // A frame about to be sent (datagrams: the UDP pieces it leaves in).
    void FrameSent(const uint8_t* frame, size_t n, uint16_t datagrams = 1);
    // The frame of the last FrameSent on this thread could not be sent.
    void SendFailed();
    // Received bytes the transport rejected (state KVS_FRAME_*; a and b: the values its log
    // line prints).
    void FrameRejected(int state, const uint8_t* bytes, size_t n, unsigned a = 0, unsigned b = 0);

    // --- engine hooks (RecvMsg)
    void Unsolicited();
    // Notes which request a reply answers (engine lock held); ReplyDelivered, once the lock is
    // released and before the waiting caller is woken, publishes it.
    void ReplyMatched(unsigned slot, bool malformed);
    void ReplyDelivered();
    void ReplyUnmatched();
    // A reply the engine dropped without a report, as a copy of request (0: of one that has
    // ended). Called once the engine's lock is released.
    void ReplyStray(uint32_t request);
    // The number of the request that holds an engine slot (engine lock held).
    uint32_t RequestIn(unsigned slot) const;

  private:
    friend class TracedRequest;
    friend class ReceivedFrame;

    RecordHead Head(Direction direction, int state) const;
    void PublishMatched(ReceivedFrame* frame);
    void PublishReceived(ReceivedFrame* frame, int state, uint32_t request, Operation operation,
                         const std::string& reason);

    const uint16_t m_number;
    uint8_t m_way = 0;
    char m_name[64] = "";
    std::atomic<uint32_t> m_requests{0};
    RequestTrace m_slots[CKVSH_BaseComm::kSlots];  // guarded by the engine's lock
    std::unique_ptr<CCaptureFile> m_capture;
};

// The scope of one request in the engine: opened when its slot has been taken (engine lock
// held), closed when the request returns. It numbers the request, lets the transport's
// FrameSent on this thread know which request it sends, and publishes how the request ended
// (read from *outcome when the scope closes).
class TracedRequest {
  public:
    TracedRequest(CConnectionTap& tap, unsigned slot, const T_MSG_HEAD* msg, bool wait,
                  const CKVSH_BaseComm::Outcome* outcome);
    ~TracedRequest();
    TracedRequest(const TracedRequest&) = delete;
    TracedRequest& operator=(const TracedRequest&) = delete;

  private:
    CConnectionTap& m_tap;
    const CKVSH_BaseComm::Outcome* m_outcome;
    uint32_t m_request;
    int64_t m_start = 0;
    uint8_t m_cmd;
    bool m_wait;
    bool m_traced;  // a sink listened when the request began
};

// The scope of one received frame around RecvMsg (transport). frame/frame_n: the frame as
// received; msg/msg_n: the message inside it.
class ReceivedFrame {
  public:
    ReceivedFrame(CConnectionTap& tap, const uint8_t* frame, size_t frame_n, const uint8_t* msg,
                  size_t msg_n, uint16_t datagrams = 1);
    ~ReceivedFrame();
    ReceivedFrame(const ReceivedFrame&) = delete;
    ReceivedFrame& operator=(const ReceivedFrame&) = delete;

  private:
    friend class CConnectionTap;
    CConnectionTap& m_tap;
    const uint8_t* m_frame;
    size_t m_frameSize;
    const uint8_t* m_msg;
    size_t m_msgSize;
    uint16_t m_datagrams;
    int64_t m_time;
    bool m_active;
    bool m_published = false;
    bool m_matched = false;  // the engine matched it to m_match
    bool m_malformed = false;
    RequestTrace m_match;
    ReceivedFrame* m_outer;
};

// Microseconds since 1970 UTC.
int64_t NowUs();
// The capture state of a frame the reassembly rejected.
int RejectedState(FrameError error);

}  // namespace kvs::capture
