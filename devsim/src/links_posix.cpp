// POSIX platform file of the device's transports: the UDP socket and the pseudo terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "frame.h"
#include "links.h"

namespace devsim {

namespace {

// Reads errno as it stands, so it must run straight after the failing call.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Resets to -1 so that a second Stop() or error path does not close the number again.
void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

bool MakeWake(int wake[2]) {
    // Non-blocking, so Wake() never blocks on a full pipe. Nothing ever reads the pipe, so after
    // one wake it stays readable and every later wait returns at once.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    return true;
}

void Wake(int wake[2]) {
    if (wake[1] >= 0) {
        char c = 1;
        // The result is ignored: if the pipe is full, it is already readable and the waiter wakes
        // anyway.
        ssize_t r = ::write(wake[1], &c, 1);
        (void)r;
    }
}

}  // namespace

// --- UDP socket --------------------------------------------------------------------------------

struct SimUdpSocket {
    int fd = -1;
    int wake[2] = {-1, -1};
};

SimUdpSocket* SimUdpOpen(const std::string& address, uint16_t port, uint16_t* bound_port,
                         std::string* error) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Only a numeric IPv4 address is accepted, and it is checked before any socket is made.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        if (error) *error = "bad IPv4 address: " + address;
        return nullptr;
    }
    auto s = std::make_unique<SimUdpSocket>();
    s->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s->fd < 0) {
        if (error) *error = Errno("socket");
        return nullptr;
    }
    // Asks for 1 MiB buffers both ways, and the results are ignored; the kernel may grant less.
    int big = 1 << 20;
    ::setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    if (::bind(s->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error) *error = Errno(("bind " + address + ":" + std::to_string(port)).c_str());
        // release() hands the pointer to SimUdpClose, which closes the socket and deletes the
        // struct, so it is freed exactly once.
        SimUdpClose(s.release());
        return nullptr;
    }
    // getsockname reads back the real port when port 0 was asked for.
    socklen_t sl = sizeof sa;
    ::getsockname(s->fd, reinterpret_cast<sockaddr*>(&sa), &sl);
    *bound_port = ntohs(sa.sin_port);
    if (!MakeWake(s->wake)) {
        if (error) *error = Errno("pipe");
        SimUdpClose(s.release());
        return nullptr;
    }
    return s.release();
}

SimUdpWaitResult SimUdpWait(SimUdpSocket* s) {
    for (;;) {
        // Waits without a time limit on both the socket and the wake pipe.
        pollfd p[2] = {{s->fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return SimUdpWaitResult::kError;
        }
        // The wake pipe is checked first, so Stop() wins even while data is waiting; any event on
        // the pipe, errors included, counts as a wake.
        if (p[1].revents) return SimUdpWaitResult::kWoken;
        // Socket events other than POLLIN, such as an error, just poll again.
        if (p[0].revents & POLLIN) return SimUdpWaitResult::kData;
    }
}

long SimUdpReceive(SimUdpSocket* s, uint8_t* buf, size_t cap, SimUdpPeer* from) {
    sockaddr_storage a{};
    socklen_t al = sizeof a;
    ssize_t got = ::recvfrom(s->fd, buf, cap, 0, reinterpret_cast<sockaddr*>(&a), &al);
    if (got < 0) return -1;
    // The sender's address is cut to fit SimUdpPeer's buffer; Run() compares peers by this length
    // and these bytes.
    from->length = std::min<unsigned>(al, sizeof from->address);
    std::memcpy(from->address, &a, from->length);
    return static_cast<long>(got);
}

// MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the result is ignored, so a lost piece is
// simply lost.
void SimUdpSendTo(SimUdpSocket* s, const uint8_t* data, size_t n, const SimUdpPeer& to) {
    ::sendto(s->fd, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to.address),
             to.length);
}

void SimUdpWake(SimUdpSocket* s) { Wake(s->wake); }

void SimUdpClose(SimUdpSocket* s) {
    if (!s) return;
    CloseFd(&s->fd);
    CloseFd(&s->wake[0]);
    CloseFd(&s->wake[1]);
    delete s;
}

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// --- pseudo terminal -----------------------------------------------------------------------------

std::string PtyLink::Start(const std::string& link_path, std::string* error) {
    // The slave side can only be opened after grantpt and unlockpt succeed on the master.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        if (error) *error = Errno("posix_openpt");
        CloseFd(&master_);
        return {};
    }
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        if (error) *error = Errno("ptsname");
        CloseFd(&master_);
        return {};
    }
    // Held open until Stop(), so the master does not see a hang-up while no client has the
    // terminal open.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        if (error) *error = Errno("open slave");
        CloseFd(&master_);
        return {};
    }
    // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!link_path.empty()) {
        struct stat st {};
        // Replace an old symbolic link, never a file that is something else.
        if (::lstat(link_path.c_str(), &st) == 0) {
            // Refuses to replace anything that is not a symbolic link and closes both ends before
            // returning.
            if (!S_ISLNK(st.st_mode)) {
                if (error) *error = link_path + " exists and is not a symbolic link";
                CloseFd(&slave_);
                CloseFd(&master_);
                return {};
            }
            ::unlink(link_path.c_str());
        }
        if (::symlink(name, link_path.c_str()) != 0) {
            if (error) *error = Errno(("symlink " + link_path).c_str());
            CloseFd(&slave_);
            CloseFd(&master_);
            return {};
        }
        // Kept so that Stop() removes the link again.
        link_path_ = link_path;
    }
    if (!MakeWake(wake_)) {
        if (error) *error = Errno("pipe");
        // Stop() here removes the link and closes the descriptors; no thread exists yet, so the
        // join is skipped.
        Stop();
        return {};
    }
    thread_ = std::thread([this] {
        NameThisThread("devsim-pty");
        Run();
    });
    return name;
}

