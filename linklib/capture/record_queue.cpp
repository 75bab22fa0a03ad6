#include "record_queue.h"

#include <algorithm>
#include <cstring>

namespace kvs::capture {

namespace {
constexpr size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }
enum Kind : uint8_t { kFiller = 0, kRecord = 1 };

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

CRecordQueue::CRecordQueue(size_t capacity)
    : m_ring(new uint8_t[Align8(capacity)]()), m_capacity(Align8(capacity)) {}

std::atomic_ref<uint32_t> CRecordQueue::SizeAt(uint64_t offset) const {
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t*>(m_ring.get() + static_cast<size_t>(offset % m_capacity)));
}

bool CRecordQueue::Reserve(size_t n, Reservation* r) {
    const size_t need = kHead + Align8(n);
    uint64_t at = m_head.load(std::memory_order_relaxed);
    size_t filler;
    uint64_t used;
    for (;;) {
        // A record never wraps; the stretch before the ring's end then holds a filler (every
        // free stretch is a multiple of 8 bytes, enough for its size and kind).
        const size_t contiguous = m_capacity - static_cast<size_t>(at % m_capacity);
        filler = contiguous < need ? contiguous : 0;
        used = at + filler + need - m_tail.load(std::memory_order_acquire);
        if (used > m_capacity) {
            m_lost.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (m_head.compare_exchange_weak(at, at + filler + need, std::memory_order_acq_rel,
                                         std::memory_order_relaxed))
            break;
    }
    if (filler) {
        m_ring[static_cast<size_t>(at % m_capacity) + 4] = kFiller;
        SizeAt(at).store(static_cast<uint32_t>(filler), std::memory_order_release);
        at += filler;
    }
    uint8_t* p = m_ring.get() + static_cast<size_t>(at % m_capacity);
    p[4] = kRecord;
    // Read before it is exchanged: most pushes find nothing lost and skip the exchange.
    Put32(p + 8, m_lost.load(std::memory_order_relaxed) ? m_lost.exchange(0) : 0);
    Put32(p + 12, static_cast<uint32_t>(n));
    r->at = at;
    r->size = static_cast<uint32_t>(need);
    r->body = p + kHead;
    r->over_half = used > m_capacity / 2;
    return true;
}

void CRecordQueue::Commit(const Reservation& r) {
    SizeAt(r.at).store(r.size, std::memory_order_release);
}

bool CRecordQueue::Read(uint64_t offset, uint64_t* next, Entry* out, bool* is_record) const {
    const uint32_t size = SizeAt(offset).load(std::memory_order_acquire);
    if (size == 0) return false;  // reserved, not yet committed
    const uint8_t* p = m_ring.get() + static_cast<size_t>(offset % m_capacity);
    *next = offset + size;
    *is_record = p[4] == kRecord;
    if (*is_record) {
        out->lost_before = Get32(p + 8);
        out->body_n = Get32(p + 12);
        out->body = p + kHead;
    }
    return true;
}

void CRecordQueue::Release(uint64_t offset) {
    uint64_t from = m_tail.load(std::memory_order_relaxed);
    // Zeroed before producers may reuse it, so that an uncommitted record reads as size 0
    // wherever it starts.
    while (from < offset) {
        const size_t pos = static_cast<size_t>(from % m_capacity);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(offset - from, m_capacity - pos));
        std::memset(m_ring.get() + pos, 0, n);
        from += n;
    }
    m_tail.store(offset, std::memory_order_release);
}

}  // namespace kvs::capture
