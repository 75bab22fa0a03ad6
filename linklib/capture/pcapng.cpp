/*
 * Builds and parses pcapng blocks in memory. Writers append little-endian blocks to a byte vector:
 * Begin writes the type and a zero length, then the body and options follow, each padded to 4
 * bytes, and End appends the trailing length and patches the leading one. A packet block can also
 * be sized first with PacketSize and then written in place by WritePacket; AppendPacket combines
 * the two. Reader walks a caller's buffer block by block. It learns the byte order from each
 * section header and a timestamp resolution from each interface, and hands out one packet per Next
 * call, with its data pointing into that buffer.
 */
#include "pcapng.h"

#include <cstring>

namespace kvs::pcapng {

namespace {

// Block types and option codes of the pcapng format; an option code means something only within
// its block type.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterface = 0x00000001;
constexpr uint32_t kEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kIfTsresol = 9;
// Reading stops at blocks larger than this (a corrupt length), rather than trusting it.
constexpr uint32_t kMaxBlock = 16u << 20;

// Rounds up to a multiple of 4, the alignment of every block body and option value: 5 gives 8, and
// 8 stays 8.
size_t Pad4(size_t n) { return (n + 3) & ~size_t{3}; }

// Little-endian writers: the Put functions append to the vector, and the Store functions overwrite
// bytes already sized in place.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Zero padding follows up to the 4-byte boundary; when n is 0 nothing is appended.
void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
    out.insert(out.end(), Pad4(n) - n, 0);
}
// The length field holds the unpadded n in 16 bits, which is why string values pass through
// Option() first.
void PutOption(std::vector<uint8_t>& out, uint16_t code, const void* value, size_t n) {
    Put16(out, code);
    Put16(out, static_cast<uint16_t>(n));
    PutBytes(out, value, n);
}

// Opens a block: its type and a placeholder for its length; returns where it starts.
size_t Begin(std::vector<uint8_t>& out, uint32_t type) {
    size_t start = out.size();
    Put32(out, type);
    Put32(out, 0);
    return start;
}
// Closes a block: the trailing length, and the same length patched in behind the type.
void End(std::vector<uint8_t>& out, size_t start) {
    // total runs from the type field through the trailing length; the +4 is that trailing length,
    // not yet appended. A block with a 4-byte body gives 4+4+4+4 = 16.
    const uint32_t total = static_cast<uint32_t>(out.size() - start + 4);
    Put32(out, total);
    for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<uint8_t>(total >> (8 * i));
}

// An option value of at most 65535 bytes.
std::string_view Option(std::string_view s) { return s.substr(0, 0xFFFF); }

}  // namespace

void AppendSectionHeader(std::vector<uint8_t>& out, std::string_view application) {
    size_t start = Begin(out, kSectionHeader);
    Put32(out, kByteOrderMagic);
    Put16(out, 1);           // major version
    Put16(out, 0);           // minor version
    Put32(out, 0xFFFFFFFF);  // section length: not given
    // The section length is 64 bits, so its all-ones value takes two words.
    Put32(out, 0xFFFFFFFF);
    application = Option(application);
    if (!application.empty()) PutOption(out, kShbUserAppl, application.data(), application.size());
    PutOption(out, kOptEnd, nullptr, 0);
    End(out, start);
}

void AppendInterface(std::vector<uint8_t>& out, uint16_t link_type, std::string_view name,
                     std::string_view description) {
    size_t start = Begin(out, kInterface);
    Put16(out, link_type);
    Put16(out, 0);
    Put32(out, 0);  // no snap length limit
    name = Option(name);
    description = Option(description);
    if (!name.empty()) PutOption(out, kIfName, name.data(), name.size());
    if (!description.empty())
        PutOption(out, kIfDescription, description.data(), description.size());
    // An if_tsresol of 6 with the high bit clear means 10^-6 seconds per unit, matching the
    // microseconds that WritePacket stamps.
    const uint8_t micro = 6;
    PutOption(out, kIfTsresol, &micro, 1);
    PutOption(out, kOptEnd, nullptr, 0);
    End(out, start);
}

// Must equal what WritePacket writes: 28 bytes of fixed fields, the padded data, 4 plus the padded
// value for each non-empty comment, 4 for opt_endofopt when any comment is present, and the 4-byte
// trailing length. For 5 bytes and one 3-byte comment: 28+8+(4+4)+4+4 = 52.
size_t PacketSize(size_t captured, std::initializer_list<std::string_view> comments) {
    size_t options = 0;
    for (std::string_view comment : comments)
        if (!comment.empty()) options += 4 + Pad4(Option(comment).size());
    if (options) options += 4;  // opt_endofopt
    return 28 + Pad4(captured) + options + 4;
}