void PtyLink::Stop() {
    // Does nothing if the wake pipe was never made, because Wake() skips a -1 end.
    Wake(wake_);
    if (thread_.joinable()) thread_.join();
    if (!link_path_.empty()) ::unlink(link_path_.c_str());
    link_path_.clear();
    // The descriptors are closed under send_mu_, so a Send() in progress finishes before master_
    // becomes -1, and a later one sees -1 and stops.
    std::lock_guard<std::mutex> lock(send_mu_);
    CloseFd(&slave_);
    CloseFd(&master_);
    CloseFd(&wake_[0]);
    CloseFd(&wake_[1]);
}

void PtyLink::Run() {
    LinkSink sink(cb_, "串口");
    uint8_t salt = cb_.key_byte();
    auto reasm = std::make_unique<kvs::SerialReassembler>(&sink, salt);
    bool in_burst = false;
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        // The wake pipe had no event and the master has nothing to read: wait again.
        if (!(p[0].revents & POLLIN)) continue;
        uint8_t now = cb_.key_byte();
        if (now != salt) {
            salt = now;
            reasm = std::make_unique<kvs::SerialReassembler>(&sink, salt);
        }
        // A full buffer with no complete frame is thrown away, so the read below always has room;
        // the overlong frame's bytes are lost.
        if (reasm->Space() == 0) reasm->Reset();
        size_t room = reasm->Space();
        // When paced, a read takes at most one chunk, about 2 ms of line.
        if (read_pace_.On()) room = std::min(room, read_pace_.Chunk());
        // Reads straight into the reassembler's free space, and Commit() below adds the bytes once
        // pacing has let them cross.
        ssize_t got = ::read(master_, reasm->WritePtr(), room);
        if (got > 0) {
            // A short read drained what had come: the next bytes start a burst of their own.
            if (!in_burst) read_pace_.Begin();
            // A full read (23 of 23) keeps the burst going; a short one (5 of 23) means the next
            // read calls Begin() again, which starts from now if the line is idle.
            in_burst = static_cast<size_t>(got) == room;
            read_pace_.Pass(static_cast<size_t>(got));
            // exchange clears the stall flag as it tests it. TCIFLUSH on the slave drops what the
            // device wrote that the client never read, and it runs under send_mu_ so that no
            // Send() writes during the flush.
            if (stalled_.exchange(false)) {
                // A reader is back after nobody read for a while: what waits unread is stale.
                std::lock_guard<std::mutex> lock(send_mu_);
                ::tcflush(slave_, TCIFLUSH);
            }
            reasm->Commit(static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            ::usleep(20000);  // no reader side for now: do not spin
    }
}

void PtyLink::Send(const uint8_t* msg, size_t n, bool corrupt) {
    std::vector<uint8_t> frame(n + kvs::kFrameHeadSize);
    if (!kvs::EncodeFrame(msg, n, 0, frame.data())) return;
    if (corrupt) frame[4] = static_cast<uint8_t>(frame[4] + 0x5A);
    std::lock_guard<std::mutex> lock(send_mu_);
    size_t off = 0;
    // Begin() is called under send_mu_, so bursts from different threads queue one after another
    // on the same pacer.
    send_pace_.Begin();
    // The master is non-blocking: wait a little for room, and give up on a reader that has gone
    // away rather than block the device.
    while (master_ >= 0 && off < frame.size()) {
        size_t step = frame.size() - off;
        if (send_pace_.On()) {
            step = std::min(step, send_pace_.Chunk());
            // Sleeps before writing, so each chunk appears on the master only after it would have
            // crossed the line.
            send_pace_.Pass(step);  // the bytes arrive once they have crossed the line
        }
        const size_t end = off + step;
        while (master_ >= 0 && off < end) {
            // A partial write moves off on and the loop writes the rest of the step.
            ssize_t w = ::write(master_, frame.data() + off, end - off);
            if (w > 0) {
                off += static_cast<size_t>(w);
                continue;
            }
            // A real write error drops the rest of the frame.
            if (w < 0 && errno != EAGAIN && errno != EINTR) return;
            // With nobody reading, drop at once instead of holding up the work loop every time.
            if (stalled_) return;
            pollfd p{master_, POLLOUT, 0};
            // Waits up to one second for room. On a timeout or error the link counts as stalled,
            // and later sends drop at once until Run() sees the client read again.
            if (::poll(&p, 1, 1000) <= 0) {
                stalled_ = true;
                return;
            }
        }
    }
}

}  // namespace devsim
