#include "capture_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "capture_format.h"
#include "log.h"
#include "pcapng.h"

namespace kvs::capture {

namespace {
// Blocks are gathered up to this size before they are written.
constexpr size_t kWriteSize = 256u << 10;
// Room for the largest block on top (a 65548-byte USB frame and its comments).
constexpr size_t kOutReserve = kWriteSize + (96u << 10);
}  // namespace

std::unique_ptr<CCaptureFile> CCaptureFile::Open(const std::string& path, size_t queue_bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        Log(KVS_LEVEL_ERROR, TextId::kCaptureOpen, path.c_str(), std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<CCaptureFile> c(new CCaptureFile(path, f, queue_bytes));
    pcapng::AppendSectionHeader(c->m_out, "KVSH_User");
    pcapng::AppendInterface(c->m_out, kLinkType, "kvsh", "KVSH_User frames: serial, UDP and USB");
    c->Flush();
    if (c->Failed()) return nullptr;
    c->Start();
    return c;
}

CCaptureFile::CCaptureFile(std::string path, std::FILE* file, size_t queue_bytes)
    : CTrafficSink(queue_bytes), m_path(std::move(path)), m_file(file) {
    // The blocks are gathered here; the stream's own buffer would only copy them again.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_out.reserve(kOutReserve);
}

CCaptureFile::~CCaptureFile() {
    Stop();
    if (m_file && std::fclose(m_file) != 0) Fail(errno);
    m_file = nullptr;
}

void CCaptureFile::Flush() {
    if (m_file && !m_out.empty()) {
        if (std::fwrite(m_out.data(), 1, m_out.size(), m_file) == m_out.size())
            m_written += m_out.size();
        else
            Fail(errno);
    }
    m_out.clear();
}

void CCaptureFile::Fail(int error) {
    if (Failed()) return;
    MarkFailed();
    Log(KVS_LEVEL_ERROR, TextId::kCaptureWrite, m_path.c_str(), std::strerror(error));
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    // A write cut short leaves part of a block; without it the file ends on a whole block and
    // stays readable.
    std::error_code ignored;
    if (m_written) std::filesystem::resize_file(m_path, m_written, ignored);
}

namespace {

uint8_t* Pseudo(const RecordHead& r, uint8_t out[kPseudoSize]) {
    PseudoHeader h;
    h.way = r.way;
    h.direction = static_cast<Direction>(r.direction);
    h.state = r.state;
    h.flags = r.flags;
    h.connection = r.connection;
    h.request = r.request;
    h.datagrams = r.datagrams;
    EncodePseudoHeader(h, out);
    return out;
}

}  // namespace

size_t CCaptureFile::EncodedSize(const TrafficEvent& e) const {
    return pcapng::PacketSize(kPseudoSize + e.head.data_length, {e.operation_utf8, e.reason_utf8});
}

void CCaptureFile::Encode(const TrafficEvent& e, uint8_t* out) const {
    uint8_t pseudo[kPseudoSize];
    pcapng::WritePacket(out, e.head.time_us, Pseudo(e.head, pseudo), kPseudoSize, e.data,
                        e.head.data_length, {e.operation_utf8, e.reason_utf8});
}

void CCaptureFile::Consume(const uint8_t* body, size_t n) {
    m_out.insert(m_out.end(), body, body + n);
    if (m_out.size() >= kWriteSize) Flush();
}

void CCaptureFile::Lost(uint32_t count) {
    PseudoHeader h;
    h.way = kNoWay;
    h.direction = Direction::kSent;
    h.state = KVS_FRAME_LOST;
    uint8_t pseudo[kPseudoSize];
    EncodePseudoHeader(h, pseudo);
    const uint8_t n[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                          static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    pcapng::AppendPacket(m_out, now, pseudo, sizeof pseudo, n, sizeof n, {});
    if (m_out.size() >= kWriteSize) Flush();
}

void CCaptureFile::Drained() {
    // Written after every batch, so that the file is readable while the capture runs and a
    // full disk is noticed within one batch.
    Flush();
}

}  // namespace kvs::capture
