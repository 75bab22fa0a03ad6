// CTrafficSink: a consumer of traffic records with a bounded queue and a thread of its own.
// Producers (the request engine and the transports, through the hub) only write records into
// the queue, in the form the sink chose (Encode); the sink's thread hands them to Consume() in
// order, wakes every few milliseconds or when the queue is half full, and reports losses
// through Lost() where they happened.
//
// Threading: Push from any thread (never waits); Consume/Lost/Drained run on the sink's
// thread; Start/Stop/Sync on the owner's thread; Encode/EncodedSize on the producers' threads
// (they must only read the sink's constant state). A derived class calls Stop() in its own
// destructor, so that its members outlive the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "record_queue.h"
#include "traffic_record.h"

namespace kvs::capture {

class CTrafficSink {
  public:
    static constexpr unsigned kWakeMs = 20;

    explicit CTrafficSink(size_t capacity);
    virtual ~CTrafficSink();
    CTrafficSink(const CTrafficSink&) = delete;
    CTrafficSink& operator=(const CTrafficSink&) = delete;

    // Queues a record unless the sink has failed; never waits for the sink's thread.
    void Push(const TrafficEvent& event);
    // Whether the sink wants the end-of-request records (observers do, files do not).
    virtual bool WantsEnds() const { return false; }
    bool Failed() const { return m_failed.load(std::memory_order_relaxed); }

    void Start();
    // Consumes everything queued, then ends the thread. Idempotent.
    void Stop();
    // Returns once every record pushed before the call has been consumed.
    void Sync();

  protected:
    // The bytes an event takes in the queue, and writing them there.
    virtual size_t EncodedSize(const TrafficEvent& event) const = 0;
    virtual void Encode(const TrafficEvent& event, uint8_t* out) const = 0;
    // One record as Encode wrote it.
    virtual void Consume(const uint8_t* body, size_t n) = 0;
    // count records were lost at this point of the stream.
    virtual void Lost(uint32_t count) = 0;
    // After each batch (a file writes here).
    virtual void Drained() {}
    // On the sink's thread after its last batch.
    virtual void Finished() {}
    // Stops queueing for good (a failed file); records already queued are dropped.
    void MarkFailed() { m_failed.store(true, std::memory_order_relaxed); }

  private:
    void Run();
    void Drain();
    void Kick();

    CRecordQueue m_queue;
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_synced;
    bool m_kick = false;
    bool m_stop = false;
    uint64_t m_consumed = 0;  // the queue offset consumed so far
};

}  // namespace kvs::capture
