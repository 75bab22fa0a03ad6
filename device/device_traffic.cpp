/*
 * Converts traffic events between the link library's C records and owned TTrafficEvent copies, in
 * both directions. FromLibrary copies every field, decodes the three texts from GBK and copies
 * both frames, so the result keeps no pointer into library memory. SaveTrafficEvents goes the
 * other way. It builds library records whose text pointers point into a local list of GBK buffers
 * and whose frame pointers point into the events' own bytes. It then passes the whole array to the
 * library's capture writer in one call, so the events must stay alive until that call returns.
 */
#include "device/device_traffic.h"

#include <QFile>
#include <list>

#include "device/gbk_text.h"

TTrafficEvent TTrafficEvent::FromLibrary(const KVS_TRAFFIC_EVENT& e) {
    TTrafficEvent t;
    // The enum's values are the library's KVS_TRAFFIC_* constants, so the cast keeps the number as
    // it is.
    t.kind = Kind(e.kind);
    t.connection = e.connection;
    t.way = e.way;
    t.cmd = e.cmd;
    t.request = e.request;
    t.result = e.result;
    t.status = e.status;
    t.state = e.state;
    t.lost = e.lost;
    t.timeUs = e.time_us;
    t.roundTripUs = e.round_trip_us;
    // Without a length limit FromGbk reads up to the NUL, and a null pointer gives a null QString.
    t.operation = FromGbk(e.operation);
    t.object = FromGbk(e.object);
    t.reason = FromGbk(e.reason);
    t.requestLength = e.request_length;
    t.replyLength = e.reply_length;
    // A null frame or a length of zero or less leaves the frame empty; otherwise the bytes are
    // copied.
    if (e.request_frame && e.request_frame_length > 0)
        t.requestFrame =
            QByteArray(reinterpret_cast<const char*>(e.request_frame), e.request_frame_length);
    if (e.reply_frame && e.reply_frame_length > 0)
        t.replyFrame =
            QByteArray(reinterpret_cast<const char*>(e.reply_frame), e.reply_frame_length);
    return t;
}

bool SaveTrafficEvents(const QString& path, const std::vector<const TTrafficEvent*>& events) {
    // The library's records point into memory that must outlive the call: the GBK texts are
    // kept in a list whose elements never move.
    std::list<QByteArray> texts;
    // Each call adds one buffer, three per event, and returns a pointer into that newest buffer.
    auto gbk = [&texts](const QString& s) {
        texts.push_back(ToGbk(s));
        return texts.back().constData();
    };
    std::vector<KVS_TRAFFIC_EVENT> records;
    // The records only point outward into the texts and events, so this reservation only saves
    // regrowth.
    records.reserve(events.size());
    for (const TTrafficEvent* t : events) {
        // Value-initialised, so any library field not set below is zero.
        KVS_TRAFFIC_EVENT e{};
        e.kind = int(t->kind);
        e.connection = t->connection;
        e.way = t->way;
        e.cmd = t->cmd;
        e.request = t->request;
        e.result = t->result;
        e.status = t->status;
        e.state = t->state;
        e.lost = t->lost;
        e.time_us = t->timeUs;
        e.round_trip_us = t->roundTripUs;
        e.operation = gbk(t->operation);
        e.object = gbk(t->object);
        e.reason = gbk(t->reason);
        e.request_length = t->requestLength;
        e.reply_length = t->replyLength;
        // An empty frame goes out as a null pointer with length 0, the same form FromLibrary
        // treats as no frame.
        e.request_frame = t->requestFrame.isEmpty()
                              ? nullptr
                              : reinterpret_cast<const unsigned char*>(t->requestFrame.constData());
        e.request_frame_length = int(t->requestFrame.size());
        e.reply_frame = t->replyFrame.isEmpty()
                            ? nullptr
                            : reinterpret_cast<const unsigned char*>(t->replyFrame.constData());
        e.reply_frame_length = int(t->replyFrame.size());
        records.push_back(e);
    }
    // The path is passed in the local 8-bit file-name encoding that the C API expects. The
    // library's success flag is returned unchanged.
    return KVS_SaveTrafficCapture(QFile::encodeName(path).constData(), records.data(),
                                  int(records.size()));
}