// p must hold PacketSize bytes for the same arguments. Data and options are written first, so that
// the total comes from where q stops; the fixed fields are filled in last.
void WritePacket(uint8_t* p, int64_t time_us, const uint8_t* head, size_t head_n,
                 const uint8_t* data, size_t n, std::initializer_list<std::string_view> comments) {
    const size_t captured = head_n + n;
    uint8_t* q = p + 28;
    if (head_n) std::memcpy(q, head, head_n);
    if (n) std::memcpy(q + head_n, data, n);
    q += captured;
    for (size_t pad = Pad4(captured) - captured; pad; --pad) *q++ = 0;
    bool options = false;
    for (std::string_view comment : comments) {
        comment = Option(comment);
        if (comment.empty()) continue;
        Store16(q, kOptComment);
        Store16(q + 2, static_cast<uint16_t>(comment.size()));
        std::memcpy(q + 4, comment.data(), comment.size());
        q += 4 + comment.size();
        for (size_t pad = Pad4(comment.size()) - comment.size(); pad; --pad) *q++ = 0;
        options = true;
    }
    if (options) {
        Store32(q, 0);  // opt_endofopt
        q += 4;
    }
    // q stands at the trailing length, so total is the bytes before it plus its own 4.
    const auto total = static_cast<uint32_t>(q + 4 - p);
    Store32(q, total);
    // The 64-bit timestamp is stored high word first; a negative time_us wraps as unsigned.
    const uint64_t ts = static_cast<uint64_t>(time_us);
    Store32(p, kEnhancedPacket);
    Store32(p + 4, total);
    Store32(p + 8, 0);  // interface 0
    Store32(p + 12, static_cast<uint32_t>(ts >> 32));
    Store32(p + 16, static_cast<uint32_t>(ts));
    Store32(p + 20, static_cast<uint32_t>(captured));
    Store32(p + 24, static_cast<uint32_t>(captured));
}

void AppendPacket(std::vector<uint8_t>& out, int64_t time_us, const uint8_t* head, size_t head_n,
                  const uint8_t* data, size_t n, std::initializer_list<std::string_view> comments) {
    // out.data() is taken after the resize, because the resize may move the storage.
    const size_t start = out.size();
    out.resize(start + PacketSize(head_n + n, comments));
    WritePacket(out.data() + start, time_us, head, head_n, data, n, comments);
}

