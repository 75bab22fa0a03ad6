#include "basecomm.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "connection_tap.h"
#include "log.h"
#include "msg.h"
#include "repeat.h"

namespace {

std::atomic<uint64_t> g_serials{0};

// The last outcomes of this thread, one per connection it used lately. A thread rarely talks
// to more than a few connections; the oldest record gives way to a new connection.
struct LastResultRecord {
    uint64_t serial = 0;  // 0: unused
    int result = KVS_RESULT_NOT_SENT;
    int status = 0;
};
constexpr int kLastResultRecords = 8;
thread_local LastResultRecord t_last[kLastResultRecords];
thread_local unsigned t_last_next = 0;

// The floor of a way that has not set its own.
constexpr uint32_t kDefaultFloorUs = 20000;
// Doublings of the retransmission time kept for the next request after a repeated one.
constexpr unsigned kMaxBackoff = 4;
// Before a reply of a code has been seen, a stream transport expects at least this many bytes.
constexpr uint32_t kExpectedReplyBytes = 256;
// Frame head and checksum bytes around every message on a serial line.
constexpr size_t kFrameBytes = 6;
// How long a reply delivered twice keeps the link suspect of duplicating.
constexpr auto kDuplicateMemory = std::chrono::seconds(10);

uint32_t ToUs(std::chrono::steady_clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us <= 0 ? 0 : us >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

// Tells a reply from a copy of the one before without keeping its bytes.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

unsigned CeilMs(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms <= 0 ? 0 : static_cast<unsigned>(std::min<int64_t>(ms, 1 << 30));
}

}  // namespace

CKVSH_BaseComm::CKVSH_BaseComm()
    : m_rtt(kDefaultFloorUs),
      serial_(g_serials.fetch_add(1) + 1),
      tap_(new kvs::capture::CConnectionTap) {
    for (Slot& s : slots_) s.reply.reset(new uint8_t[kvs::kBufferSize]);
    kvs::PrepareRepeatTable();
}

CKVSH_BaseComm::~CKVSH_BaseComm() = default;

void CKVSH_BaseComm::SetRecvCallback(KVS_RECV_CALLBACK callback, void* user) {
    std::lock_guard<std::mutex> lock(mu_);
    callback_ = callback;
    user_ = user;
}

void CKVSH_BaseComm::SetLastResult(int result, int status) {
    for (LastResultRecord& r : t_last) {
        if (r.serial != serial_) continue;
        r.result = result;
        r.status = status;
        return;
    }
    t_last[t_last_next++ % kLastResultRecords] = {serial_, result, status};
}

int CKVSH_BaseComm::LastResult(int* status) const {
    for (const LastResultRecord& r : t_last) {
        if (r.serial != serial_) continue;
        if (status) *status = r.status;
        return r.result;
    }
    if (status) *status = 0;
    return KVS_RESULT_NOT_SENT;
}

void CKVSH_BaseComm::SetLinkTiming(uint32_t floorUs, uint32_t byteNs) {
    std::lock_guard<std::mutex> lock(mu_);
    m_rtt.SetFloorUs(floorUs);
    m_byteNs = byteNs;
}

CKVSH_BaseComm::LinkStats CKVSH_BaseComm::Stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    LinkStats s = m_stats;
    s.srttUs = m_rtt.SrttUs();
    s.rttvarUs = m_rtt.RttvarUs();
    s.rtoUs = static_cast<uint32_t>(std::min<uint64_t>(
        static_cast<uint64_t>(m_rtt.RtoUs()) << std::min(m_backoff, kMaxBackoff), UINT32_MAX));
    return s;
}

const T_MSG_HEAD* CKVSH_BaseComm::Request(const T_MSG_HEAD* msg, bool wait, Outcome* outcome,
                                          Repeat repeat) {
    return Transact(msg, wait, WaitMs(), false, outcome, repeat);
}

const T_MSG_HEAD* CKVSH_BaseComm::RequestTimed(const T_MSG_HEAD* msg, unsigned ms, Outcome* outcome,
                                               Repeat repeat) {
    return Transact(msg, true, ms, false, outcome, repeat);
}

