#include <algorithm>
#include <cstring>

#include "scripted_peer.h"

namespace kvs_test {

Bytes Reply(uint8_t cmd, uint8_t status, const Bytes& payload, uint8_t count) {
    // Sized once and copied into: an insert that grows a 12-byte vector trips a false
    // -Warray-bounds in GCC 12 at -O2.
    Bytes m(12 + payload.size(), 0);
    m[6] = static_cast<uint8_t>(cmd | 0x80);
    m[7] = count;
    m[8] = status;
    std::copy(payload.begin(), payload.end(), m.begin() + 12);
    int32_t len = static_cast<int32_t>(m.size());
    std::memcpy(m.data(), &len, 4);
    return m;
}

void PutText(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

Bytes TextReply(uint8_t cmd, uint8_t status, const std::string& text) {
    Bytes payload(8, 0);
    PutText(payload, text);
    return Reply(cmd, status, payload);
}

}  // namespace kvs_test
