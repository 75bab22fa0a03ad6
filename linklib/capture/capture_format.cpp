/*
 * Encodes and parses the pseudo-header that comes before every captured frame, and gives frame
 * states short names. EncodePseudoHeader writes the version and length first, then each field
 * little-endian, with the reserved bytes zero. ParsePseudoHeader accepts that version with any
 * declared length from kPseudoSize up to the packet size. It returns that length so a reader can
 * find the frame past fields it does not know.
 */
#include "capture_format.h"

namespace kvs::capture {

void EncodePseudoHeader(const PseudoHeader& h, uint8_t out[kPseudoSize]) {
    out[0] = kPseudoVersion;
    out[1] = static_cast<uint8_t>(kPseudoSize);
    out[2] = h.way;
    out[3] = static_cast<uint8_t>(h.direction);
    out[4] = h.state;
    out[5] = h.flags;
    out[6] = static_cast<uint8_t>(h.connection);
    out[7] = static_cast<uint8_t>(h.connection >> 8);
    // Bytes 8 to 11, low byte first: request 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(h.request >> (8 * i));
    out[12] = static_cast<uint8_t>(h.datagrams);
    out[13] = static_cast<uint8_t>(h.datagrams >> 8);
    out[14] = out[15] = 0;
}

bool ParsePseudoHeader(const uint8_t* p, size_t n, PseudoHeader* h, size_t* header_size) {
    // A later version may add fields behind these; its header length tells where the frame is.
    if (n < kPseudoSize || p[0] != kPseudoVersion || p[1] < kPseudoSize || p[1] > n) return false;
    h->way = p[2];
    // Any nonzero direction byte reads as received.
    h->direction = p[3] ? Direction::kReceived : Direction::kSent;
    h->state = p[4];
    h->flags = p[5];
    h->connection = static_cast<uint16_t>(p[6] | (p[7] << 8));
    h->request = static_cast<uint32_t>(p[8]) | (static_cast<uint32_t>(p[9]) << 8) |
                 (static_cast<uint32_t>(p[10]) << 16) | (static_cast<uint32_t>(p[11]) << 24);
    h->datagrams = static_cast<uint16_t>(p[12] | (p[13] << 8));
    *header_size = p[1];
    return true;
}

const char* FrameStateName(int state) {
    switch (state) {
        case KVS_FRAME_OK:
            return "ok";
        case KVS_FRAME_BAD_LEAD:
            return "bad lead";
        case KVS_FRAME_BAD_CHECKSUM:
            return "bad checksum";
        case KVS_FRAME_TOO_LONG:
            return "too long for the buffer";
        case KVS_FRAME_OVERFLOW:
            return "reassembly overflow";
        case KVS_FRAME_BAD_USB:
            return "bad USB frame";
        case KVS_FRAME_UNMATCHED:
            return "reply nobody waits for";
        case KVS_FRAME_MALFORMED:
            return "malformed message";
        case KVS_FRAME_STRAY:
            return "stray reply dropped";
        case KVS_FRAME_SEND_FAILED:
            return "send failed";
        case KVS_FRAME_LOST:
            return "frames lost";
        default:
            return "unknown state";
    }
}

}  // namespace kvs::capture
