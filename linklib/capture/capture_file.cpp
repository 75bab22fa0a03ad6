#include "capture_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "capture_format.h"
#include "gbk.h"
#include "log.h"
#include "pcapng.h"

namespace kvs::capture {

namespace {
constexpr size_t kFileBuffer = 1u << 20;
}  // namespace

std::unique_ptr<CCaptureFile> CCaptureFile::Open(const std::string& path, size_t queue_bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        Log(KVS_LEVEL_ERROR, TextId::kCaptureOpen, path.c_str(), std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<CCaptureFile> c(new CCaptureFile(path, f, queue_bytes));
    std::vector<uint8_t> head;
    pcapng::AppendSectionHeader(head, "KVSH_User");
    pcapng::AppendInterface(head, kLinkType, "kvsh", "KVSH_User frames: serial, UDP and USB");
    c->Write(head);
    if (c->Failed()) return nullptr;
    c->Start();
    return c;
}

CCaptureFile::CCaptureFile(std::string path, std::FILE* file, size_t queue_bytes)
    : CTrafficSink(queue_bytes), m_path(std::move(path)), m_file(file) {
    std::setvbuf(m_file, nullptr, _IOFBF, kFileBuffer);
    m_block.reserve(1024);
}

CCaptureFile::~CCaptureFile() {
    Stop();
    if (m_file && std::fclose(m_file) != 0) Fail(errno);
    m_file = nullptr;
}

void CCaptureFile::Write(const std::vector<uint8_t>& bytes) {
    if (!m_file) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) Fail(errno);
}

void CCaptureFile::Fail(int error) {
    if (Failed()) return;
    MarkFailed();
    Log(KVS_LEVEL_ERROR, TextId::kCaptureWrite, m_path.c_str(), std::strerror(error));
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

const std::string& CCaptureFile::Utf8(std::string_view gbk, std::string& cache_in,
                                      std::string& cache_out) {
    if (gbk != cache_in) {
        cache_in.assign(gbk);
        cache_out = GbkToUtf8(cache_in);
    }
    return cache_out;
}

void CCaptureFile::Consume(const RecordView& r) {
    if (r.head.kind != RecordKind::kFrame) return;
    PseudoHeader h;
    h.way = r.head.way;
    h.direction = static_cast<Direction>(r.head.direction);
    h.state = r.head.state;
    h.flags = r.head.flags;
    h.connection = r.head.connection;
    h.request = r.head.request;
    h.datagrams = r.head.datagrams;
    uint8_t pseudo[kPseudoSize];
    EncodePseudoHeader(h, pseudo);
    std::string_view op, reason;
    if (!r.operation.empty()) op = Utf8(r.operation, m_opGbk, m_opUtf8);
    if (!r.reason.empty()) reason = Utf8(r.reason, m_reasonGbk, m_reasonUtf8);
    m_block.clear();
    pcapng::AppendPacket(m_block, r.head.time_us, pseudo, sizeof pseudo, r.data, r.head.data_length,
                         {op, reason});
    Write(m_block);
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
    m_block.clear();
    pcapng::AppendPacket(m_block, now, pseudo, sizeof pseudo, n, sizeof n, {});
    Write(m_block);
}

void CCaptureFile::Drained() {
    // Flushed after every batch, so that the file is readable while the capture runs and a
    // full disk is noticed within one batch.
    if (m_file && std::fflush(m_file) != 0) Fail(errno);
}

}  // namespace kvs::capture
