/*
 * Reads many "comp.attr" values through CDeviceModel. Names that BatchListable accepts are grouped
 * by SplitBatchNames and each group goes out as one batch read; the remaining names are read one
 * at a time afterwards. A group whose batch is not answered Ok is read again name by name through
 * ReadEach. The first request without an answer stops all further requests. The results are copied
 * back to the caller's order through the saved indexes.
 */
#include "model/batch_reader.h"

#include "model/device_model.h"

CBatchReader::CBatchReader(CDeviceModel& model, int maxMessageBytes)
    : m_model(model), m_maxMessageBytes(maxMessageBytes) {}

std::vector<std::optional<QString>> CBatchReader::Read(const QStringList& names,
                                                       std::vector<DeviceOutcome>* outcomes) {
    TValues values(size_t(names.size()));
    // A name not reached before the device fell silent keeps NoAnswer.
    TOutcomes met(size_t(names.size()), DeviceOutcome::NoAnswer);
    // Names that cannot stand in a list are read on their own, after the others.
    QStringList listed;
    // Example: for {"a.b", "x", "c.d"}, listedAt is {0, 2} and aloneAt is {1}, so "x" is read
    // alone after the batches and ends NotSent.
    std::vector<size_t> listedAt, aloneAt;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (BatchListable(names[i])) {
            listed << names[i];
            listedAt.push_back(size_t(i));
        } else {
            aloneAt.push_back(size_t(i));
        }
    }
    TValues got(listedAt.size());
    TOutcomes gotMet(listedAt.size(), DeviceOutcome::NoAnswer);
    // next is the index in got of the current group's first name. It moves one step per batched
    // value, or by the group's size after a name-by-name read.
    size_t next = 0;
    bool silent = false;
    for (const QStringList& group : SplitBatchNames(listed, m_maxMessageBytes)) {
        DeviceOutcome batch = DeviceOutcome::NotSent;
        if (m_batching) {
            const DeviceResult<QStringList> reply = m_model.ReadValues(group);
            if (reply.NoAnswer()) {
                silent = true;
                break;
            }
            // ReadValues returns Ok only with exactly one value per name, so these values fill
            // exactly this group's slots.
            if (reply.Ok()) {
                for (const QString& value : reply.value) {
                    gotMet[next] = DeviceOutcome::Done;
                    got[next++] = value;
                }
                // This skips the advance below, because next has already moved past the group.
                continue;
            }
            // An answered but failed batch keeps its outcome here; with batching off, it stays
            // NotSent.
            batch = reply.outcome;
        }
        bool allGiven = true;
        if (!ReadEach(group, got, gotMet, next, &allGiven)) {
            silent = true;
            break;
        }
        // A refusal of names that the device gives one by one: it does not read batches.
        if (batch == DeviceOutcome::Refused && allGiven) m_batching = false;
        next += size_t(group.size());
    }
    for (size_t i = 0; i < listedAt.size(); ++i) {
        values[listedAt[i]] = got[i];
        met[listedAt[i]] = gotMet[i];
    }
    // Once a request went unanswered, the names left for single reads keep NoAnswer and have no
    // value.
    for (size_t i : aloneAt) {
        if (silent) break;
        TValues value(1);
        TOutcomes valueMet(1, DeviceOutcome::NoAnswer);
        bool allGiven = true;
        silent = !ReadEach(QStringList{names[qsizetype(i)]}, value, valueMet, 0, &allGiven);
        values[i] = value[0];
        met[i] = valueMet[0];
    }
    if (outcomes) *outcomes = std::move(met);
    return values;
}

bool CBatchReader::ReadEach(const QStringList& names, TValues& values, TOutcomes& outcomes,
                            size_t at, bool* allGiven) {
    for (qsizetype i = 0; i < names.size(); ++i) {
        const qsizetype dot = names[i].indexOf(QLatin1Char('.'));
        // A name without a component before its first '.' is marked NotSent without any request
        // and counts as not given.
        if (dot <= 0) {
            outcomes[at + size_t(i)] = DeviceOutcome::NotSent;
            *allGiven = false;
            continue;
        }
        const DeviceResult<QString> value =
            m_model.ReadValue(names[i].left(dot), names[i].mid(dot + 1));
        // The outcome is stored before returning, so the name that got no answer shows NoAnswer.
        // Later names keep the NoAnswer that Read gave them.
        outcomes[at + size_t(i)] = value.outcome;
        if (value.NoAnswer()) return false;
        if (value.Ok())
            values[at + size_t(i)] = value.value;
        else
            *allGiven = false;
    }
    return true;
}