const T_MSG_HEAD* CKVSH_BaseComm::RequestHeld(const T_MSG_HEAD* msg, bool wait, unsigned ms,
                                              Outcome* outcome, Repeat repeat) {
    return Transact(msg, wait, ms, true, outcome, repeat);
}

void CKVSH_BaseComm::ReleaseReply(const T_MSG_HEAD* reply) {
    if (!reply) return;
    for (Slot& s : slots_) {
        if (reinterpret_cast<const T_MSG_HEAD*>(s.reply.get()) != reply) continue;
        std::lock_guard<std::mutex> lock(mu_);
        if (s.state == SlotState::kHeld) Release(s);
        return;
    }
}

std::chrono::microseconds CKVSH_BaseComm::ConfirmWait(uint32_t rtoUs) const {
    // About a round trip: a reply of its own would have come by then.
    const uint64_t us = static_cast<uint64_t>(m_rtt.SrttUs()) * 2 + 4ull * m_rtt.RttvarUs();
    return std::chrono::microseconds(std::clamp<uint64_t>(us, kvs::kMinRtoUs, rtoUs));
}

uint32_t CKVSH_BaseComm::StartRto(uint8_t cmd, size_t requestBytes) const {
    uint64_t rto = static_cast<uint64_t>(m_rtt.RtoUs()) << std::min(m_backoff, kMaxBackoff);
    if (m_byteNs) {
        // On a serial line the request and its reply take their bytes' time on top.
        uint32_t expected = lanes_[cmd].replyBytes;
        if (!expected) expected = std::max(m_largestReply, kExpectedReplyBytes);
        rto += kvs::LineTimeUs(requestBytes + expected + 2 * kFrameBytes, m_byteNs);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(rto, UINT32_MAX));
}

