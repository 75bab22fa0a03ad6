// CKVSH_BaseComm: the request engine at the base of every connection.
//
// A request takes the next of 32 slots (round robin, never searched), is sent by the
// transport's SendMsg, and its caller waits on that slot until the matching reply arrives or
// the request's wait has passed. Unsolicited messages go to the registered callback.
//
// Replies carry only their command code, so the engine keeps one request per code on the
// link at a time (a lane per code): a second request of the same code waits until the first
// is answered, and, when the first was sent more than once, until its late copies have come
// or a guard time after it has passed (its retransmission time, or as long as it took, if
// longer), or until a reply to a later request has come (replies come in the order of their
// requests, so copies would have come before it); late copies are dropped. When copies were
// still due as the guard passed, or the link has lately delivered a reply twice, a reply equal
// byte for byte to the previous reply of its code may be such a copy as long as no reply to a later
// request has come: it is kept aside and the first different reply is taken instead; when none has
// come within about a round trip, a request safe to repeat is sent again and takes the reply after,
// another takes the one kept aside.
//
// A request that is safe to repeat (repeat.h) is sent again when its reply is later than the
// retransmission time of the connection's round-trip estimate (rtt.h), at growing intervals,
// within its wait.
//
// A transport that can read its input on any thread (EnableCallerReceive, UDP) lets a caller
// that waits alone read it itself, so that it receives its own reply without a thread switch;
// with several waiting, the transport's receive thread reads for them. Other transports
// deliver every message from their receive thread.
//
// Threading: Request/RequestTimed/RequestHeld may be called from any number of threads at
// once (up to 16 in flight: a request waits while 16 slots are taken, or while its own slot is
// still held by an earlier one). Twice as many slots as requests in flight keep the rotation
// from coming back to a slot still waiting for its reply when replies come out of order, while
// a reply stays where it is for at least 16 further requests. RecvMsg runs on the thread that reads
// the transport: its receive thread, or a waiting caller (of this connection, or of another that
// shares the transport's input). One mutex guards the slots, the lanes, the estimate and the
// callback pair; reply bytes are copied under it; SendMsg, Pump and the callback are called without
// it, and a caller waiting for its reply sleeps without it (on its slot's WakeSignal). Transports
// must stop their receive thread in their own destructor, before this one runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kvsh_user.h"
#include "rtt.h"
#include "wake_signal.h"

namespace kvs::capture {
class CConnectionTap;
}

class CKVSH_BaseComm {
  public:
    static constexpr int kSlots = 32;
    static constexpr int kMaxInFlight = 16;
    static constexpr unsigned kDefaultWaitMs = 10000;

    CKVSH_BaseComm();
    virtual ~CKVSH_BaseComm();
    CKVSH_BaseComm(const CKVSH_BaseComm&) = delete;
    CKVSH_BaseComm& operator=(const CKVSH_BaseComm&) = delete;

    // Receive side: a whole message from the transport, or (msg null) a status notice in
    // length: 0 recovered, -1 recovering, -2 lost.
    virtual void RecvMsg(const uint8_t* msg, int length);
    // Sends one message as one frame; true when the transport handed it all to the link.
    virtual bool SendMsg(const uint8_t* msg, int length) = 0;

    // How the engine's part of a request ended.
    enum class Outcome : uint8_t { kAnswered, kNoAnswer, kMalformed, kNotSent };
    // Whether a late reply lets the engine send the request again: as the message's content
    // says (repeat.h), or never (a request whose effect the caller cannot judge).
    enum class Repeat : uint8_t { kByContent, kNever };

    // Sends msg and, with wait, waits up to the request wait (WaitMs()) for its reply. Returns
    // the reply (owned by the connection, valid for 16 further requests), the caller's own msg
    // when wait is false and the send succeeded, or nullptr (send failed, timeout, malformed
    // reply); *outcome (when given) tells which.
    const T_MSG_HEAD* Request(const T_MSG_HEAD* msg, bool wait, Outcome* outcome = nullptr,
                              Repeat repeat = Repeat::kByContent);
    // As Request with wait, waiting ms milliseconds.
    const T_MSG_HEAD* RequestTimed(const T_MSG_HEAD* msg, unsigned ms, Outcome* outcome = nullptr,
                                   Repeat repeat = Repeat::kByContent);

