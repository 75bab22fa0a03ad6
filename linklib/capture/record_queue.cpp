#include "record_queue.h"

#include <cstddef>
#include <cstring>

namespace kvs::capture {

namespace {
constexpr size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }
// A filler is its size and kind only, and every free stretch of the ring (a multiple of 8
// bytes) holds one.
static_assert(offsetof(RecordHead, size) == 0 && offsetof(RecordHead, kind) == 4,
              "a filler is read through the size and kind of a record head");
}  // namespace

CRecordQueue::CRecordQueue(size_t capacity)
    : m_ring(new uint8_t[Align8(capacity)]), m_capacity(Align8(capacity)) {}

PushResult CRecordQueue::Push(const RecordHead& head, const uint8_t* data,
                              std::string_view operation, std::string_view reason) {
    const size_t need =
        Align8(sizeof(RecordHead) + head.data_length + operation.size() + reason.size());
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t pos = static_cast<size_t>(m_head % m_capacity);
    const size_t contiguous = m_capacity - pos;
    const size_t pad = contiguous < need ? contiguous : 0;  // a record never wraps
    if (need + pad > m_capacity - static_cast<size_t>(m_head - m_tail)) {
        ++m_lost;
        return PushResult::kLost;
    }
    if (pad) {
        const uint32_t size = static_cast<uint32_t>(pad);
        std::memcpy(m_ring.get() + pos, &size, 4);
        m_ring[pos + 4] = static_cast<uint8_t>(RecordKind::kPad);
        m_head += pad;
    }
    uint8_t* p = m_ring.get() + static_cast<size_t>(m_head % m_capacity);
    RecordHead h = head;
    h.size = static_cast<uint32_t>(need);
    h.operation_length = static_cast<uint16_t>(operation.size());
    h.reason_length = static_cast<uint16_t>(reason.size());
    h.lost_before = m_lost;
    m_lost = 0;
    std::memcpy(p, &h, sizeof h);
    p += sizeof h;
    if (h.data_length) std::memcpy(p, data, h.data_length);
    p += h.data_length;
    if (!operation.empty()) std::memcpy(p, operation.data(), operation.size());
    p += operation.size();
    if (!reason.empty()) std::memcpy(p, reason.data(), reason.size());
    m_head += need;
    return static_cast<size_t>(m_head - m_tail) > m_capacity / 2 ? PushResult::kQueuedOverHalf
                                                                 : PushResult::kQueued;
}

void CRecordQueue::Peek(uint64_t* begin, uint64_t* end) {
    std::lock_guard<std::mutex> lock(m_mutex);
    *begin = m_tail;
    *end = m_head;
}

uint64_t CRecordQueue::Read(uint64_t offset, RecordView* out, bool* is_record) const {
    const uint8_t* p = m_ring.get() + static_cast<size_t>(offset % m_capacity);
    uint32_t size;
    std::memcpy(&size, p, 4);
    if (static_cast<RecordKind>(p[4]) == RecordKind::kPad) {
        *is_record = false;
        return offset + size;
    }
    std::memcpy(&out->head, p, sizeof(RecordHead));
    const uint8_t* body = p + sizeof(RecordHead);
    out->data = body;
    body += out->head.data_length;
    out->operation = {reinterpret_cast<const char*>(body), out->head.operation_length};
    body += out->head.operation_length;
    out->reason = {reinterpret_cast<const char*>(body), out->head.reason_length};
    *is_record = true;
    return offset + size;
}

void CRecordQueue::Release(uint64_t offset) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tail = offset;
}

uint32_t CRecordQueue::TakeLost() {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t lost = m_lost;
    m_lost = 0;
    return lost;
}

size_t CRecordQueue::Used() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(m_head - m_tail);
}

}  // namespace kvs::capture
