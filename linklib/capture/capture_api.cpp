// The exported capture, traffic observer and operation tag functions (kvsh_user.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api_internal.h"
#include "capture_format.h"
#include "connection_tap.h"
#include "frame.h"
#include "gbk.h"
#include "kvsh_vocab.h"
#include "log.h"
#include "pcapng.h"
#include "thread_trace.h"
#include "traffic_hub.h"

namespace kvs::capture {

namespace {

// Returns an empty string for a null or empty input; otherwise the GbkToUtf8 result. Events
// without an operation or reason therefore get empty packet comments.
std::string Utf8(const char* gbk) { return gbk && *gbk ? GbkToUtf8(gbk) : std::string(); }

void AppendFrame(std::vector<uint8_t>& out, const KVS_TRAFFIC_EVENT& e, Direction direction,
                 int state, const unsigned char* frame, int length, int64_t time_us,
                 std::string_view comment, std::string_view comment2) {
    // Builds the pseudo-header from the event and appends one pcapng packet. The request number is
    // kept only for pair events. The frame bytes are left out when length is not positive or frame
    // is null, so such a packet holds only the pseudo-header.
    PseudoHeader h;
    h.way = static_cast<uint8_t>(e.way);
    h.direction = direction;
    h.state = static_cast<uint8_t>(state);
    h.connection = static_cast<uint16_t>(e.connection);
    h.request = e.kind == KVS_TRAFFIC_PAIR ? e.request : 0;
    // For UDP, datagrams is the frame length in kUdpPiece pieces, rounded up: a frame one byte
    // longer than a piece gives 2. For other ways it keeps the PseudoHeader default of 1.
    if (e.way == KVS_WAY_UDP && length > 0)
        h.datagrams =
            static_cast<uint16_t>((static_cast<size_t>(length) + kUdpPiece - 1) / kUdpPiece);
    uint8_t pseudo[kPseudoSize];
    EncodePseudoHeader(h, pseudo);
    pcapng::AppendPacket(out, time_us, pseudo, sizeof pseudo, frame,
                         length > 0 && frame ? static_cast<size_t>(length) : 0,
                         {comment, comment2});
}

// The packets of one observed event, in the order a capture would hold them.
void AppendEvent(std::vector<uint8_t>& out, const KVS_TRAFFIC_EVENT& e) {
    // Both texts are converted once, then shared by every packet this event adds.
    const std::string operation = Utf8(e.operation);
    const std::string reason = Utf8(e.reason);
    switch (e.kind) {
        // The request frame is stamped at time_us and the reply at time_us + round_trip_us. Either
        // one is skipped when its length is zero. The reply is marked malformed only when the
        // event's result is KVS_RESULT_MALFORMED.
        case KVS_TRAFFIC_PAIR:
            if (e.request_frame_length > 0)
                AppendFrame(out, e, Direction::kSent, KVS_FRAME_OK, e.request_frame,
                            e.request_frame_length, e.time_us, operation, {});
            if (e.reply_frame_length > 0)
                AppendFrame(out, e, Direction::kReceived,
                            e.result == KVS_RESULT_MALFORMED ? KVS_FRAME_MALFORMED : KVS_FRAME_OK,
                            e.reply_frame, e.reply_frame_length, e.time_us + e.round_trip_us,
                            operation, {});
            break;
        case KVS_TRAFFIC_UNSOLICITED:
        case KVS_TRAFFIC_REJECTED:
            // Unsolicited frames are always recorded as OK. Rejected frames carry the event's own
            // state, with the reason as a second comment.
            AppendFrame(out, e, Direction::kReceived,
                        e.kind == KVS_TRAFFIC_REJECTED ? e.state : KVS_FRAME_OK, e.reply_frame,
                        e.reply_frame_length, e.time_us, operation, reason);
            break;
        // A lost count belongs to no connection, so a copy gets way kNoWay and connection 0. The
        // count is written as four bytes, low byte first: 300 becomes 2C 01 00 00.
        case KVS_TRAFFIC_LOST: {
            KVS_TRAFFIC_EVENT lost = e;
            lost.way = kNoWay;
            lost.connection = 0;
            const unsigned char n[4] = {
                static_cast<unsigned char>(e.lost), static_cast<unsigned char>(e.lost >> 8),
                static_cast<unsigned char>(e.lost >> 16), static_cast<unsigned char>(e.lost >> 24)};
            AppendFrame(out, lost, Direction::kSent, KVS_FRAME_LOST, n, 4, e.time_us, {}, {});
            break;
        }
        // Any other kind adds no packet.
        default:
            break;
    }
}

// Writes to path + ".part" and renames it over path only after every write and the close succeed.
// A count of 0 writes a file that holds only the section and interface headers.
bool SaveEvents(const char* path, const KVS_TRAFFIC_EVENT* events, int count) {
    if (!path || !*path || count < 0 || (count > 0 && !events)) return false;
    const std::string part = std::string(path) + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        Log(KVS_LEVEL_ERROR, TextId::kCaptureOpen, path, std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> out;
    pcapng::AppendSectionHeader(out, "KVSH_User");
    pcapng::AppendInterface(out, kLinkType, "kvsh", "KVSH_User frames: serial, UDP and USB");
    bool ok = true;
    // The extra pass with i == count appends nothing. It only forces the last batch out, even when
    // that batch is under 1 MiB.
    for (int i = 0; i <= count && ok; ++i) {
        // Written in batches, so that a long list does not build the whole file in memory.
        if (i < count) AppendEvent(out, events[i]);
        if (out.size() >= (1u << 20) || i == count) {
            ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
            out.clear();
        }
    }
    // errno is taken before fclose, which could overwrite it.
    int error = ok ? 0 : errno;
    // A close error is recorded only if the writes succeeded, so the first error is the one
    // logged.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(part, path, ec);  // replaces an existing file
        if (ec) {
            ok = false;
            error = ec.value();
        }
    }
    // On any failure the partial file is deleted and one line is logged. The file at path is
    // touched only by a successful rename.
    if (!ok) {
        std::remove(part.c_str());
        Log(KVS_LEVEL_ERROR, TextId::kCaptureWrite, path, std::strerror(error));
    }
    return ok;
}

}  // namespace

}  // namespace kvs::capture

