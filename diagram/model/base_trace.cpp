/*
 * Shared behaviour of diagram items: control points, handle boxes and their hit test, handle
 * drawing and the pointer shape. SetCursorShape goes through the virtual HitTest, so a derived
 * item's own hits decide the shape.
 */
#include "diagram/model/base_trace.h"

#include <algorithm>

void CBaseTrace::SetPoints(const TPoint* points, int count) {
    // Only the first count points are replaced; the points past them keep their old values.
    if (count < 0 || count > kMaxTracePoints) return;
    std::copy(points, points + count, m_points.begin());
    m_pointCount = count;
}

TRect CBaseTrace::HandleBox(int index) const {
    const TPoint p = m_points[index];
    // Integer half: a handle size of 7 gives h = 3, a box from p.x-3 to p.x+3.
    const int h = m_handleSize / 2;
    return {p.x - h, p.y - h, p.x + h, p.y + h};
}

TRect CBaseTrace::HandleMark(int index) const {
    TRect r = HandleBox(index);
    // For that 6-wide box dx is 1, so the mark runs from p.x-2 to p.x+2.
    const int dx = (r.right - r.left) / 4, dy = (r.bottom - r.top) / 4;
    return {r.left + dx, r.top + dy, r.right - dx, r.bottom - dy};
}

int CBaseTrace::HitHandle(TPoint p) const {
    // The lowest index wins where handle boxes overlap.
    for (int i = 0; i < m_pointCount; ++i)
        if (Contains(HandleBox(i), p)) return i;
    return HIT_NONE;
}

int CBaseTrace::HitTest(TPoint p) const { return HitHandle(p); }

void CBaseTrace::DrawHandles(ITraceSurface& surface, const TItemLook& look) const {
    if (!look.selected) return;
    for (int i = 0; i < m_pointCount; ++i)
        surface.FillRect(HandleMark(i),
                         i == look.activeHandle ? m_activeHandleColor : m_handleColor);
}

void CBaseTrace::Draw(ITraceSurface& surface, const TItemLook& look) const {
    DrawHandles(surface, look);
}

void CBaseTrace::TrackFeedback(ITrackView&, int, TPoints&, int) {}

bool CBaseTrace::SetCursorShape(TPoint pointer, bool clientArea, bool selected,
                                TCursorShape* shape) const {
    if (!clientArea) return false;
    const int hit = HitTest(pointer);
    if (hit == HIT_NONE) return false;
    // A body hit shows the move shape even on an unselected item; a handle hit counts only once
    // the item is selected.
    if (hit == HIT_BODY) {
        *shape = TCursorShape::Move;
        return true;
    }
    if (!selected) return false;
    *shape = TCursorShape::SizeAll;
    return true;
}

bool CBaseTrace::LoadGeometry(const QString&) { return false; }