const T_MSG_HEAD* CKVSH_BaseComm::Transact(const T_MSG_HEAD* msg, bool wait, unsigned ms, bool hold,
                                           Outcome* outcome, Repeat repeat) {
    Outcome ignored;
    if (!outcome) outcome = &ignored;
    *outcome = Outcome::kNotSent;
    const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
    const size_t length = msg->length > 0 ? static_cast<size_t>(msg->length) : 0;
    const uint8_t cmd = msg->cmd & 0x7F;
    const bool repeatable =
        wait && repeat == Repeat::kByContent && kvs::IsRepeatSafe(bytes, length);
    // Concurrent callers each take their own index; a slot is never searched.
    const int index = static_cast<int>(next_.fetch_add(1, std::memory_order_relaxed) % kSlots);
    Slot& slot = slots_[index];
    Lane& lane = lanes_[cmd];

    // Numbers the request for captures and traffic observers, and reports how it ended; opened
    // under the lock once the slot is taken, closed after the lock is released.
    std::optional<kvs::capture::TracedRequest> traced;
    std::unique_lock<std::mutex> lock(mu_);
    // With many threads the rotation can come back to a slot whose request is still waiting.
    // Sharing it would hand one caller the other's reply and lose the other's, so the later
    // request waits for the slot (at most the earlier request's own time-out).
    while (slot.state != SlotState::kIdle || m_taken >= kMaxInFlight) {
        if (slot.state != SlotState::kIdle) {
            slot.idle.wait(lock);
        } else {
            ++m_takers;
            m_under.wait(lock);
            --m_takers;
        }
    }
    ++m_taken;
    slot.state = SlotState::kQueued;
    slot.expected = cmd;
    slot.wake.Clear();  // a post meant for the slot's previous request
    traced.emplace(*tap_, static_cast<unsigned>(index), msg, wait, outcome);
    // The wait runs from here: the time spent behind an earlier request of the same code is
    // part of it, so that a silent controller costs every waiting caller one wait at most.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    if (!AcquireLane(lock, cmd, index, deadline)) {
        // The request before it of the same code held the link for this request's whole wait.
        Release(slot);
        ++m_stats.noAnswer;
        lock.unlock();
        *outcome = Outcome::kNoAnswer;
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kReplyTimeout, static_cast<int>(cmd));
        return nullptr;
    }
    slot.state = SlotState::kWaiting;
    ++m_stats.requests;
    if (wait) SetWaiting(m_waiting + 1);
    const uint32_t rto = StartRto(cmd, length);
    const uint64_t waitUs = static_cast<uint64_t>(ms) * 1000;
    const uint32_t maxInterval = kvs::MaxResendIntervalUs(
        rto, static_cast<uint32_t>(std::min<uint64_t>(waitUs, UINT32_MAX)));
    Clock::time_point firstSent, lastSent;
    unsigned resends = 0;
    bool confirmed = false;  // sent again to confirm a reply kept aside
    // When the next send is due, or the deadline when none fits. A reply arriving on a serial
    // line moves the next send on: the link is busy, not lost.
    auto nextSend = [&]() -> Clock::time_point {
        if (!repeatable) return deadline;
        Clock::time_point base = lastSent;
        if (m_byteNs)
            base = std::max(base, Clock::time_point(std::chrono::nanoseconds(
                                      m_inputAt.load(std::memory_order_relaxed))));
        const Clock::time_point due =
            base + std::chrono::microseconds(kvs::ResendIntervalUs(rto, resends, maxInterval));
        return due + std::chrono::microseconds(rto) <= deadline ? due : deadline;
    };
    bool send = true;
    for (;;) {
        if (send) {
            send = false;
            if (lane.sends == 0) slot.sentAt = Clock::now();
            lock.unlock();
            const bool sent = SendMsg(bytes, msg->length);
            const Clock::time_point now = Clock::now();
            lock.lock();
            if (sent) {
                if (lane.sends++ == 0)
                    firstSent = now;
                else
                    ++m_stats.retransmissions;
                lastSent = now;
            } else if (lane.sends == 0) {
                if (wait) SetWaiting(m_waiting - 1);
                --m_stats.requests;
                EndLane(cmd, false, Clock::duration::zero(), now);
                Release(slot);
                return nullptr;
            }
            if (!wait) {
                // The controller still answers; its reply is dropped as expected.
                lane.lastSent = lastSent;
                EndLane(cmd, true, std::chrono::microseconds(rto), now);
                Release(slot);
                *outcome = Outcome::kAnswered;
                return msg;
            }
        }
        // A reply kept aside as a possible copy gives way to the first different reply. When
        // none has come within a round trip, a request safe to repeat asks again (its own reply
        // may have been lost) and takes the next reply; another takes the one kept aside.
        Clock::time_point until = nextSend();
        const bool confirm = slot.tentative && !confirmed;
        if (confirm) until = std::min(until, slot.answeredAt + ConfirmWait(rto));
        AwaitReply(lock, index, until);
        if (slot.state != SlotState::kWaiting) break;
        const Clock::time_point now = Clock::now();
        if (slot.tentative && (now >= deadline || (!repeatable && confirm && now >= until))) {
            slot.state = SlotState::kAnswered;  // nothing else came: it was its own
            ++lane.replies;
            break;
        }
        if (confirm && repeatable && now >= until) {
            confirmed = true;
            send = true;
            continue;
        }
        if (now >= deadline) break;
        const Clock::time_point due = nextSend();
        if (due != deadline && now >= due) {
            ++resends;
            send = true;
        }
    }
    SetWaiting(m_waiting - 1);
    const Clock::time_point now = Clock::now();
    const SlotState state = slot.state;
    const bool answered = state != SlotState::kWaiting;
    if (state == SlotState::kAnswered) {
        if (lane.sends == 1 && repeatable && !slot.tentative) Learn(slot, firstSent, length);
        lane.replyBytes = slot.replyBytes;
        lane.replyHash = slot.replyHash;
        m_largestReply = std::max(m_largestReply, slot.replyBytes);
    }
    if (resends > 0) m_backoff = std::min(m_backoff + 1, kMaxBackoff);
    if (!answered) ++m_stats.noAnswer;
    // Copies of a request sent again may come as late as it took itself.
    const Clock::duration took = resends > 0 ? now - firstSent : Clock::duration::zero();
    lane.lastSent = lastSent;
    EndLane(cmd, answered, std::max<Clock::duration>(std::chrono::microseconds(rto), took), now);
    slot.tentative = false;
    if (hold && state == SlotState::kAnswered)
        slot.state = SlotState::kHeld;  // released by ReleaseReply once decoded
    else
        Release(slot);
    lock.unlock();
    if (!answered) {
        *outcome = Outcome::kNoAnswer;
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kReplyTimeout, static_cast<int>(cmd));
        return nullptr;
    }
    if (state != SlotState::kAnswered) {  // reported by RecvMsg
        *outcome = Outcome::kMalformed;
        return nullptr;
    }
    *outcome = Outcome::kAnswered;
    return reinterpret_cast<const T_MSG_HEAD*>(slot.reply.get());
}

