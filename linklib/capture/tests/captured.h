// Reads a capture file back for the tests: every packet with its pseudo-header, frame bytes,
// time and comments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_format.h"
#include "pcapng.h"

namespace kvs_test {

struct Captured {
    kvs::capture::PseudoHeader h;
    std::vector<uint8_t> frame;
    std::vector<std::string> comments;
    int64_t time_us = 0;
    // The message inside a good frame (after the serial/UDP or USB frame head).
    std::vector<uint8_t> Message() const {
        const size_t head = h.way == 1 ? 12 : 6;  // KVS_WAY_USB
        return frame.size() > head ? std::vector<uint8_t>(frame.begin() + head, frame.end())
                                   : std::vector<uint8_t>{};
    }
    int Cmd() const {
        auto m = Message();
        return m.size() > 6 ? m[6] : -1;
    }
    std::string Comment() const { return comments.empty() ? "" : comments[0]; }
};

inline std::vector<Captured> ReadCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    kvs::pcapng::Reader reader(bytes.data(), bytes.size());
    std::vector<Captured> out;
    kvs::pcapng::Packet p;
    while (reader.Next(&p)) {
        Captured c;
        size_t head = 0;
        EXPECT_EQ(p.link_type, kvs::capture::kLinkType);
        EXPECT_TRUE(kvs::capture::ParsePseudoHeader(p.data, p.length, &c.h, &head));
        c.frame.assign(p.data + head, p.data + p.length);
        c.comments = p.comments;
        c.time_us = p.time_us;
        out.push_back(std::move(c));
    }
    EXPECT_EQ(reader.Error(), "") << path;
    return out;
}

}  // namespace kvs_test