extern "C" {

// The handle-less variants act on the library's global handle.
KVS_API bool KVS_StartCapture(const char* path) {
    return mKVS_StartCapture(kvs::GlobalHandle(), path);
}

KVS_API void KVS_StopCapture(void) { mKVS_StopCapture(kvs::GlobalHandle()); }

// False when the handle resolves to no connection or the tap cannot open the file.
KVS_API bool mKVS_StartCapture(KVS_HANDLE h, const char* path) {
    CKVSH_BaseComm* conn = kvs::FromHandle(h);
    return conn && conn->Tap().StartCapture(path);
}

KVS_API void mKVS_StopCapture(KVS_HANDLE h) {
    if (CKVSH_BaseComm* conn = kvs::FromHandle(h)) conn->Tap().StopCapture();
}

KVS_API void KVS_BeginOperation(const char* name) { kvs::capture::BeginOperation(name); }

KVS_API void KVS_EndOperation(void) { kvs::capture::EndOperation(); }

KVS_API bool KVS_RegistTrafficObserver(KVS_TRAFFIC_CALLBACK callback, void* user) {
    return kvs::capture::CTrafficHub::Get().SetObserver(callback, user);
}

KVS_API void KVS_UnregistTrafficObserver(void) { kvs::capture::CTrafficHub::Get().ClearObserver(); }

KVS_API bool KVS_SaveTrafficCapture(const char* path, const KVS_TRAFFIC_EVENT* events, int count) {
    return kvs::capture::SaveEvents(path, events, count);
}

}  // extern "C"
