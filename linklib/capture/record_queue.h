// A bounded queue of traffic records between the threads that make and receive requests
// (producers) and one consumer thread (a capture's writer, or the observer's dispatcher).
//
// Records are copied into one preallocated byte ring, so a push never allocates and never
// waits for the consumer: a record that does not fit is counted as lost, and the count rides
// on the next record that fits (RecordHead::lost_before), or is taken by TakeLost() at the end.
// The consumer reads records in place and frees them afterwards.
//
// Threading: Push from any thread; Peek/Release/TakeLost from the one consumer thread. One
// mutex guards the offsets; producers copy under it, the consumer reads without it (producers
// never write into space the consumer has not released).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace kvs::capture {

enum class RecordKind : uint8_t {
    kPad = 0,    // filler up to the end of the ring (queue-internal)
    kFrame = 1,  // a frame sent or received (or rejected bytes, or a failed send)
    kEnd = 2,    // a request ended (for observers)
};

// The fixed part of a record; frame bytes, the operation text and the reason text follow.
struct RecordHead {
    uint32_t size = 0;  // whole record, 8-byte aligned (set by the queue)
    RecordKind kind = RecordKind::kFrame;
    uint8_t way = 0;
    uint8_t direction = 0;  // Direction
    uint8_t state = 0;      // KVS_FRAME_STATE
    uint8_t flags = 0;      // kFlagNoWait
    uint8_t outcome = 0;    // kEnd: CKVSH_BaseComm::Outcome
    uint16_t connection = 0;
    uint16_t datagrams = 1;
    uint16_t operation_length = 0;
    uint16_t reason_length = 0;
    uint32_t request = 0;
    uint32_t data_length = 0;
    uint32_t lost_before = 0;  // records lost just before this one (set by the queue)
    int32_t cmd = -1;          // kEnd: the request's command
    int64_t time_us = 0;
    int64_t round_trip_us = 0;  // kEnd
};

// A record as the consumer sees it, pointing into the ring.
struct RecordView {
    RecordHead head;
    const uint8_t* data = nullptr;
    std::string_view operation;
    std::string_view reason;
};

enum class PushResult { kLost, kQueued, kQueuedOverHalf };

class CRecordQueue {
  public:
    // capacity: bytes of the ring (rounded up to a multiple of 8).
    explicit CRecordQueue(size_t capacity);
    CRecordQueue(const CRecordQueue&) = delete;
    CRecordQueue& operator=(const CRecordQueue&) = delete;

    // Copies one record in; kLost (and counted) when it does not fit. kQueuedOverHalf tells
    // the producer that the consumer should be woken.
    PushResult Push(const RecordHead& head, const uint8_t* data, std::string_view operation,
                    std::string_view reason);

    // The consumer's window: records between *begin and *end (offsets for Read/Release).
    void Peek(uint64_t* begin, uint64_t* end);
    // Reads what starts at offset (within the window) and returns the offset after it:
    // *is_record is false for filler, and *out is then left as it was.
    uint64_t Read(uint64_t offset, RecordView* out, bool* is_record) const;
    // Frees everything before offset.
    void Release(uint64_t offset);
    // Losses not yet carried by a record (clears them).
    uint32_t TakeLost();
    // Bytes in use.
    size_t Used();
    size_t Capacity() const { return m_capacity; }

  private:
    std::mutex m_mutex;
    std::unique_ptr<uint8_t[]> m_ring;
    const size_t m_capacity;
    uint64_t m_head = 0;  // producers write here (monotonic byte offset)
    uint64_t m_tail = 0;  // the consumer has released up to here
    uint32_t m_lost = 0;
};

}  // namespace kvs::capture
