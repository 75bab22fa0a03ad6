// `kvsh decode`: a capture file (pcapng of the link library) as one record per frame, with
// the command decoded by name and fields, the request/reply pairing and the checksum state.
// Pure: decodes bytes held in memory; printing is the caller's.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvsh {

struct DecodedFrame {
    int64_t timeUs = 0;
    int connection = 0;
    std::string way;        // "serial", "usb", "udp", "" (a count of lost frames)
    bool sent = false;      // PC -> controller
    int state = 0;          // KVS_FRAME_STATE
    std::string stateName;  // "ok", "bad checksum", ...
    uint32_t request = 0;
    uint16_t datagrams = 1;
    bool noWait = false;
    int cmd = -1;              // 0-127, -1 when the bytes hold no message head
    bool reply = false;        // bit 7 of the command byte
    std::string command;       // "GetAttrVal", "MonitorEvent", "cmd 77"
    std::string outcome;       // "answered", "no answer", "reply", "unsolicited", "rejected", ...
    int64_t roundTripUs = -1;  // requests and their replies, when both are in the file
    std::vector<std::pair<std::string, std::string>> fields;  // UTF-8
    std::string checksum;        // "ok", "bad", "key byte 0x22", "incomplete", ""
    std::string checksumDetail;  // "computed 0x12, frame 0x13" for a bad one
    std::string operation;       // UTF-8
    std::string reason;          // UTF-8: the library's log line about a rejected frame
    uint32_t lost = 0;           // frames lost at this point of the capture
    size_t frameBytes = 0;
};

struct DecodeResult {
    std::vector<DecodedFrame> frames;
    std::string error;  // "" when the whole file was read
};

// Decodes a capture held in memory frame by frame, in file order, handing each frame to each;
// returns "" or why reading stopped (the frames before it have been handed on). Two passes over
// the bytes, the first pairing requests with replies by their numbers, so that memory stays
// that of the pairs however long the capture. keyByte: the key byte that salts the checksums
// of sent serial/UDP frames, when the key is known; without it a sent frame's checksum states
// the key byte it implies.
std::string DecodeCapture(const uint8_t* data, size_t n, std::optional<uint8_t> keyByte,
                          const std::function<void(const DecodedFrame&)>& each);
// The same, collected (tests, fuzzing).
DecodeResult DecodeCapture(const uint8_t* data, size_t n, std::optional<uint8_t> keyByte);

// One line of text (UTF-8), and one JSON object, per frame.
std::string FormatFrame(const DecodedFrame& f);
Json::Value FrameJson(const DecodedFrame& f);

// The library's command names (code 0-127).
std::string CommandName(int cmd);

}  // namespace kvsh
