// What the taps hand to the traffic sinks: one frame sent or received (or bytes the library
// rejected, or a failed send), or the end of a request. Each sink writes it into its queue in
// its own form (a capture file as a ready pcapng block, the observer as a TrafficRecord).
#pragma once

#include <cstdint>
#include <string_view>

namespace kvs::capture {

enum class RecordKind : uint8_t {
    kFrame = 1,  // a frame sent or received (or rejected bytes, or a failed send)
    kEnd = 2,    // a request ended (for observers)
};

struct RecordHead {
    RecordKind kind = RecordKind::kFrame;
    uint8_t way = 0;
    uint8_t direction = 0;  // Direction
    uint8_t state = 0;      // KVS_FRAME_STATE
    uint8_t flags = 0;      // kFlagNoWait
    uint8_t outcome = 0;    // kEnd: the request's KVS_RESULT as the engine saw it
    uint16_t connection = 0;
    uint16_t datagrams = 1;
    uint16_t operation_length = 0;  // in a queued record: the bytes that follow the data
    uint16_t reason_length = 0;
    uint32_t request = 0;
    uint32_t data_length = 0;
    int32_t cmd = -1;  // kEnd: the request's command
    int64_t time_us = 0;
    int64_t round_trip_us = 0;  // kEnd
};

// A record as a tap produces it. Texts come in the library's GBK and, for files, in UTF-8.
struct TrafficEvent {
    RecordHead head;
    const uint8_t* data = nullptr;  // head.data_length bytes
    std::string_view operation;
    std::string_view operation_utf8;
    std::string_view reason;
    std::string_view reason_utf8;
};

// A record as the observer reads it back from its queue.
struct RecordView {
    RecordHead head;
    const uint8_t* data = nullptr;
    std::string_view operation;
    std::string_view reason;
};

}  // namespace kvs::capture
