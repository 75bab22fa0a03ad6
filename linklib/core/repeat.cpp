#include "repeat.h"

#include <cstring>
#include <string>
#include <string_view>

#include "gbk.h"
#include "kvsh_vocab.h"
#include "msg.h"

namespace kvs {

namespace {

struct Names {
    std::string manager = Utf8ToGbk(std::string(KVS_COMPONENT_MANAGER));
    std::string flashRead = Utf8ToGbk(std::string(KVS_ATTR_FLASH_READ));
    // The form of a batch list entry: "component.attribute".
    std::string flashReadEntry = manager + "." + flashRead;
};

const Names& GbkNames() {
    static const Names names;
    return names;
}

// The texts of a request payload, one after the other; an unterminated text ends the walk.
class TextWalk {
  public:
    TextWalk(const uint8_t* msg, size_t n) : m_p(msg + kHeadSize), m_end(msg + n) {}
    bool Next(std::string_view* text) {
        if (m_p >= m_end) return false;
        const void* nul = std::memchr(m_p, 0, static_cast<size_t>(m_end - m_p));
        if (!nul) return false;
        const auto* stop = static_cast<const uint8_t*>(nul);
        *text =
            std::string_view(reinterpret_cast<const char*>(m_p), static_cast<size_t>(stop - m_p));
        m_p = stop + 1;
        return true;
    }

  private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

bool IsTrue(std::string_view value) {
    if (value.size() != 4) return false;
    const char* t = "true";
    for (size_t i = 0; i < 4; ++i)
        if ((value[i] | 0x20) != t[i]) return false;
    return true;
}

// Writing "true" carries out a command attribute or starts something (the restart, the flash
// erase and write, the sampler's start, the work loop); only the flash read, which reads the
// addressed page again, is known to have the same effect twice.
bool WriteRepeats(std::string_view component, std::string_view attribute, std::string_view value) {
    if (!IsTrue(value)) return true;
    const Names& g = GbkNames();
    return component == g.manager && attribute == g.flashRead;
}

// Command 19: "c.a;c.a;" and "v;v;" entry by entry.
bool BatchWriteRepeats(std::string_view names, std::string_view values) {
    while (!names.empty() || !values.empty()) {
        const size_t n = names.find(';'), v = values.find(';');
        if (n == std::string_view::npos || v == std::string_view::npos) return false;
        if (IsTrue(values.substr(0, v)) && names.substr(0, n) != GbkNames().flashReadEntry)
            return false;
        names.remove_prefix(n + 1);
        values.remove_prefix(v + 1);
    }
    return true;
}

}  // namespace

void PrepareRepeatTable() { GbkNames(); }

bool IsRepeatSafe(const uint8_t* msg, size_t n) {
    if (!msg || n < kHeadSize) return false;
    TextWalk texts(msg, n);
    std::string_view a, b, c;
    switch (msg[6] & 0x7F) {
        case kCmdTree:
        case kCmdAttrInfoAll:
        case kCmdAttrInfo:
        case kCmdGetVal:
        case kCmdGetRealVal:
        case kCmdGetLink:
        case kCmdSlotInfo:
        case kCmdUpload:
        case kCmdGetMem:
        case kCmdGetBatch:
        case kCmdKey:
        case kCmdSetMem:
            return true;
        case kCmdSetVal:
            return texts.Next(&a) && texts.Next(&b) && texts.Next(&c) && WriteRepeats(a, b, c);
        case kCmdSetBatch:
            return texts.Next(&a) && texts.Next(&b) && BatchWriteRepeats(a, b);
        case kCmdSetLink:
            // The link's source replaces the old one; the list edit that shares the code and
            // fills bytes 8 and 9 does what the controller makes of it.
            return msg[8] == 0 && msg[9] == 0;
        case kCmdConfigOp:
            return msg[8] == KVS_CONFIG_READ_SETTINGS || msg[8] == KVS_CONFIG_WRITE_SETTINGS;
        default:
            return false;
    }
}

}  // namespace kvs
