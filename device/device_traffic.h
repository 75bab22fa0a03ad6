// The library's traffic events and link numbers in the program's terms: owned copies with
// QString texts, made on the library's observer thread and safe to hand to any other thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "kvsh_user.h"

// One request/reply pair, unsolicited message, rejected frame or count of lost events.
struct TTrafficEvent {
    enum class Kind {
        Pair = KVS_TRAFFIC_PAIR,
        Unsolicited = KVS_TRAFFIC_UNSOLICITED,
        Rejected = KVS_TRAFFIC_REJECTED,
        Lost = KVS_TRAFFIC_LOST
    };
    Kind kind = Kind::Pair;
    int connection = 0;
    int way = 0;           // KVS_WAY_*
    int cmd = -1;          // -1: the bytes hold no message head
    unsigned request = 0;  // pairs: the request's number on its connection
    int result = KVS_RESULT_NOT_SENT;
    int status = -1;  // the reply's status byte; -1 without a reply
    int state = KVS_FRAME_OK;
    unsigned lost = 0;
    int64_t timeUs = 0;  // microseconds since 1970-01-01 UTC
    int64_t roundTripUs = 0;
    QString operation;
    QString object;
    QString reason;
    int requestLength = 0;
    int replyLength = 0;
    QByteArray requestFrame;
    QByteArray replyFrame;

    // The copy of a library event (texts from GBK, frames copied).
    static TTrafficEvent FromLibrary(const KVS_TRAFFIC_EVENT& event);
};

// A connection's retransmission numbers (see KVS_LINK_STATS).
struct TLinkStats {
    uint64_t requests = 0;
    uint64_t retransmissions = 0;
    uint64_t noAnswer = 0;
    uint64_t strays = 0;
    uint32_t srttUs = 0;
    uint32_t rttvarUs = 0;
    uint32_t rtoUs = 0;
};

// Writes events into a pcapng file in the library's capture format. False (the library logs
// why) when the file cannot be written.
bool SaveTrafficEvents(const QString& path, const std::vector<const TTrafficEvent*>& events);
