/*
 * Reads a component tree, attribute and slot records, links and values through the mKVS_ calls on
 * m_handle, returning text as UTF-8 and failures as a ReadStatus. Text arrives in GBK. FromWire
 * converts it and, when the text changed, stores the original bytes in m_wire. ToWire can then
 * send a name back byte for byte instead of re-encoding it. Record replies are walked with the
 * KVS_Records iterator, and a bad iterator makes the read kMalformed.
 */
#include "link_snapshot_source.h"

#include <algorithm>

#include "gbk.h"
#include "kvsh_records.h"

namespace kvsh {

using kvs::snap::AttributeInfo;
using kvs::snap::ReadStatus;

namespace {

// Names in one batch request; well below the message's size for names of any usual length.
constexpr size_t kBatchNames = 64;

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// ASCII, code page 936's one-byte euro sign, and lead bytes each followed by a trail byte.
// Converters disagree on other bytes (iconv refuses them, Windows maps some to private
// use), so only such text is converted whole.
bool IsWellFormedGbk(const std::string& gbk) {
    for (size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        if (c <= 0x80) continue;
        // A lead byte that is last, or whose next byte is not a trail byte, rejects the whole
        // string, e.g. "\x81" alone or "\x81\x7F".
        if (!IsGbkLead(c) || i + 1 >= gbk.size() ||
            !IsGbkTrail(static_cast<unsigned char>(gbk[i + 1])))
            return false;
        ++i;
    }
    return true;
}

}  // namespace

std::string GbkToUtf8Kept(const std::string& gbk) {
    // Every '?' of the result that the input did not have stands for a byte iconv refused.
    if (IsWellFormedGbk(gbk)) {
        std::string whole = kvs::GbkToUtf8(gbk);
        // E.g. an input with one '?' whose result holds two means a pair was refused, so the
        // byte-by-byte path below is taken instead.
        if (std::count(whole.begin(), whole.end(), '?') == std::count(gbk.begin(), gbk.end(), '?'))
            return whole;
    }
    // Converts piece by piece. ASCII is copied, 0x80 is converted alone, and a lead-trail pair is
    // converted when iconv accepts it. Any other byte is copied raw, so the result keeps every
    // input byte but need not be valid UTF-8.
    std::string out;
    for (size_t i = 0; i < gbk.size();) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == 0x80) {
            out += kvs::GbkToUtf8(std::string(1, static_cast<char>(c)));
            ++i;
            continue;
        }
        if (IsGbkLead(c) && i + 1 < gbk.size() &&
            IsGbkTrail(static_cast<unsigned char>(gbk[i + 1]))) {
            const std::string pair = gbk.substr(i, 2);
            const std::string u = kvs::GbkToUtf8(pair);
            // A refused pair copies only its lead byte. The trail byte is then handled as the next
            // position, and one in 0x40..0x7E is copied as ASCII.
            if (u.find('?') == std::string::npos) {
                out += u;
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
        ++i;
    }
    return out;
}

std::string CLinkSnapshotSource::FromWire(const char* gbk) {
    std::string wire = gbk ? gbk : "";
    std::string utf8 = GbkToUtf8Kept(wire);
    // Only text that conversion changed is stored. emplace keeps the first wire form when two wire
    // strings give the same UTF-8.
    if (utf8 != wire) m_wire.emplace(utf8, wire);
    return utf8;
}

std::string CLinkSnapshotSource::ToWire(const std::string& utf8) {
    auto it = m_wire.find(utf8);
    // Text never seen through FromWire, or unchanged by it, is re-encoded with Utf8ToGbk.
    return it != m_wire.end() ? it->second : kvs::Utf8ToGbk(utf8);
}

ReadStatus CLinkSnapshotSource::Outcome() const {
    // Any result code other than the four below, unknown ones included, reads as kNotSent.
    switch (mKVS_GetLastResult(m_handle, nullptr)) {
        case KVS_RESULT_DONE:
            return ReadStatus::kDone;
        case KVS_RESULT_REFUSED:
            return ReadStatus::kRefused;
        case KVS_RESULT_NO_ANSWER:
            return ReadStatus::kNoAnswer;
        case KVS_RESULT_MALFORMED:
            return ReadStatus::kMalformed;
        default:
            return ReadStatus::kNotSent;
    }
}

ReadStatus CLinkSnapshotSource::ReadTree(std::vector<kvs::snap::TreeType>* types) {
    types->clear();
    const T_MSG_HEAD* r = mKVS_GetComponentTree(m_handle);
    // A null reply means the request failed, and the last result tells why. A nonzero status in a
    // reply means a refusal.
    if (!r) return Outcome();
    if (KVS_STATUS(r) != 0) return ReadStatus::kRefused;
    KVS_RECORD_ITER it;
    KVS_RECORD rec;
    KVS_RecordsBegin(&it, r);
    while (KVS_RecordsNext(&it, &rec)) {
        const char* name = KVS_RecordText(&rec, 0);
        // A record without name text is skipped.
        if (!name) continue;
        if (rec.kind == KVS_KIND_COMPONENT) {
            types->push_back({FromWire(name), {}});
        } else if (rec.kind == KVS_KIND_INSTANCE) {
            // An instance that comes before any component is kept under a type with an empty name.
            if (types->empty()) types->push_back({});
            types->back().instances.push_back(FromWire(name));
        }
    }
    // Types read before a bad record stay in the output even when the result is kMalformed.
    return it.bad ? ReadStatus::kMalformed : ReadStatus::kDone;
}

ReadStatus CLinkSnapshotSource::Records(const T_MSG_HEAD* reply, std::vector<AttributeInfo>* out) {
    out->clear();
    if (!reply) return Outcome();
    if (KVS_STATUS(reply) != 0) return ReadStatus::kRefused;
    KVS_RECORD_ITER it;
    KVS_RECORD rec;
    KVS_RecordsBegin(&it, reply);
    while (KVS_RecordsNext(&it, &rec)) {
        // Only attribute records with a name are kept. A missing value text leaves a.value empty.
        if (rec.kind != KVS_KIND_ATTRIBUTE) continue;
        const char* name = KVS_RecordText(&rec, 0);
        if (!name) continue;
        AttributeInfo a;
        a.name = FromWire(name);
        if (const char* value = KVS_RecordText(&rec, 1)) a.value = FromWire(value);
        a.flags = rec.flags;
        a.role = rec.role;
        out->push_back(std::move(a));
    }
    return it.bad ? ReadStatus::kMalformed : ReadStatus::kDone;
}

ReadStatus CLinkSnapshotSource::ReadAttributes(const std::string& component,
                                               std::vector<AttributeInfo>* out) {
    return Records(mKVS_GetComponentAttrInfo(m_handle, ToWire(component).c_str()), out);
}

ReadStatus CLinkSnapshotSource::ReadSlots(const std::string& component,
                                          std::vector<AttributeInfo>* out) {
    return Records(mKVS_GetComponentSlotInfo(m_handle, ToWire(component).c_str()), out);
}

ReadStatus CLinkSnapshotSource::ReadLink(const std::string& component, const std::string& slot,
                                         std::string* source) {
    const char* v =
        mKVS_GetAttributeLink(m_handle, ToWire(component).c_str(), ToWire(slot).c_str());
    if (!v) return Outcome();
    *source = FromWire(v);
    return ReadStatus::kDone;
}

ReadStatus CLinkSnapshotSource::ReadValue(const std::string& component,
                                          const std::string& attribute, std::string* value) {
    const char* v = mKVS_GetAttrVal(m_handle, ToWire(component).c_str(), ToWire(attribute).c_str());
    if (!v) return Outcome();
    *value = FromWire(v);
    return ReadStatus::kDone;
}

ReadStatus CLinkSnapshotSource::ReadValues(
    const std::vector<std::pair<std::string, std::string>>& names,
    std::vector<std::string>* values) {
    values->clear();
    // Names go in batches of kBatchNames, e.g. 130 names make requests of 64, 64 and 2.
    for (size_t start = 0; start < names.size(); start += kBatchNames) {
        const size_t end = std::min(names.size(), start + kBatchNames);
        std::string list;
        bool listable = true;
        for (size_t i = start; i < end; ++i) {
            const std::string c = ToWire(names[i].first), a = ToWire(names[i].second);
            // A ';' inside a wire name would split the list, so the whole batch is read one value
            // at a time instead.
            listable &= c.find(';') == std::string::npos && a.find(';') == std::string::npos;
            // The list reads "comp.attr;" for each name in order, which gives the request count
            // end - start.
            list += c + "." + a + ";";
        }
        std::vector<std::string> got;
        if (listable) {
            const char* v =
                mKVS_GetBatchAttrVal(m_handle, list.c_str(), static_cast<int>(end - start));
            if (!v) return Outcome();
            // A value holding ';' cannot be told apart in the list: such a batch is read again
            // one value at a time.
            const std::string text = v;
            // Each value runs up to its ';'. Text after the last ';' is dropped, and a count that
            // differs from the request sends the batch to the single reads below.
            for (size_t p = 0, semi; (semi = text.find(';', p)) != std::string::npos; p = semi + 1)
                got.push_back(FromWire(text.substr(p, semi - p).c_str()));
        }
        if (got.size() != end - start) {
            got.clear();
            for (size_t i = start; i < end; ++i) {
                std::string v;
                const ReadStatus s = ReadValue(names[i].first, names[i].second, &v);
                // The first failing single read ends the call. Values from earlier batches stay in
                // values.
                if (s != ReadStatus::kDone) return s;
                got.push_back(std::move(v));
            }
        }
        values->insert(values->end(), got.begin(), got.end());
    }
    return ReadStatus::kDone;
}

}  // namespace kvsh