    // As Request (wait) or RequestTimed, but a reply's slot stays reserved until
    // ReleaseReply(reply), so that the caller can decode it before another thread's request
    // takes the slot over. Every non-null result must be released; releasing the caller's own
    // message (wait false) or nullptr does nothing.
    const T_MSG_HEAD* RequestHeld(const T_MSG_HEAD* msg, bool wait, unsigned ms,
                                  Outcome* outcome = nullptr, Repeat repeat = Repeat::kByContent);
    void ReleaseReply(const T_MSG_HEAD* reply);

    // The wait of an ordinary request (ms); below 1 restores the default. Any thread.
    void SetWaitMs(int ms) {
        wait_ms_.store(ms < 1 ? kDefaultWaitMs : static_cast<unsigned>(ms),
                       std::memory_order_relaxed);
    }
    unsigned WaitMs() const { return wait_ms_.load(std::memory_order_relaxed); }

    // The outcome (a KVS_RESULT) of the calling thread's last request on this connection and
    // its status byte; KVS_RESULT_NOT_SENT before its first. Kept per thread, without a lock.
    void SetLastResult(int result, int status);
    int LastResult(int* status) const;

    // A transport whose line is gone for good says so here; its SendMsg then refuses at once,
    // so that requests fail as not sent instead of waiting out their time.
    void MarkLinkLost() { lost_.store(true, std::memory_order_relaxed); }
    bool LinkLost() const { return lost_.load(std::memory_order_relaxed); }

    // Stores the callback for unsolicited messages and its user pointer (replacing both).
    void SetRecvCallback(KVS_RECV_CALLBACK callback, void* user);

    // The connection's numbers since it was made. Any thread.
    struct LinkStats {
        uint64_t requests = 0;         // requests sent (first sends)
        uint64_t retransmissions = 0;  // further sends of repeat-safe requests
        uint64_t noAnswer = 0;         // requests that ended without an answer
        uint64_t strays = 0;           // replies that no waiting request took
        uint32_t srttUs = 0;           // smoothed round trip (0 before the first measurement)
        uint32_t rttvarUs = 0;         // its mean variation
        uint32_t rtoUs = 0;            // the retransmission time a request starts with now
    };
    LinkStats Stats() const;

    // The least retransmission time and the line's time per byte of this way (us, ns); the
    // transport sets them when it opens, tests may lower the floor. Any thread.
    void SetLinkTiming(uint32_t floorUs, uint32_t byteNs);

    // The slot the next request will take (tests).
    int NextSlot() const { return static_cast<int>(next_.load() % kSlots); }

    // What this connection tells captures and traffic observers (capture/connection_tap.h).
    kvs::capture::CConnectionTap& Tap() { return *tap_; }

  protected:
    // --- for transports -------------------------------------------------------------------
    // Bytes of a frame arrived (stream transports): a retransmission due now waits a little,
    // since a reply is on its way.
    void NoteInputActivity();

    // Reading on the caller's thread. A transport whose input a waiting caller may read itself
    // implements Pump and calls EnableCallerReceive once open. A caller pumps only while it is
    // its connection's one waiting caller (CallersWaiting tells the transport how many wait).
    // A transport may answer kBusy (another thread reads the input and hands the reply on);
    // it calls NoteInputFree when a waiting caller could read again, and NoteInputEmpty when a
    // read found the input empty.
    enum class PumpResult : uint8_t { kRead, kTimeout, kWoken, kBusy };
    // Reads what has arrived (handing each whole message to RecvMsg) until the input is empty;
    // when nothing was there, first waits up to ms for input. kWoken: the transport is being
    // stopped.
    virtual PumpResult Pump(unsigned ms);
    // The number of this connection's callers now waiting for a reply (called with the
    // engine's lock held: must not call back into the engine).
    virtual void CallersWaiting(int count);
    void EnableCallerReceive();
    void NoteInputEmpty();
    void NoteInputFree();

