// The capture's packet format: one pcapng link type for the three ways, each packet a small
// pseudo-header followed by the transport's frame bytes (docs/capture.md describes it for
// readers of the files). Shared by the library's writer, kvsh's reader and the tests.
//
// Pseudo-header, 16 bytes, integers little-endian:
//   0 u8  version (1)          1 u8  header length (16; readers skip what they do not know)
//   2 u8  way (KVS_WAY_*)      3 u8  direction (0 sent by the PC, 1 received from the device)
//   4 u8  state (KVS_FRAME_*)  5 u8  flags (bit 0: sent without waiting for a reply)
//   6 u16 connection number    8 u32 request number (0: none)
//  12 u16 datagrams (UDP pieces of the frame; 1 otherwise)    14 u16 reserved (0)
// A packet of state KVS_FRAME_LOST holds no frame but a u32 count of frames lost (way 255,
// connection 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvsh_user.h"

namespace kvs::capture {

// pcapng link type of every packet: LINKTYPE_USER0 (DLT 147).
constexpr uint16_t kLinkType = 147;
constexpr uint8_t kPseudoVersion = 1;
constexpr size_t kPseudoSize = 16;

// The way byte of a packet that belongs to no connection (a count of lost frames).
constexpr uint8_t kNoWay = 0xFF;

enum class Direction : uint8_t { kSent = 0, kReceived = 1 };
constexpr uint8_t kFlagNoWait = 0x01;

struct PseudoHeader {
    uint8_t way = 0;  // KVS_WAY_SERIAL, KVS_WAY_USB or KVS_WAY_UDP
    Direction direction = Direction::kSent;
    uint8_t state = KVS_FRAME_OK;
    uint8_t flags = 0;
    uint16_t connection = 0;
    uint32_t request = 0;
    uint16_t datagrams = 1;
};

// Writes the 16 bytes of h to out.
void EncodePseudoHeader(const PseudoHeader& h, uint8_t out[kPseudoSize]);
// Reads a pseudo-header from a packet of n bytes; sets *header_size to where the frame starts.
// False when the packet is too short or of another version.
bool ParsePseudoHeader(const uint8_t* packet, size_t n, PseudoHeader* h, size_t* header_size);

// Short English name of a frame state ("ok", "bad checksum", ...), for texts and tools.
const char* FrameStateName(int state);

}  // namespace kvs::capture
