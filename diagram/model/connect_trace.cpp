/*
 * Free helpers split full names, and CConnectTrace keeps a link's two slot names, its flagged
 * colour and a route whose ends FollowSlots brings back onto the slots' rectangles.
 */
#include "diagram/model/connect_trace.h"

#include <algorithm>

namespace {
// Every link is built on this rectangle and then takes its route from its geometry text.
constexpr TRect kFirstRoute{0, 0, 32, 32};
}  // namespace

TFullName SeparateFullName(const QString& fullName) {
    // The last colon wins, and dots count only without one: "a.b.c" gives a.b and c, "a:b.c" gives
    // a and b.c.
    qsizetype at = fullName.lastIndexOf(':');
    if (at < 0) at = fullName.lastIndexOf('.');
    if (at < 0) return {fullName, QString()};
    return {fullName.left(at), fullName.mid(at + 1)};
}

QString ComponentOfPart(const QString& fullName) {
    // Unlike SeparateFullName this cuts at the first colon and ignores dots.
    const qsizetype colon = fullName.indexOf(':');
    return colon < 0 ? fullName : fullName.left(colon);
}

CConnectTrace::CConnectTrace(const QString& name, bool flagged) : CLineTrace(kLink, kFirstRoute) {
    SetName(name);
    SetFlagged(flagged);
}

void CConnectTrace::SetFlagged(bool flagged) {
    m_flagged = flagged;
    // Only the colour switches; the width is reset to 1 and the style kept.
    m_pen = flagged ? TPen{kFlaggedLineColor, 1, m_pen.style} : TPen{kLineColor, 1, m_pen.style};
}

void CConnectTrace::SetSlots(const QString& from, const QString& to) {
    m_fromSlot = from;
    m_toSlot = to;
}

bool CConnectTrace::Touches(const QString& component) const {
    // An empty slot name never matches, even an empty component.
    return (!m_fromSlot.isEmpty() && ComponentOfPart(m_fromSlot) == component) ||
           (!m_toSlot.isEmpty() && ComponentOfPart(m_toSlot) == component);
}

void CConnectTrace::TrackFeedback(ITrackView& view, int index, TPoints& points, int phase) {
    // Index 0, the last point and negative indices are ignored, so the ends stay on their slots.
    if (index <= 0 || index >= m_pointCount - 1) return;
    CLineTrace::TrackFeedback(view, index, points, phase);
}

bool CConnectTrace::FollowSlots(const TRect* from, const TRect* to) {
    if (!from || !to) return false;
    // A lambda, so the mode is read again after the first move, which can change the point count;
    // last is taken after that move for the same reason.
    auto mode = [this] { return m_pointCount > 2 ? kFollow : kInsert; };
    const TPoints before = m_points;
    const int count = m_pointCount;
    if (!Contains(*from, m_points[0])) MovePoint(0, RectCentre(*from), mode());
    const int last = m_pointCount - 1;
    if (!Contains(*to, m_points[size_t(last)])) MovePoint(last, RectCentre(*to), mode());
    return count != m_pointCount ||
           !std::equal(before.begin(), before.begin() + count, m_points.begin());
}

QStringList CConnectTrace::SplitList(const QString& list) {
    QStringList names = list.split(';');
    // "a;b;" gives a and b, "a;b" gives only a, and an empty list gives none.
    names.removeLast();  // the text after the last ";" (empty when the list ends with ";")
    return names;
}
