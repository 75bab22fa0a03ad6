// The portable part of the device's transports: bad-frame reports, the line pacer, and the
// UDP link's receive loop and sending over the platform's socket (udp_socket_os.h).
#include "links.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "frame.h"

namespace devsim {

// Does nothing without a log callback. a and b carry the error's numbers: the bad lead byte, the
// expected and received checksums, the overlong length, or the bytes dropped. Each message starts
// with the link's name, and snprintf cuts it to fit the 128-byte buffer.
void LinkSink::OnFrameError(kvs::FrameError error, unsigned a, unsigned b) {
    if (!cb_.log) return;
    char buf[128];
    switch (error) {
        case kvs::FrameError::kBadLead:
            std::snprintf(buf, sizeof buf, "%s:接收到错误帧[前导字节错误:%x]", name_, a);
            break;
        case kvs::FrameError::kBadChecksum:
            std::snprintf(buf, sizeof buf, "%s:接收到错误帧[CRC校验码错误,正确:%x, 错误:%x]", name_,
                          a, b);
            break;
        case kvs::FrameError::kTooLong:
            std::snprintf(buf, sizeof buf, "%s:接收到错误帧[长度%u超出缓冲区]", name_, a);
            break;
        case kvs::FrameError::kOverflow:
            std::snprintf(buf, sizeof buf, "%s:接收缓冲区溢出,丢弃%u字节", name_, a);
            break;
    }
    cb_.log(buf);
}

// --- UDP ---------------------------------------------------------------------------------------

bool UdpLink::Start(const std::string& address, uint16_t port, std::string* error) {
    // port_ receives the port actually bound, so a request for port 0 reports the port the system
    // picked.
    SimUdpSocket* s = SimUdpOpen(address, port, &port_, error);
    if (!s) return false;
    {
        // Set under send_mu_ because Send() on other threads reads socket_ under the same lock.
        std::lock_guard<std::mutex> lock(send_mu_);
        socket_ = s;
    }
    // The thread starts only once socket_ is set, since Run() reads it without the lock.
    thread_ = std::thread([this] {
        NameThisThread("devsim-udp");
        Run();
    });
    return true;
}

void UdpLink::Stop() {
    // Wakes Run() out of SimUdpWait so the thread can be joined, and only then closes the socket,
    // so the thread never uses a closed one. A second call, as from the destructor, finds socket_
    // null, and SimUdpClose ignores null.
    if (socket_) SimUdpWake(socket_);
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(send_mu_);
    SimUdpClose(socket_);
    socket_ = nullptr;
}

void UdpLink::Run() {
    LinkSink sink(cb_, "UDP");
    // The salt is read again for each datagram; a changed key byte throws away any partly
    // assembled frame.
    uint8_t salt = cb_.key_byte();
    auto reasm = std::make_unique<kvs::UdpReassembler>(&sink, salt);
    std::vector<uint8_t> buf(65536);
    for (;;) {
        const SimUdpWaitResult r = SimUdpWait(socket_);
        // Woken by Stop() or a wait error: the thread ends.
        if (r != SimUdpWaitResult::kData) return;
        SimUdpPeer from;
        const long got = SimUdpReceive(socket_, buf.data(), buf.size(), &from);
        if (got < 0) continue;
        {
            std::lock_guard<std::mutex> lock(send_mu_);
            // A new peer starts with an empty reassembly buffer.
            if (from.length != peer_.length ||
                std::memcmp(from.address, peer_.address, from.length) != 0) {
                peer_ = from;
                reasm = std::make_unique<kvs::UdpReassembler>(&sink, salt);
            }
        }
        uint8_t now = cb_.key_byte();
        if (now != salt) {
            salt = now;
            reasm = std::make_unique<kvs::UdpReassembler>(&sink, salt);
        }
        reasm->Feed(buf.data(), static_cast<size_t>(got));
    }
}

void UdpLink::Send(const uint8_t* msg, size_t n, bool corrupt) {
    std::vector<uint8_t> frame(n + kvs::kFrameHeadSize);
    // The third argument 0 gives the plain byte sum; a message that cannot be encoded is dropped.
    if (!kvs::EncodeFrame(msg, n, 0, frame.data())) return;
    // Adds 0x5A (mod 256) to byte 4 of the encoded frame so that the peer receives a damaged
    // frame.
    if (corrupt) frame[4] = static_cast<uint8_t>(frame[4] + 0x5A);
    std::lock_guard<std::mutex> lock(send_mu_);
    // Nothing is sent until some peer has been heard from.
    if (!peer_.length || !socket_) return;
    // Pieces of at most 1200 bytes, as the PC's receiver appends datagrams until a frame is whole.
    for (size_t off = 0; off < frame.size(); off += kvs::kUdpPiece) {
        // With 1200-byte pieces, a 3000-byte frame goes out as 1200, 1200 and 600.
        size_t len = std::min(kvs::kUdpPiece, frame.size() - off);
        SimUdpSendTo(socket_, frame.data() + off, len, peer_);
    }
}

// --- line pacing -------------------------------------------------------------------------------

LinePacer::LinePacer(int baud) {
    if (baud <= 0) return;
    // Ten bits per byte: 1e10 ns / baud, so 9600 baud gives 1,041,666 ns a byte.
    byte_time_ = std::chrono::nanoseconds(10'000'000'000LL / baud);
    // Bytes per second (baud/10) over 500 is about 2 ms of line: 115200 baud gives 23, and 9600
    // gives 960/500, which is 1.
    chunk_ = std::max<size_t>(1, static_cast<size_t>(baud) / 10 / 500);
}

void LinePacer::Begin() {
    // If the previous burst has not finished crossing, the new one queues behind it instead of
    // starting now.
    if (On()) free_ = std::max(free_, std::chrono::steady_clock::now());
}

void LinePacer::Pass(size_t n) {
    if (!On()) return;
    // Sleeping until the running total, not for n bytes from now, keeps one late wake-up from
    // delaying every later step.
    free_ += byte_time_ * static_cast<long long>(n);
    std::this_thread::sleep_until(free_);
}

}  // namespace devsim
