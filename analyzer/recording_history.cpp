#include "analyzer/recording_history.h"

#include <QFileInfo>

#include "analyzer/wave_cursor.h"

namespace {
// The same recording of the device: the same samples, whatever the sample points are called
// now (they may have been changed since the device recorded them).
bool SameSamples(const wave::Recording& a, const wave::Recording& b) {
    return a.bits == b.bits && a.samples == b.samples && a.channels == b.channels &&
           a.triggerPos == b.triggerPos && a.periodUs == b.periodUs;
}
}  // namespace

bool CRecordingHistory::Add(Entry e) {
    if (e.recording.samples <= 0) return false;
    if (e.file.isEmpty()) {
        for (const Entry& kept : m_entries)
            if (kept.file.isEmpty()) {
                if (SameSamples(kept.recording, e.recording)) return false;
                break;  // only the newest of the device counts
            }
    }
    m_entries.push_front(std::move(e));
    while (int(m_entries.size()) > kMaxRecordings) m_entries.pop_back();
    emit Changed();
    return true;
}

QString HistoryTitle(const CRecordingHistory::Entry& e) {
    QString title = e.taken.toString(QStringLiteral("HH:mm:ss"));
    if (!e.file.isEmpty()) title += QStringLiteral("  ") + QFileInfo(e.file).fileName();
    return title + QStringLiteral("  %1 点 × ").arg(e.recording.samples) +
           wave::TimeText(e.recording.periodUs);
}
