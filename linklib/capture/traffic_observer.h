// CTrafficObserver: the traffic sink behind KVS_RegistTrafficObserver. Its thread joins the
// records of one request (the frame sent, the reply frame matched to it, the end of the
// request) into one KVS_TRAFFIC_PAIR event and hands every event to the host's callback.
//
// The records of a request arrive in this order: the request frame (before the send), the
// reply frame (when the engine has matched it, before the waiting caller is woken), the end.
// A caller that wakes by itself at that moment (its wait ran out just then) may end before its
// reply is queued: an answered request without its reply waits for it up to kReplyGraceUs of
// record time. Records lost in the queue leave gaps: a pair is still reported with what
// arrived, and requests whose end was lost are given up once kMaxPending requests wait.
// Threading: as CTrafficSink; the callback runs on the sink's thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvsh_user.h"
#include "traffic_sink.h"

namespace kvs::capture {

class CTrafficObserver : public CTrafficSink {
  public:
    static constexpr size_t kQueueBytes = 4u << 20;
    static constexpr size_t kMaxPending = 1024;
    static constexpr int64_t kReplyGraceUs = 200000;

    CTrafficObserver(KVS_TRAFFIC_CALLBACK callback, void* user, size_t queue_bytes = kQueueBytes);
    ~CTrafficObserver() override;
    bool WantsEnds() const override { return true; }

  protected:
    void Finished() override;
    size_t EncodedSize(const TrafficEvent& event) const override;
    void Encode(const TrafficEvent& event, uint8_t* out) const override;
    void Consume(const uint8_t* body, size_t n) override;
    void Lost(uint32_t count) override;

  private:
    struct Pending {
        int way = 0;
        int64_t time_us = 0;
        std::string operation;
        std::vector<uint8_t> request_frame;
        size_t request_offset = 0;  // where the message starts in the frame
        std::vector<uint8_t> reply_frame;
        size_t reply_offset = 0;
    };
    // An ended request whose reply has not been read yet.
    struct Parked {
        Pending pending;
        RecordHead end;
        std::string operation;
    };
    void Emit(KVS_TRAFFIC_EVENT& event);
    void Sent(const RecordView& record);
    void Received(const RecordView& record);
    void Ended(const RecordView& record);
    void EmitPair(Pending& p, const RecordHead& end, const std::string& operation);
    // Reports parked requests that ended before now_us - kReplyGraceUs (all with INT64_MAX).
    void ReleaseParked(int64_t now_us);

    const KVS_TRAFFIC_CALLBACK m_callback;
    void* const m_user;
    std::map<uint64_t, Pending> m_pending;  // by connection << 32 | request
    std::map<uint64_t, Parked> m_parked;
};

// Where the message starts in a frame of the given way (after the frame head).
size_t MessageOffset(int way);

// True while the calling thread runs an observer's callback.
bool InObserverCallback();

}  // namespace kvs::capture
