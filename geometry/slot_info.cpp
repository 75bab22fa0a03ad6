/*
 * Walks the reply's records once through KVS_RecordsNext, sorting send and receive attribute
 * records into slots and counting the ones it drops, then reverses both lists.
 */
#include "geometry/slot_info.h"

#include <algorithm>
#include <cstring>

#include "kvsh_records.h"

namespace kvs::geometry {

bool ReadSlotInfo(const uint8_t* reply, size_t size, std::string_view component, SlotInfo* info) {
    *info = SlotInfo{};
    if (!reply || size < sizeof(T_MSG_HEAD)) return false;
    T_MSG_HEAD head;
    std::memcpy(&head, reply, sizeof head);
    // Byte 8 of the head is the reply's status.
    if (reply[8] != 0) return false;
    // The walk is bounded by the bytes at hand, not by the length the device claims.
    head.length = int32_t(std::min<size_t>(size, size_t(std::max<int32_t>(head.length, 0))));
    KVS_RECORD_ITER it;
    KVS_RecordsBegin(&it, &head);
    // The iterator was begun on the local copy of the head, so its bounds are moved onto the
    // reply: from just after the head to the clamped length. For example, a head claiming 100000
    // bytes when 30 arrived ends the walk at byte 30.
    if (it.cur) {
        it.cur = reply + sizeof head;
        it.end = reply + head.length;
    }
    KVS_RECORD rec;
    while (KVS_RecordsNext(&it, &rec)) {
        if (rec.kind == KVS_KIND_COMPONENT) {
            info->componentRecord = true;
            info->componentFlag = rec.flag != 0;
            continue;
        }
        if (rec.kind != KVS_KIND_ATTRIBUTE) continue;
        if (rec.role != KVS_ROLE_SEND && rec.role != KVS_ROLE_RECEIVE) continue;
        const char* name = KVS_RecordText(&rec, 0);
        // With component "c-1", a 59-byte name makes 63 bytes and is kept, while a 60-byte name
        // makes 64 and is dropped.
        if (!name || component.size() + 1 + std::strlen(name) > kMaxNameBytes) {
            ++info->dropped;
            continue;
        }
        SlotRecord slot;
        slot.flag = (rec.flags & KVS_FLAG_SLOT) != 0;
        slot.dataType = int(rec.type);
        slot.name.assign(component);
        slot.name += ':';
        slot.name += name;
        (rec.role == KVS_ROLE_SEND ? info->send : info->receive).push_back(std::move(slot));
    }
    info->malformed = it.bad != 0;
    std::reverse(info->send.begin(), info->send.end());
    std::reverse(info->receive.begin(), info->receive.end());
    return true;
}

}  // namespace kvs::geometry
