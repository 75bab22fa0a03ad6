/*
 * Computes the byte size of a batch read request from the GBK length of each name, splits name
 * lists into groups that fit a byte limit, and turns a batch reply back into its values.
 */
#include "model/batch_plan.h"

#include "device/gbk_text.h"

namespace {
constexpr int kMessageHead = 12;

// One entry's bytes in the list: its GBK form and the ';' after it.
int EntryBytes(const QString& name) { return int(ToGbk(name).size()) + 1; }
}  // namespace

// Worked example: for "a.b" and "定时器-1.x" the size is 13 + (3 + 1) + (10 + 1) = 28, since each
// Chinese character is two GBK bytes.
int BatchMessageBytes(const QStringList& names) {
    int bytes = kMessageHead + 1;  // head and the list's NUL
    for (const QString& name : names) bytes += EntryBytes(name);
    return bytes;
}

std::vector<QStringList> SplitBatchNames(const QStringList& names, int maxMessageBytes) {
    std::vector<QStringList> groups;
    QStringList group;
    int bytes = kMessageHead + 1;
    for (const QString& name : names) {
        const int entry = EntryBytes(name);
        // The check that the group is non-empty lets an oversized name still start a group. With a
        // limit of 21 and "a.b", "c.d", "e.f" (4 bytes each), the groups are [a.b, c.d] at 21
        // bytes and [e.f].
        if (!group.isEmpty() && bytes + entry > maxMessageBytes) {
            groups.push_back(group);
            group.clear();
            bytes = kMessageHead + 1;
        }
        group << name;
        bytes += entry;
    }
    if (!group.isEmpty()) groups.push_back(group);
    return groups;
}

bool BatchListable(const QString& name) {
    if (name.contains(QLatin1Char(';'))) return false;
    // Only the first '.' counts: "a.b.c" is listable, while "a." and ".b" are not.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1;
}

QString BatchName(const QString& component, const QString& attribute) {
    return component + QLatin1Char('.') + attribute;
}

bool BatchValuesOf(const QString& reply, qsizetype count, QStringList* values) {
    // An empty reply with a count of 1 splits into one empty value and is accepted.
    if (count == 0) {
        if (!reply.isEmpty()) return false;
        values->clear();
        return true;
    }
    QStringList split = reply.split(QLatin1Char(';'));
    // "v1;v2;" splits into one more (empty) entry than it holds values.
    if (reply.endsWith(QLatin1Char(';'))) split.removeLast();
    if (split.size() != count) return false;
    *values = split;
    return true;
}