void CKVSH_BaseComm::Learn(const Slot& slot, Clock::time_point sentAt, size_t requestBytes) {
    uint32_t rtt = ToUs(slot.answeredAt - sentAt);
    if (m_byteNs) {
        // The estimate is of the controller and the link's delay; the bytes' own time is added
        // per request.
        const uint32_t line =
            kvs::LineTimeUs(requestBytes + slot.replyBytes + 2 * kFrameBytes, m_byteNs);
        rtt = rtt > line ? rtt - line : 0;
    }
    m_rtt.Sample(rtt);
    m_backoff = 0;
}

bool CKVSH_BaseComm::LaneReady(const Lane& lane, int index, Clock::time_point now) const {
    // Copies still due are waited for until they come, the guard passes, or a reply to a later
    // request shows that they would have come before it.
    return lane.owner < 0 && lane.head == index &&
           (lane.outstanding == 0 || now >= lane.holdUntil || m_fence > lane.lastSent);
}

bool CKVSH_BaseComm::AcquireLane(std::unique_lock<std::mutex>& lock, uint8_t cmd, int index,
                                 Clock::time_point deadline) {
    Lane& lane = lanes_[cmd];
    Slot& slot = slots_[index];
    slot.nextInLane = -1;
    if (lane.tail >= 0)
        slots_[lane.tail].nextInLane = static_cast<int8_t>(index);
    else
        lane.head = static_cast<int8_t>(index);
    lane.tail = static_cast<int8_t>(index);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (LaneReady(lane, index, now)) break;
        if (now >= deadline) {
            // Leave the queue; the one behind may be first now.
            int8_t* link = &lane.head;
            int8_t prev = -1;
            while (*link != index) {
                prev = *link;
                link = &slots_[*link].nextInLane;
            }
            *link = slot.nextInLane;
            if (lane.tail == index) lane.tail = prev;
            slot.nextInLane = -1;
            if (lane.head >= 0) slots_[lane.head].cv.notify_one();
            return false;
        }
        Clock::time_point until = deadline;
        // Held for copies: a reply to a later request, which comes with input, may end it.
        const bool input = lane.owner < 0 && lane.head == index && lane.outstanding > 0;
        if (input) until = std::min(until, lane.holdUntil);
        if (input) {
            slot.waitsForInput = true;
            ++m_inputWaiters;
        }
        // The copies may wait in the input with nobody reading it (the transport's receive
        // thread leaves it to callers for a while): with no caller of this connection waiting
        // for a reply, this one reads; while another thread reads, that one hands them on.
        if (!input || m_waiting != 0 || !PumpFor(lock, until)) slot.cv.wait_until(lock, until);
        if (input) {
            slot.waitsForInput = false;
            --m_inputWaiters;
        }
    }
    lane.head = slot.nextInLane;
    if (lane.head < 0) lane.tail = -1;
    slot.nextInLane = -1;
    lane.owner = static_cast<int8_t>(index);
    lane.sends = lane.replies = 0;
    // A reply equal to the last one of this code may be a copy of it when copies were still due
    // as the guard passed, when the input has not been read to its end since the last reply
    // of this code came (a copy right behind it may wait there), or when the link has lately
    // delivered a reply twice.
    const Clock::time_point now = Clock::now();
    const bool copiesDue = lane.outstanding > 0 && m_fence <= lane.lastSent;
    lane.suspicious =
        copiesDue || (m_callerReceive && lane.lastDispatch > m_emptyAfter) ||
        (m_duplicateAt != Clock::time_point() && now - m_duplicateAt < kDuplicateMemory);
    // Copies that come after all are late, not duplicates of the link.
    if (copiesDue)
        lane.lateCopies = static_cast<uint16_t>(std::min(lane.lateCopies + lane.outstanding, 64));
    lane.outstanding = 0;
    slot.tentative = false;
    return true;
}