  private:
    using Clock = std::chrono::steady_clock;
    enum class SlotState : uint8_t { kIdle, kQueued, kWaiting, kAnswered, kMalformed, kHeld };
    struct Slot {
        SlotState state = SlotState::kIdle;
        uint8_t expected = 0;
        int8_t nextInLane = -1;      // the lane's queue, through the slots
        bool waitsForInput = false;  // queued, waiting for the input to be read or a copy
        bool tentative = false;      // holds a reply that may be a copy of the one before
        Clock::time_point sentAt;    // (at the latest) when its request first went out
        uint64_t replyHash = 0;
        Clock::time_point answeredAt;  // when its reply was handed over
        uint32_t replyBytes = 0;
        std::condition_variable cv;    // the lane is free, or read the input yourself
        kvs::WakeSignal wake;          // the reply arrived, or read the input yourself
        std::condition_variable idle;  // the slot was released
        std::unique_ptr<uint8_t[]> reply;
    };
    // The requests of one command code.
    struct Lane {
        int8_t owner = -1;  // the slot whose request is on the link
        int8_t head = -1, tail = -1;
        uint16_t sends = 0;        // sends of the owner's request
        uint16_t replies = 0;      // replies that came for it
        uint16_t outstanding = 0;  // replies still possible after the last owner ended
        bool quiet = false;        // those are copies of an answered request (not reported)
        Clock::time_point holdUntil;
        uint64_t lastDispatch = 0;   // the number of the last reply of this code that came
        uint32_t replyBytes = 0;     // the size of its last reply (line time of the next)
        uint64_t replyHash = 0;      // and its bytes' hash, to know a copy of it
        bool suspicious = false;     // a reply equal to it may be a duplicate from the link
        uint16_t lateCopies = 0;     // copies still missing when the guard passed
        Clock::time_point lastSent;  // the last send of its last request
    };

    const T_MSG_HEAD* Transact(const T_MSG_HEAD* msg, bool wait, unsigned ms, bool hold,
                               Outcome* outcome, Repeat repeat);
    // With mu_ held.
    bool LaneReady(const Lane& lane, int index, Clock::time_point now) const;
    bool AcquireLane(std::unique_lock<std::mutex>& lock, uint8_t cmd, int index,
                     Clock::time_point deadline);
    void EndLane(uint8_t cmd, bool answered, Clock::duration guard, Clock::time_point now);
    void AwaitReply(std::unique_lock<std::mutex>& lock, int index, Clock::time_point until);
    // Reads the input on this thread until something came or until passed, if the transport
    // allows it and no other caller of this connection reads. False when it did not read.
    bool PumpFor(std::unique_lock<std::mutex>& lock, Clock::time_point until);
    void SetWaiting(int count);
    void WakeLoneWaiter();
    void WakeInputWaiters();
    uint32_t StartRto(uint8_t cmd, size_t requestBytes) const;
    std::chrono::microseconds ConfirmWait(uint32_t rtoUs) const;
    void Learn(const Slot& slot, Clock::time_point sentAt, size_t requestBytes);
    void Release(Slot& slot);

    mutable std::mutex mu_;
    Slot slots_[kSlots];
    int m_taken = 0;                  // slots not idle
    int m_takers = 0;                 // requests waiting for fewer slots to be taken
    std::condition_variable m_under;  // fewer than kMaxInFlight slots are taken
    Lane lanes_[128];
    std::atomic<unsigned> next_{0};
    KVS_RECV_CALLBACK callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<unsigned> wait_ms_{kDefaultWaitMs};
    std::atomic<bool> lost_{false};

    // Round trips and retransmission.
    kvs::RttEstimator m_rtt;
    uint32_t m_byteNs = 0;
    unsigned m_backoff = 0;  // doublings kept from the last repeated request (Karn)
    uint32_t m_largestReply = 0;
    Clock::time_point m_duplicateAt;  // when the link last delivered a reply twice
    // The latest first send of a request that has been answered: replies come in the order
    // of their requests, so copies of replies to anything sent before it have all come.
    Clock::time_point m_fence;
    std::atomic<int64_t> m_inputAt{0};  // steady ns of the last input activity
    LinkStats m_stats;

    // Reading on callers' threads.
    bool m_callerReceive = false;
    bool m_pumping = false;     // a caller of this connection reads the input now
    uint64_t m_inputFreed = 0;  // how often the transport said its input is free
    bool m_stopping = false;
    int m_waiting = 0;          // requests waiting for a reply
    uint64_t m_dispatched = 0;  // replies that came
    uint64_t m_emptyAfter = 0;  // m_dispatched when the input was last found empty
    int m_inputWaiters = 0;

    // Distinguishes this connection from an earlier one at the same address in the per-thread
    // outcome records.
    const uint64_t serial_;
    std::unique_ptr<kvs::capture::CConnectionTap> tap_;
};
