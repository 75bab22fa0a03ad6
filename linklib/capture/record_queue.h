// A bounded queue of records between the threads that make and receive requests (producers)
// and one consumer thread (a capture's writer, or the observer's dispatcher).
//
// Records are written into one preallocated byte ring, so a push never allocates, never takes
// a lock and never waits for the consumer: a record that does not fit is counted as lost, and
// the count rides on the next record that fits (Entry::lost_before), or is taken by TakeLost()
// at the end. The consumer reads records in place and frees them afterwards. What a record's
// body holds is the producer's and consumer's business.
//
// Threading: Reserve/Commit from any thread; Read/Release/TakeLost from the one consumer
// thread. Producers reserve space by moving the head with a compare-and-swap, write the body,
// and commit it by storing the record's size last (release); the consumer reads a record once
// its size is there (acquire) and zeroes what it consumed before handing the space back, so
// that a record not yet committed always reads as size 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvs::capture {

class CRecordQueue {
  public:
    // capacity: bytes of the ring (rounded up to a multiple of 8).
    explicit CRecordQueue(size_t capacity);
    CRecordQueue(const CRecordQueue&) = delete;
    CRecordQueue& operator=(const CRecordQueue&) = delete;

    struct Reservation {
        uint64_t at = 0;
        uint32_t size = 0;
        uint8_t* body = nullptr;  // body_n bytes to fill, 8-byte aligned
        bool over_half = false;   // the consumer should be woken
    };
    // Reserves room for a body of n bytes; false (counted as lost) when there is none.
    bool Reserve(size_t n, Reservation* r);
    // Makes the filled body visible to the consumer.
    void Commit(const Reservation& r);

    struct Entry {
        const uint8_t* body = nullptr;
        uint32_t body_n = 0;
        uint32_t lost_before = 0;  // records lost just before this one
    };
    // Where the consumer stands, and the offset producers have reserved up to.
    uint64_t Begin() const { return m_tail.load(std::memory_order_relaxed); }
    uint64_t Reserved() const { return m_head.load(std::memory_order_acquire); }
    // Reads what starts at offset (below Reserved()): false while it is not yet committed.
    // Otherwise sets *next past it and *is_record (false for filler; *out is then untouched).
    bool Read(uint64_t offset, uint64_t* next, Entry* out, bool* is_record) const;
    // Frees everything before offset (from Begin()).
    void Release(uint64_t offset);
    // Losses not yet carried by a record (clears them).
    uint32_t TakeLost() { return m_lost.exchange(0, std::memory_order_relaxed); }
    size_t Capacity() const { return m_capacity; }

  private:
    // Every record starts with this: u32 size (0 until committed), u8 kind, 3 bytes, u32
    // records lost before it, u32 body length; the body follows.
    static constexpr size_t kHead = 16;
    std::atomic_ref<uint32_t> SizeAt(uint64_t offset) const;

    std::unique_ptr<uint8_t[]> m_ring;
    const size_t m_capacity;
    std::atomic<uint64_t> m_head{0};  // producers have reserved up to here (monotonic)
    std::atomic<uint64_t> m_tail{0};  // the consumer has released up to here
    std::atomic<uint32_t> m_lost{0};
};

}  // namespace kvs::capture
