// pcapng blocks: writing the section header, interface description and enhanced packet blocks
// of a capture, and reading them back (kvsh decode, tests). Little-endian files only are
// written; the reader accepts either byte order and checks every length before it reads.
//
// Pure functions and a reader over a caller's buffer: no I/O, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kvs::pcapng {

// Appends a section header block naming the writing application.
void AppendSectionHeader(std::vector<uint8_t>& out, std::string_view application);
// Appends an interface description block with microsecond timestamps and no snap limit.
void AppendInterface(std::vector<uint8_t>& out, uint16_t link_type, std::string_view name,
                     std::string_view description);
// Appends an enhanced packet block on interface 0 whose data is head followed by data, stamped
// time_us (microseconds since 1970 UTC), with a comment option for each non-empty comment
// (UTF-8; each cut at 65535 bytes).
void AppendPacket(std::vector<uint8_t>& out, int64_t time_us, const uint8_t* head, size_t head_n,
                  const uint8_t* data, size_t n, std::initializer_list<std::string_view> comments);
// The same block written at out, which holds PacketSize(head_n + n, comments) bytes.
size_t PacketSize(size_t captured, std::initializer_list<std::string_view> comments);
void WritePacket(uint8_t* out, int64_t time_us, const uint8_t* head, size_t head_n,
                 const uint8_t* data, size_t n, std::initializer_list<std::string_view> comments);

struct Packet {
    uint32_t interface = 0;
    uint16_t link_type = 0;
    int64_t time_us = 0;
    const uint8_t* data = nullptr;  // points into the reader's buffer
    size_t length = 0;              // captured bytes
    size_t original_length = 0;
    std::vector<std::string> comments;  // the opt_comment options, in order
};

// Walks the blocks of a whole file held in memory. Unknown blocks are skipped.
class Reader {
  public:
    Reader(const uint8_t* data, size_t n) : m_data(data), m_size(n) {}
    // The next packet; false at the end or at the first malformed block (Error() then says
    // what was wrong; it stays "" at a clean end).
    bool Next(Packet* packet);
    const std::string& Error() const { return m_error; }
    // Byte offset of the block Next() will read.
    size_t Offset() const { return m_pos; }

  private:
    struct Interface {
        uint16_t link_type = 0;
        // Timestamp units per second and whether they are a power of ten (else of two).
        uint8_t resolution = 6;
        bool base2 = false;
    };
    bool Fail(const std::string& why);
    uint16_t U16(const uint8_t* p) const;
    uint32_t U32(const uint8_t* p) const;
    bool ReadSection(const uint8_t* body, size_t n);
    bool ReadInterface(const uint8_t* body, size_t n);
    bool ReadPacket(const uint8_t* body, size_t n, Packet* packet);
    int64_t ToMicroseconds(const Interface& i, uint64_t ts) const;

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_swapped = false;
    bool m_inSection = false;
    std::vector<Interface> m_interfaces;
    std::string m_error;
};

}  // namespace kvs::pcapng
