// Messages the device sends unasked: monitor events of the watched attributes (command 20) and
// information lines (command 100).
#include "kvsh_vocab.h"
#include "model.h"
#include "text.h"

namespace devsim {

// Queues an information line. It joins the last queued message when that message already holds
// information lines and has fewer than 32 of them; otherwise it starts a new message. Forty
// consecutive calls give two messages, of 32 and 8 lines.
void Model::Info(int8_t level, const std::string& text) {
    if (!out_.empty() && out_.back().cmd == KVS_UNSOLICITED_INFO_LINES &&
        out_.back().lines.size() < 32) {
        out_.back().lines.emplace_back(level, text);
        return;
    }
    Unsolicited u;
    u.cmd = KVS_UNSOLICITED_INFO_LINES;
    u.lines.emplace_back(level, text);
    out_.push_back(std::move(u));
}

// Swapping hands the whole queue over and leaves it empty, so each message is taken exactly once.
std::vector<Unsolicited> Model::TakeUnsolicited() {
    std::vector<Unsolicited> out;
    out.swap(out_);
    return out;
}

// Each table entry reads "name@cond". With cond "change", any difference from the last seen value
// fires. With any other cond, it fires only when the value becomes equal to cond: with cond
// "true", going from "false" to "true" fires once, and staying "true" does not fire again.
void Model::CheckMonitors() {
    const std::string& table = comps_.front()->Find(KVS_ATTR_MONITOR_TABLE)->value;
    // Does nothing only while there is no table and none was seen before. Clearing the table still
    // takes one pass, which records the empty table.
    if (table.empty() && monitor_table_seen_.empty()) return;
    auto entries = SplitList(table);
    // A changed table text resets every entry's last value. The first pass over the new table then
    // records values without firing.
    bool fresh = table != monitor_table_seen_;
    if (fresh) {
        monitor_table_seen_ = table;
        monitor_last_.assign(entries.size(), std::string());
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        size_t at = e.find('@');
        // Entries without '@', or whose component or attribute cannot be read, are skipped; their
        // last value stays as it was.
        if (at == std::string::npos) continue;
        std::string full = e.substr(0, at), cond = e.substr(at + 1), sc, sa, v;
        if (!SplitFullName(full, &sc, &sa) || GetValue(sc, sa, &v) != kOk) continue;
        std::string& last = monitor_last_[i];
        bool fire = false;
        if (fresh) {
            // A new table starts from the current values; only later changes are events.
        } else if (cond == "change") {
            fire = v != last;
        } else {
            fire = v == cond && last != cond;
        }
        last = v;
        if (fire) {
            Unsolicited u;
            u.cmd = KVS_UNSOLICITED_MONITOR_EVENT;
            u.name = full;
            u.value = v;
            out_.push_back(std::move(u));
        }
    }
}

void Model::FloodEvents(size_t n, const std::string& attribute, uint64_t* count, size_t* turn,
                        std::vector<Unsolicited>* out) const {
    // The watched names with their values, read once for the whole batch.
    std::vector<std::pair<std::string, std::string>> watched;
    if (attribute.empty()) {
        for (const std::string& e : SplitList(Manager()->Find(KVS_ATTR_MONITOR_TABLE)->value)) {
            size_t at = e.find('@');
            if (at == std::string::npos) continue;
            std::string full = e.substr(0, at), sc, sa, v;
            if (SplitFullName(full, &sc, &sa) && GetValue(sc, sa, &v) == kOk)
                watched.emplace_back(std::move(full), std::move(v));
        }
        // With nothing readable to name, no events are made and *count stays unchanged.
        if (watched.empty()) return;
    }
    for (size_t i = 0; i < n; ++i) {
        Unsolicited u;
        u.cmd = KVS_UNSOLICITED_MONITOR_EVENT;
        ++*count;
        if (attribute.empty()) {
            // *turn keeps counting across batches, and the modulo wraps it. With two watched
            // entries, turn 3 and n 3, the batch names entries 1, 0, 1 and leaves turn at 6.
            const auto& [name, value] = watched[(*turn)++ % watched.size()];
            u.name = name;
            u.value = value;
        } else {
            u.name = attribute;
            u.value = std::to_string(*count);
        }
        out->push_back(std::move(u));
    }
}

}  // namespace devsim
