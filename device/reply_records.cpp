/*
 * Walks the records of a reply held as bytes, using the library's record iterator, and decodes
 * record texts from GBK.
 */
#include "device/reply_records.h"

#include "device/gbk_text.h"

QString RecordText(const KVS_RECORD& rec, unsigned index) {
    const char* t = KVS_RecordText(&rec, index);
    return t ? FromGbk(t) : QString();
}

bool ForEachRecord(const QByteArray& reply, const std::function<void(const KVS_RECORD&)>& each) {
    // Too short to hold a head, so no iterator is started and no record is visited.
    if (size_t(reply.size()) < sizeof(T_MSG_HEAD)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply.constData());
    KVS_RECORD_ITER it;
    KVS_RecordsBegin(&it, reinterpret_cast<const T_MSG_HEAD*>(bytes));
    // The end the head claims is clamped to the bytes actually held, so the walk stays inside the
    // array.
    if (it.end && it.end > bytes + reply.size()) it.end = bytes + reply.size();
    KVS_RECORD rec;
    while (KVS_RecordsNext(&it, &rec)) each(rec);
    return !it.bad;
}
