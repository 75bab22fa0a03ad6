/*
 * Adapts the device-call layer to the snapshot reader's source interface. Each Read method checks
 * the cancel flag, makes one CDevice request and maps its DeviceOutcome to a ReadStatus. Tree and
 * attribute replies are record streams walked by ForEachRecord. ReadValues groups names into batch
 * requests and falls back to single ReadValue calls when a batch cannot be used.
 */
#include "snapview/device_snapshot_source.h"

#include <algorithm>

#include "device/gbk_text.h"
#include "device/reply_records.h"

using kvs::snap::AttributeInfo;
using kvs::snap::ReadStatus;

namespace {

// Names in one batch request; well below the message's size for names of any usual length.
constexpr size_t kBatchNames = 64;

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
std::string U(const QString& text) { return text.toStdString(); }

// NotSent, and any value outside the named outcomes, both end as kNotSent.
ReadStatus StatusOf(const DeviceStatus& status) {
    switch (status.outcome) {
        case DeviceOutcome::Done:
            return ReadStatus::kDone;
        case DeviceOutcome::Refused:
            return ReadStatus::kRefused;
        case DeviceOutcome::NoAnswer:
            return ReadStatus::kNoAnswer;
        case DeviceOutcome::Malformed:
            return ReadStatus::kMalformed;
        case DeviceOutcome::NotSent:
            break;
    }
    return ReadStatus::kNotSent;
}

}  // namespace

ReadStatus CDeviceSnapshotSource::ReadTree(std::vector<kvs::snap::TreeType>* types) {
    types->clear();
    if (m_cancelled) return ReadStatus::kNotSent;
    const DeviceResult<QByteArray> reply = m_device.ComponentTree();
    if (!reply.Ok()) return StatusOf(reply);
    // Component records open a new type and instance records attach to the last one; records
    // without a name text are skipped. A false return from ForEachRecord gives kMalformed, and the
    // types gathered so far stay in *types.
    const bool whole = ForEachRecord(reply.value, [types](const KVS_RECORD& rec) {
        const QString name = RecordText(rec, 0);
        if (name.isNull()) return;
        if (rec.kind == KVS_KIND_COMPONENT) {
            types->push_back({U(name), {}});
        } else if (rec.kind == KVS_KIND_INSTANCE) {
            // An instance that comes before any component goes under an unnamed type instead of
            // being dropped.
            if (types->empty()) types->push_back({});
            types->back().instances.push_back(U(name));
        }
    });
    return whole ? ReadStatus::kDone : ReadStatus::kMalformed;
}

// ReadAttributes and ReadSlots both use this. Only attribute records with a name become entries,
// and each caller clears *out first.
ReadStatus CDeviceSnapshotSource::Records(const DeviceResult<QByteArray>& reply,
                                          std::vector<AttributeInfo>* out) const {
    if (!reply.Ok()) return StatusOf(reply);
    const bool whole = ForEachRecord(reply.value, [out](const KVS_RECORD& rec) {
        if (rec.kind != KVS_KIND_ATTRIBUTE) return;
        const QString name = RecordText(rec, 0);
        if (name.isNull()) return;
        AttributeInfo a;
        a.name = U(name);
        // A record without a value text is completed later by a batch read.
        if (const char* value = KVS_RecordText(&rec, 1)) a.value = U(FromGbk(value));
        a.flags = rec.flags;
        a.role = rec.role;
        out->push_back(std::move(a));
    });
    return whole ? ReadStatus::kDone : ReadStatus::kMalformed;
}

ReadStatus CDeviceSnapshotSource::ReadAttributes(const std::string& component,
                                                 std::vector<AttributeInfo>* out) {
    out->clear();
    if (m_cancelled) return ReadStatus::kNotSent;
    return Records(m_device.ComponentAttrInfo(Q(component)), out);
}

ReadStatus CDeviceSnapshotSource::ReadSlots(const std::string& component,
                                            std::vector<AttributeInfo>* out) {
    out->clear();
    if (m_cancelled) return ReadStatus::kNotSent;
    return Records(m_device.ComponentSlotInfo(Q(component)), out);
}

ReadStatus CDeviceSnapshotSource::ReadLink(const std::string& component, const std::string& slot,
                                           std::string* source) {
    if (m_cancelled) return ReadStatus::kNotSent;
    const DeviceResult<QString> link = m_device.GetAttributeLink(Q(component), Q(slot));
    // *source is written only on success; on failure it keeps whatever the caller put there.
    if (link.Ok()) *source = U(link.value);
    return StatusOf(link);
}

ReadStatus CDeviceSnapshotSource::ReadValue(const std::string& component,
                                            const std::string& attribute, std::string* value) {
    if (m_cancelled) return ReadStatus::kNotSent;
    const DeviceResult<QString> v = m_device.GetAttrVal(Q(component), Q(attribute));
    if (v.Ok()) *value = U(v.value);
    return StatusOf(v);
}

ReadStatus CDeviceSnapshotSource::ReadValues(
    const std::vector<std::pair<std::string, std::string>>& names,
    std::vector<std::string>* values) {
    values->clear();
    // Names go in groups of kBatchNames, so 150 names give batches 0–63, 64–127 and 128–149. An
    // empty list sends nothing and returns kDone.
    for (size_t start = 0; start < names.size(); start += kBatchNames) {
        if (m_cancelled) return ReadStatus::kNotSent;
        const size_t end = std::min(names.size(), start + kBatchNames);
        QString list;
        bool listable = true;
        for (size_t i = start; i < end; ++i) {
            const QString c = Q(names[i].first), a = Q(names[i].second);
            // A ';' inside a name would split the list in the wrong places, so such a batch skips
            // the batch request.
            listable &= !c.contains(u';') && !a.contains(u';');
            // The list reads "comp.attr;comp.attr;", one entry per name, in order.
            list += c + u'.' + a + u';';
        }
        std::vector<std::string> got;
        if (listable) {
            const DeviceResult<QString> v = m_device.GetBatchAttrVal(list, int(end - start));
            // A failed batch request ends the whole reading with its status, with no one-by-one
            // fallback.
            if (!v.Ok()) return StatusOf(v);
            // Each value ends with ';': a value holding one makes the count come out wrong.
            QStringList parts = v.value.split(u';');
            // Example: three values come back as "1;2;3;", which splits into four parts with the
            // last one empty; removing it leaves three.
            if (!parts.isEmpty() && parts.back().isEmpty()) parts.removeLast();
            if (size_t(parts.size()) == end - start)
                for (const QString& p : parts) got.push_back(U(p));
        }
        // Unlistable names, or a part count that does not match, make the whole batch read again
        // one value at a time, stopping at the first failure.
        if (got.size() != end - start) {
            got.clear();
            for (size_t i = start; i < end; ++i) {
                std::string v;
                const ReadStatus s = ReadValue(names[i].first, names[i].second, &v);
                if (s != ReadStatus::kDone) return s;
                got.push_back(std::move(v));
            }
        }
        // On an early return, values still holds the batches completed before it.
        values->insert(values->end(), got.begin(), got.end());
    }
    return ReadStatus::kDone;
}
