// CHWComm_Udp: a connection to the controller over UDP datagrams, from local port 30000 to the
// controller's port 30001.
//
// Frames longer than 1200 bytes leave in pieces of at most 1200 bytes with a 10 ms pause after
// each piece but the last; a per-connection send lock keeps the pieces of two frames from
// interleaving. Every UDP connection of the process shares the socket of local port 30000
// (CUdpPort), whose reader hands this connection the datagrams of its controller: the port's
// receive thread, or a caller waiting alone for its reply, which reads the socket itself; the
// connection reassembles frames and hands whole messages to RecvMsg. One controller address
// has at most one connection at a time.
//
// Threading: Open and the destructor run on the owning thread, with no request in progress.
// SendMsg/SendFrame may be called from any thread (serialised by the send lock). The port's
// reader of the moment alone touches the reassembly state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "basecomm.h"
#include "frame.h"
#include "udp_port.h"

class CHWComm_Udp : public CKVSH_BaseComm, private kvs::FrameListener, private kvs::UdpPeerSink {
  public:
    static constexpr uint16_t kLocalPort = 30000;
    static constexpr uint16_t kRemotePort = 30001;
    static constexpr unsigned kPieceSize = 1200;
    static constexpr unsigned kPiecePauseMs = 10;
    static constexpr unsigned kSettleMs = 200;
    // The least retransmission time over UDP: above the round trips a loaded host adds to a
    // quick controller (bench/linklib/README.md, "Retransmission floors").
    static constexpr uint32_t kRtoFloorUs = 5000;

    CHWComm_Udp();
    ~CHWComm_Udp() override;

    // Opens the link to a.b.c.d (first byte = first number): joins the port's shared socket,
    // opening it and starting its receive thread when this is the process's first UDP
    // connection. Fails (bind report) when another connection of the process talks to the
    // same controller. On failure the reason has been logged and nothing is left open.
    bool Open(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    // Frames msg and sends it in pieces; false when any piece could not be sent.
    bool SendMsg(const uint8_t* msg, int length) override;
    // Sends raw bytes as one datagram to the controller.
    virtual bool SendFrame(const uint8_t* data, int length);
    // Leaves the shared socket (the last connection closes it and stops its receive thread);
    // safe to call twice.
    void Disconnect();

    // How long Open waits after starting the port's receive thread (tests shorten it).
    void SetSettleMs(unsigned ms) { settle_ms_ = ms; }

  protected:
    PumpResult Pump(unsigned ms) override;
    void CallersWaiting(int count) override;

  private:
    void OnFrameMessage(const uint8_t* msg, size_t n) override;
    void OnFrameError(kvs::FrameError error, unsigned a, unsigned b) override;
    void OnFrameRejected(kvs::FrameError error, unsigned a, unsigned b, const uint8_t* bytes,
                         size_t n) override;
    void OnDatagram(const uint8_t* data, size_t n) override;
    void OnInputEmpty() override { NoteInputEmpty(); }
    void OnInputFree() override { NoteInputFree(); }
    bool SendFrameLocked(const uint8_t* data, size_t length);
    bool SendPiecesLocked(const uint8_t* frame, size_t total);

    // The UDP transport has no port name of its own; frame reports print this.
    char name_[64] = "CHWComm_Udp";
    std::shared_ptr<kvs::CUdpPort> m_port;  // null when not open
    uint32_t m_address = 0;                 // the controller, host order
    kvs::UdpReassembler reassembler_;
    uint16_t m_datagrams = 0;  // datagrams in the frame being reassembled (captures)
    std::mutex send_mu_;  // guards m_port for senders, tx_ and the order of pieces on the socket
    std::unique_ptr<uint8_t[]> tx_;  // the frame being sent
    unsigned settle_ms_ = kSettleMs;
};