void CKVSH_BaseComm::EndLane(uint8_t cmd, bool answered, Clock::duration guard,
                             Clock::time_point now) {
    Lane& lane = lanes_[cmd];
    lane.owner = -1;
    lane.outstanding =
        lane.sends > lane.replies ? static_cast<uint16_t>(lane.sends - lane.replies) : uint16_t{0};
    // Copies of an answered request are expected and dropped quietly; replies that come after
    // a request gave up are reported, as ever.
    lane.quiet = answered;
    lane.holdUntil = now + guard;
    lane.sends = lane.replies = 0;
    if (lane.head >= 0) slots_[lane.head].cv.notify_one();
}

void CKVSH_BaseComm::AwaitReply(std::unique_lock<std::mutex>& lock, int index,
                                Clock::time_point until) {
    Slot& slot = slots_[index];
    // Also back to the caller when a reply was kept aside, which changes what it waits for.
    const bool tentative = slot.tentative;
    while (slot.state == SlotState::kWaiting && slot.tentative == tentative) {
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        if (m_waiting == 1 && PumpFor(lock, until)) continue;
        // Asleep without the lock: the reader posts the signal once the reply is in the slot.
        lock.unlock();
        slot.wake.Wait(until);
        lock.lock();
    }
}

bool CKVSH_BaseComm::PumpFor(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    if (!m_callerReceive || m_stopping || m_pumping) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    const uint64_t freed = m_inputFreed;
    m_pumping = true;
    lock.unlock();
    const PumpResult r = Pump(CeilMs(until - now));
    lock.lock();
    m_pumping = false;
    if (r == PumpResult::kWoken) m_stopping = true;
    // Busy: another thread reads the input and hands on what comes, or says when the input
    // is free again (perhaps just now).
    return r != PumpResult::kBusy || m_inputFreed != freed;
}

void CKVSH_BaseComm::SetWaiting(int count) {
    m_waiting = count;
    if (!m_callerReceive) return;
    CallersWaiting(count);
    // One left waiting among several: now it may read for itself.
    if (count == 1) WakeLoneWaiter();
}

void CKVSH_BaseComm::WakeLoneWaiter() {
    if (m_pumping || m_stopping) return;
    for (Slot& s : slots_)
        if (s.state == SlotState::kWaiting) s.wake.Post();
}

void CKVSH_BaseComm::WakeInputWaiters() {
    if (m_inputWaiters)
        for (Slot& s : slots_)
            if (s.waitsForInput) s.cv.notify_one();
}

void CKVSH_BaseComm::Release(Slot& slot) {
    slot.state = SlotState::kIdle;
    slot.idle.notify_one();
    // Those waiting for the count wait for their own slots too; each looks again.
    if (m_taken-- == kMaxInFlight && m_takers) m_under.notify_all();
}

void CKVSH_BaseComm::NoteInputActivity() {
    m_inputAt.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count(),
        std::memory_order_relaxed);
}

CKVSH_BaseComm::PumpResult CKVSH_BaseComm::Pump(unsigned) { return PumpResult::kWoken; }

void CKVSH_BaseComm::CallersWaiting(int) {}

void CKVSH_BaseComm::EnableCallerReceive() {
    std::lock_guard<std::mutex> lock(mu_);
    m_callerReceive = true;
    m_stopping = false;
}

void CKVSH_BaseComm::NoteInputEmpty() {
    std::lock_guard<std::mutex> lock(mu_);
    m_emptyAfter = m_dispatched;
}

void CKVSH_BaseComm::NoteInputFree() {
    std::lock_guard<std::mutex> lock(mu_);
    ++m_inputFreed;
    if (m_waiting == 1) WakeLoneWaiter();
}