// Fields are read little-endian and byte-swapped when the section was written in the other order.
uint16_t Reader::U16(const uint8_t* p) const {
    return m_swapped ? static_cast<uint16_t>((p[0] << 8) | p[1])
                     : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Reader::U32(const uint8_t* p) const {
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    if (m_swapped) v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    return v;
}

// Moving m_pos to the end makes every later Next return false at once, while m_error keeps the
// reason.
bool Reader::Fail(const std::string& why) {
    m_error = why + " at byte " + std::to_string(m_pos);
    m_pos = m_size;
    return false;
}

// Section and interface blocks update the reader's state and other unknown types are skipped by
// their length, until a packet block returns.
bool Reader::Next(Packet* packet) {
    while (m_pos < m_size) {
        if (m_size - m_pos < 12) return Fail("truncated block");
        const uint8_t* b = m_data + m_pos;
        uint32_t type;
        std::memcpy(&type, b, 4);  // the section header's type reads the same in both orders
        // Read little-endian, the magic is kByteOrderMagic in a file of the same order and its
        // byte-reversed value in one of the other order.
        if (type == kSectionHeader) {
            const uint32_t magic =
                static_cast<uint32_t>(b[8]) | (static_cast<uint32_t>(b[9]) << 8) |
                (static_cast<uint32_t>(b[10]) << 16) | (static_cast<uint32_t>(b[11]) << 24);
            if (magic == kByteOrderMagic)
                m_swapped = false;
            else if (magic == 0x4D3C2B1A)
                m_swapped = true;
            else
                return Fail("not a pcapng file (no byte-order magic)");
        } else if (!m_inSection) {
            // The first block must be a section header; anything else means the buffer is not
            // pcapng.
            return Fail("not a pcapng file");
        } else {
            type = U32(b);
        }
        // For a section header, m_swapped was set just above, so its own length is read in the
        // right order.
        const uint32_t total = U32(b + 4);
        // These checks come before any use, so b + total - 4 below stays inside the buffer.
        if (total < 12 || total % 4 || total > kMaxBlock || total > m_size - m_pos)
            return Fail("bad block length " + std::to_string(total));
        if (U32(b + total - 4) != total) return Fail("block lengths disagree");
        const uint8_t* body = b + 8;
        const size_t body_n = total - 12;
        // m_pos moves past the block before it is parsed, so Offset() already points at the
        // following block when a packet returns.
        m_pos += total;
        if (type == kSectionHeader) {
            if (!ReadSection(body, body_n)) return false;
        } else if (type == kInterface) {
            if (!ReadInterface(body, body_n)) return false;
        } else if (type == kEnhancedPacket) {
            return ReadPacket(body, body_n, packet);
        }
    }
    // Reached at the end of the buffer, including after a Fail moved m_pos there; Error() tells
    // the two cases apart.
    return false;
}

bool Reader::ReadSection(const uint8_t* body, size_t n) {
    // The body is the magic, the major and minor version, and the 8-byte section length, 16 bytes
    // in all; only major version 1 is accepted.
    if (n < 16) return Fail("short section header");
    if (U16(body + 4) != 1) return Fail("unsupported pcapng version");
    m_inSection = true;
    m_interfaces.clear();  // interface numbers restart in every section
    return true;
}

// The link type sits at offset 0, followed by 2 reserved bytes and a 4-byte snap length; options
// start at 8. An interface without if_tsresol keeps microseconds.
bool Reader::ReadInterface(const uint8_t* body, size_t n) {
    if (n < 8) return Fail("short interface block");
    Interface i;
    i.link_type = U16(body);
    for (size_t pos = 8; pos + 4 <= n;) {
        const uint16_t code = U16(body + pos);
        const uint16_t len = U16(body + pos + 2);
        if (code == kOptEnd) break;
        // Checking len against what remains keeps the value read inside the body.
        if (len > n - pos - 4) return Fail("option runs past its block");
        if (code == kIfTsresol && len >= 1) {
            // The low seven bits are the exponent and the high bit picks base 2: 0x86 means 2^-6
            // s, and 9 means 10^-9 s.
            i.resolution = body[pos + 4] & 0x7F;
            i.base2 = (body[pos + 4] & 0x80) != 0;
        }
        pos += 4 + Pad4(len);
    }
    m_interfaces.push_back(i);
    return true;
}

// Base 2 divides by 2^resolution in long double and returns 0 at an exponent of 64 or more. Base
// 10 scales toward 6: a resolution of 9 divides by 1000 and a resolution of 3 multiplies by 1000.
int64_t Reader::ToMicroseconds(const Interface& i, uint64_t ts) const {
    if (i.base2) {
        if (i.resolution >= 64) return 0;
        const long double seconds = static_cast<long double>(ts) / (1ull << i.resolution);
        return static_cast<int64_t>(seconds * 1e6L);
    }
    int64_t v = static_cast<int64_t>(ts);
    for (int r = i.resolution; r < 6; ++r) v *= 10;
    for (int r = i.resolution; r > 6; --r) v /= 10;
    return v;
}

bool Reader::ReadPacket(const uint8_t* body, size_t n, Packet* packet) {
    if (n < 20) return Fail("short packet block");
    const uint32_t iface = U32(body);
    // Interface numbers index the current section's list, so a packet seen before its interface
    // block fails.
    if (iface >= m_interfaces.size()) return Fail("packet of an undescribed interface");
    const uint64_t ts = (static_cast<uint64_t>(U32(body + 4)) << 32) | U32(body + 8);
    const uint32_t captured = U32(body + 12);
    // Keeps data within this block; options start after the data's padding.
    if (captured > n - 20) return Fail("packet data runs past its block");
    packet->interface = iface;
    packet->link_type = m_interfaces[iface].link_type;
    packet->time_us = ToMicroseconds(m_interfaces[iface], ts);
    packet->data = body + 20;
    packet->length = captured;
    packet->original_length = U32(body + 16);
    // Cleared so that a Packet reused across calls keeps no earlier comments.
    packet->comments.clear();
    for (size_t pos = 20 + Pad4(captured); pos + 4 <= n;) {
        const uint16_t code = U16(body + pos);
        const uint16_t len = U16(body + pos + 2);
        if (code == kOptEnd) break;
        if (len > n - pos - 4) return Fail("option runs past its block");
        if (code == kOptComment)
            packet->comments.emplace_back(reinterpret_cast<const char*>(body + pos + 4), len);
        pos += 4 + Pad4(len);
    }
    return true;
}

}  // namespace kvs::pcapng
