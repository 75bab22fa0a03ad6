/*
 * Runs one drag of an item. Begin records the press, Move waits until the pointer passes the
 * threshold and then hands each step to the item's TrackFeedback, and Release or Cancel finishes
 * through End. A non-null m_host doubles as the flag that a drag is running.
 */
#include "diagram/model/track.h"

#include <cstdlib>

bool CTrack::Begin(const QString& name, ITrackHost& host, TPoint press) {
    if (m_host) return false;
    CBaseTrace* item = host.TrackedItem(name);
    if (!item) return false;
    const int hit = item->HitTest(press);
    if (hit == HIT_NONE || !host.CapturePointer()) return false;
    m_name = name;
    m_host = &host;
    m_hit = hit;
    m_press = press;
    m_moved = false;
    host.UpdateNow();
    // All nine entries: routing may read beyond the point count.
    m_before = item->Points();
    m_beforeCount = item->PointCount();
    m_work = m_before;
    // A press on a control point moves that point to the press position, so the phase 0 feedback
    // already shows it there.
    if (hit != HIT_BODY) m_work[hit] = press;
    return true;
}

void CTrack::Step(TPoint q, int phase) {
    CBaseTrace* item = m_host->TrackedItem(m_name);
    if (!item) return;
    if (m_hit == HIT_BODY) {
        const TPoints& stored = item->Points();
        // A body drag offsets the item's current stored points, not m_before, by the pointer's
        // distance from the press.
        for (int i = 0; i < kMaxTracePoints; ++i)
            m_work[i] = {stored[i].x + (q.x - m_press.x), stored[i].y + (q.y - m_press.y)};
    } else {
        m_work[m_hit] = q;
    }
    item->TrackFeedback(*m_host, m_hit, m_work, phase);
}

void CTrack::Move(TPoint q) {
    if (!m_host) return;
    if (!m_moved) {
        // Example: a press at (10,10) and the pointer at (15,14) give 5+4=9 > 8, so the drag
        // starts; at (14,14) the sum is 8 and nothing happens.
        if (std::abs(q.x - m_press.x) + std::abs(q.y - m_press.y) <= kThreshold) return;
        m_moved = true;
        if (CBaseTrace* item = m_host->TrackedItem(m_name))
            item->TrackFeedback(*m_host, m_hit, m_work, 0);
        return;
    }
    Step(q, 1);
}

void CTrack::Release(TPoint q) {
    if (!m_host) return;
    if (m_moved) Step(q, 2);
    End();
}

void CTrack::Cancel() {
    if (m_host) End();
}

void CTrack::End() {
    ITrackHost* host = m_host;
    // Cleared first, so Active() is false and Begin accepts a new drag while the host's callbacks
    // run.
    m_host = nullptr;
    host->InvalidateAll();
    host->ReleasePointer();
    host->TrackEnded(m_moved);
}