void CKVSH_BaseComm::RecvMsg(const uint8_t* msg, int length) {
    if (!msg) {
        switch (length) {
            case 0:
                kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kRecovered);
                break;
            case -1:
                kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kRecovering);
                break;
            case -2:
                kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kUnrecoverable);
                break;
            default:
                break;
        }
        return;
    }
    if (length < static_cast<int>(kvs::kHeadSize)) {
        int cmd = length > 6 ? msg[6] & 0x7F : -1;
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kMalformedReply, cmd, length, length);
        return;
    }
    const uint8_t cmd = msg[6];
    if (!(cmd & kvs::kReplyBit)) {
        tap_->Unsolicited();  // captured before the callback acts on it
        KVS_RECV_CALLBACK cb;
        void* user;
        {
            std::lock_guard<std::mutex> lock(mu_);
            cb = callback_;
            user = user_;
        }
        if (cb) cb(msg, length, user);
        return;
    }
    int32_t declared;
    std::memcpy(&declared, msg, 4);
    const bool malformed = declared < static_cast<int32_t>(kvs::kHeadSize) || declared > length;
    const uint64_t hash = malformed ? 0 : Fnv1a(msg, static_cast<size_t>(declared));
    Slot* matched = nullptr;
    bool report = false;
    // A reply dropped without a report is a copy of a request sent more than once; a capture
    // marks it with the request it repeats while that request still holds the code.
    uint32_t strayOf = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        Lane& lane = lanes_[cmd & 0x7F];
        Slot* owner = lane.owner >= 0 ? &slots_[lane.owner] : nullptr;
        const Clock::time_point now = Clock::now();
        if (owner && owner->state == SlotState::kWaiting) {
            Slot& s = *owner;
            // On a link that has duplicated replies, a reply equal to the previous one of this
            // code may be its copy, as long as no reply to a later request has come: it is
            // kept aside while a different reply may still come.
            const bool suspect =
                !malformed && !s.tentative && lane.suspicious && m_fence <= lane.lastSent &&
                static_cast<uint32_t>(declared) == lane.replyBytes && hash == lane.replyHash;
            if (malformed) {
                s.state = SlotState::kMalformed;
            } else {
                // Only the reply's own length is copied, never the whole slot.
                std::memcpy(s.reply.get(), msg, static_cast<size_t>(declared));
                s.state = suspect ? SlotState::kWaiting : SlotState::kAnswered;
                s.replyBytes = static_cast<uint32_t>(declared);
                s.replyHash = hash;
            }
            if (s.tentative) ++m_stats.strays;  // the one kept aside gives way
            s.answeredAt = now;
            s.tentative = suspect;
            if (!suspect) {
                ++lane.replies;
                if (!malformed && s.sentAt > m_fence) {
                    m_fence = s.sentAt;
                    WakeInputWaiters();
                }
            }
            tap_->ReplyMatched(static_cast<unsigned>(&s - slots_), malformed);
            matched = &s;
        } else if (owner && lane.replies < lane.sends) {
            // Another copy while the answered request is still ending: expected, it was sent
            // more than once.
            ++lane.replies;
            ++m_stats.strays;
            strayOf = tap_->RequestIn(static_cast<unsigned>(lane.owner));
        } else if (!owner && lane.outstanding > 0) {
            --lane.outstanding;
            ++m_stats.strays;
            report = !lane.quiet;
            if (lane.outstanding == 0 && lane.head >= 0) slots_[lane.head].cv.notify_one();
        } else if (lane.lateCopies > 0) {
            --lane.lateCopies;  // a copy later than the guard: reported, but no duplicate
            ++m_stats.strays;
            report = true;
        } else {
            // More replies than were asked for: the link delivers replies twice.
            ++m_stats.strays;
            report = true;
            m_duplicateAt = now;
        }
        // A copy of any reply of this code that arrived right behind it is read before the
        // next request of the code goes out.
        lane.lastDispatch = ++m_dispatched;
    }
    // Woken after the lock is released, so that the caller does not wake only to block on it.
    // The slot outlives the call, and a caller that timed out meanwhile ignores the wake.
    if (matched) {
        tap_->ReplyDelivered();  // before the caller wakes: a capture shows the reply first
        matched->wake.Post();
    }
    if (report) {
        tap_->ReplyUnmatched();
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kUnmatchedReply, cmd & 0x7F);
    } else if (!matched) {
        tap_->ReplyStray(strayOf);
    } else if (malformed)
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kMalformedReply, cmd & 0x7F, declared, length);
}
