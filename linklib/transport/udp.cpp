#include "udp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "connection_tap.h"
#include "connections.h"
#include "kvsh_vocab.h"
#include "log.h"
#include "msg.h"

CHWComm_Udp::CHWComm_Udp()
    : reassembler_(this, 0), tx_(new uint8_t[kvs::kMaxMessage + kvs::kFrameHeadSize]) {
    Tap().SetWay(KVS_WAY_UDP, name_);
}

CHWComm_Udp::~CHWComm_Udp() { Disconnect(); }

bool CHWComm_Udp::Open(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if (m_port) return false;
    // An unconnected socket sends anywhere, so the addresses that connect() refused for a
    // datagram peer (none, broadcast, multicast) are refused here with its report.
    if (a == 0 || a >= 224) {
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kUdpConnect);
        return false;
    }
    const uint32_t address = (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
    kvs::CUdpPort::AttachError error = kvs::CUdpPort::AttachError::kNone;
    bool started = false;
    std::shared_ptr<kvs::CUdpPort> port =
        kvs::CUdpPort::Attach(kLocalPort, address, kRemotePort, this, &error, &started);
    if (!port) {
        // A second connection to the same controller holds the port as surely as another
        // program would: its replies could not be told apart.
        kvs::Log(KVS_LEVEL_ERROR, error == kvs::CUdpPort::AttachError::kSocket
                                      ? kvs::TextId::kUdpSocket
                                      : kvs::TextId::kUdpBind);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(send_mu_);
        m_port = std::move(port);
        m_address = address;
    }
    SetLinkTiming(kRtoFloorUs, 0);
    EnableCallerReceive();
    if (started && settle_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms_));
    return true;
}

void CHWComm_Udp::OnDatagram(const uint8_t* data, size_t n) {
    if (m_datagrams < UINT16_MAX) ++m_datagrams;
    reassembler_.Feed(data, n);
}

CHWComm_Udp::PumpResult CHWComm_Udp::Pump(unsigned ms) {
    // m_port stays while requests are made (Disconnect runs with none in progress).
    switch (m_port ? m_port->CallerRead(ms) : kvs::CUdpPort::ReadResult::kWoken) {
        case kvs::CUdpPort::ReadResult::kRead:
            return PumpResult::kRead;
        case kvs::CUdpPort::ReadResult::kTimeout:
            return PumpResult::kTimeout;
        case kvs::CUdpPort::ReadResult::kBusy:
            return PumpResult::kBusy;
        default:
            return PumpResult::kWoken;
    }
}

void CHWComm_Udp::CallersWaiting(int count) {
    if (m_port) m_port->SetWaiting(this, count);
}

void CHWComm_Udp::OnFrameMessage(const uint8_t* msg, size_t n) {
    kvs::capture::ReceivedFrame frame(Tap(), msg - kvs::kFrameHeadSize, n + kvs::kFrameHeadSize,
                                      msg, n, m_datagrams);
    m_datagrams = 0;
    RecvMsg(msg, static_cast<int>(n));
}

void CHWComm_Udp::OnFrameError(kvs::FrameError error, unsigned a, unsigned b) {
    kvs::ReportFrameError(name_, error, a, b);
}

void CHWComm_Udp::OnFrameRejected(kvs::FrameError error, unsigned a, unsigned b,
                                  const uint8_t* bytes, size_t n) {
    OnFrameError(error, a, b);
    Tap().FrameRejected(kvs::capture::RejectedState(error), bytes, n, a, b);
    // After an overflow the datagram being fed starts the next frame.
    m_datagrams = error == kvs::FrameError::kOverflow ? 1 : 0;
}

bool CHWComm_Udp::SendMsg(const uint8_t* msg, int length) {
    if (!msg || length < 0 || static_cast<size_t>(length) > kvs::kMaxMessage) return false;
    std::lock_guard<std::mutex> lock(send_mu_);
    const size_t total =
        kvs::EncodeFrame(msg, static_cast<size_t>(length), kvs::KeyByte(), tx_.get());
    Tap().FrameSent(tx_.get(), total, static_cast<uint16_t>((total + kPieceSize - 1) / kPieceSize));
    if (SendPiecesLocked(tx_.get(), total)) return true;
    Tap().SendFailed();
    return false;
}

bool CHWComm_Udp::SendPiecesLocked(const uint8_t* p, size_t total) {
    // A frame whose middle piece was lost cannot be reassembled by the controller, so the
    // first failing piece ends the send as a failure.
    while (total > kPieceSize) {
        if (!SendFrameLocked(p, kPieceSize)) return false;
        p += kPieceSize;
        total -= kPieceSize;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPiecePauseMs));
    }
    return SendFrameLocked(p, total);
}

bool CHWComm_Udp::SendFrame(const uint8_t* data, int length) {
    if (!data || length < 0) return false;
    std::lock_guard<std::mutex> lock(send_mu_);
    return SendFrameLocked(data, static_cast<size_t>(length));
}

bool CHWComm_Udp::SendFrameLocked(const uint8_t* data, size_t length) {
    if (!m_port) {
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kUdpNotConnected);
        return false;
    }
    if (!m_port->SendTo(m_address, kRemotePort, data, length)) {
        kvs::Log(KVS_LEVEL_ERROR, kvs::TextId::kUdpSendError);
        return false;
    }
    return true;
}

void CHWComm_Udp::Disconnect() {
    // m_port changes only on the owning thread, which this is.
    if (!m_port) return;
    // Detached first, without the send lock: a delivery in progress may be a receive callback
    // that sends on this connection, and Detach waits for it to end.
    m_port->Detach(m_address, kRemotePort);
    std::shared_ptr<kvs::CUdpPort> port;
    {
        std::lock_guard<std::mutex> lock(send_mu_);
        port = std::move(m_port);
    }
    kvs::CUdpPort::Release(port);
}

namespace kvs {

CKVSH_BaseComm* OpenUdpConnection(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    auto* conn = new CHWComm_Udp;
    if (conn->Open(a, b, c, d)) return conn;
    delete conn;
    return nullptr;
}

}  // namespace kvs
