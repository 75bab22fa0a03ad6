/*
 * Keeps an orthogonal polyline in the base trace's points and edits it by drags. TrackFeedback and
 * MovePoint pass the stored points, a dragged copy and a mode to Reroute, which builds a new route
 * in a separate array. SetPoints then runs that route through Normalise before it replaces the
 * stored points. Hit tests try the handles first, then a padded box around each segment.
 */
#include "diagram/model/line_trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "diagram/model/quad_trace.h"

namespace {
// Items' coordinates stay within kMaxCoordinate of the origin, but the arithmetic is done in
// 64 bits anyway: it costs nothing and no input can make it overflow.
bool Close(int a, int b) { return std::llabs(int64_t{a} - b) < CLineTrace::kCloseness; }
// Rounds toward zero: Mid(3, 8) is 5 and Mid(-3, -8) is -5.
int Mid(int a, int b) { return int((int64_t{a} + b) / 2); }
bool Vertical(TPoint a, TPoint b) { return a.x == b.x; }
bool Horizontal(TPoint a, TPoint b) { return a.y == b.y; }
}  // namespace

CLineTrace::CLineTrace(const TRect& r) : CLineTrace(kPolyline, r) {}

// Starts as a Z of three segments across r: for r = (0,0)-(100,40), mx is 50 and the points are
// (0,0), (50,0), (50,40), (100,40).
CLineTrace::CLineTrace(int type, const TRect& r) : CBaseTrace(type, 12) {
    const int mx = Mid(r.left, r.right);
    m_points[0] = {r.left, r.top};
    m_points[1] = {mx, r.top};
    m_points[2] = {mx, r.bottom};
    m_points[3] = {r.right, r.bottom};
    m_pointCount = 4;
}

int CLineTrace::Normalise(const TPoint* s, int n, TPoint previousPoint1, TPoints& out) {
    // 1. Near duplicates: compared with the preceding input point, kept or not.
    TPoint a[kMaxTracePoints];
    int na = 0;
    a[na++] = s[0];
    // A chain of small steps folds into one point, because each point is compared only with its
    // predecessor: (10,10), (13,12), (16,14) keeps only (10,10).
    for (int t = 1; t < n; ++t)
        if (!(Close(s[t - 1].x, s[t].x) && Close(s[t - 1].y, s[t].y))) a[na++] = s[t];
    // 2. Straight-through points.
    TPoints b{};
    int nb = 0;
    b[nb++] = a[0];
    if (na == 1) {
        b[nb++] = previousPoint1;
    } else {
        // Only interior points can go: (0,0), (0,50), (0,100) loses (0,50), whose neighbours both
        // share its column within kCloseness.
        for (int t = 1; t + 1 < na; ++t) {
            const bool inColumn = Close(a[t - 1].x, a[t].x) && Close(a[t + 1].x, a[t].x);
            const bool inRow = Close(a[t - 1].y, a[t].y) && Close(a[t + 1].y, a[t].y);
            if (!inColumn && !inRow) b[nb++] = a[t];
        }
        b[nb++] = a[na - 1];
    }
    // 3. Snap onto the previous, already snapped point.
    for (int t = 1; t < nb; ++t) {
        // x and y snap separately onto the already snapped predecessor, so a nearly vertical
        // segment becomes exactly vertical.
        if (Close(b[t - 1].x, b[t].x)) b[t].x = b[t - 1].x;
        if (Close(b[t - 1].y, b[t].y)) b[t].y = b[t - 1].y;
    }
    out = b;
    return nb;
}

void CLineTrace::SetPoints(const TPoint* points, int count) {
    // Normalise reads the first point without a check, and its local arrays hold kMaxTracePoints
    // entries.
    if (count < 1 || count > kMaxTracePoints) return;
    TPoints b;
    const int n = Normalise(points, count, m_points[1], b);
    // Entries beyond the new count keep what they held: routing may read them.
    std::copy(b.begin(), b.begin() + n, m_points.begin());
    m_pointCount = n;
}

// Orientations are judged on t, the stored route, because in s the moved point no longer lines up
// with its neighbours; points that are not rewritten keep their values from s.
int CLineTrace::Reroute(const TPoints& t, int n, const TPoints& s, int mode, TPoints& r, int i) {
    r = s;
    if (i < 0 || i >= n) return kTooManyPoints;
    const TPoint p = s[i];
    auto fits = [n] { return n + 2 <= kMaxTracePoints; };

    if (mode == kDefault && (i == 1 || i == n - 2)) {
        if (!fits()) return kTooManyPoints;
        // Worked case: t = (0,0), (0,100), (50,100), (50,200) with point 1 dragged to (20,60); the
        // first segment is vertical, so y = 30 and r becomes (0,0), (0,30), (20,30), (20,60),
        // (50,60), (50,200).
        if (i == 1) {
            r[3] = p;
            if (Vertical(t[0], t[1])) {
                const int y = Mid(s[0].y, p.y);
                r[1] = {s[0].x, y};
                r[2] = {p.x, y};
                r[4] = {s[2].x, p.y};
            } else if (Horizontal(t[0], t[1])) {
                const int x = Mid(s[0].x, p.x);
                r[1] = {x, s[0].y};
                r[2] = {x, p.y};
                r[4] = {p.x, s[2].y};
            }
            for (int k = 5; k <= n + 1; ++k) r[k] = s[k - 2];
        }
        // Worked case: t = (174,70), (239,70), (239,126), (305,126) with point 2 dragged to
        // (260,140); the last segment is horizontal, so x = 282, r[1].x becomes 260 and r is
        // (174,70), (260,70), (260,140), (282,140), (282,126), (305,126).
        if (i == n - 2) {
            // For n = 2 this is the first point: the entry before it does not exist.
            if (Vertical(t[n - 2], t[n - 1])) {
                const int y = Mid(p.y, s[n - 1].y);
                if (n >= 3) r[n - 3].y = p.y;
                r[n - 1] = {p.x, y};
                r[n] = {s[n - 1].x, y};
            } else if (Horizontal(t[n - 2], t[n - 1])) {
                const int x = Mid(p.x, s[n - 1].x);
                if (n >= 3) r[n - 3].x = p.x;
                r[n - 1] = {x, p.y};
                r[n] = {x, s[n - 1].y};
            }
            r[n - 2] = p;
            r[n + 1] = s[n - 1];
        }
        return n + 2;
    }
    if (mode == kDefault || mode == kFollow) {
        if (i >= 1) {
            if (Vertical(t[i - 1], t[i])) {
                r[i - 1].x = p.x;
            } else if (Horizontal(t[i - 1], t[i])) {
                r[i - 1].y = p.y;
            }
        }
        if (i + 1 < n) {
            if (Vertical(t[i + 1], t[i])) {
                r[i + 1].x = p.x;
            } else if (Horizontal(t[i + 1], t[i])) {
                r[i + 1].y = p.y;
            }
        }
        return n;
    }
    if (mode == kInsert) {
        if (!fits()) return kTooManyPoints;
        // An end point gets a jog of two corners at the middle of its stored end segment.
        if (i == 0) {
            if (Vertical(t[0], t[1])) {
                const int y = Mid(t[0].y, t[1].y);
                r[1] = {p.x, y};
                r[2] = {s[1].x, y};
            } else if (Horizontal(t[0], t[1])) {
                const int x = Mid(t[0].x, t[1].x);
                r[1] = {x, p.y};
                r[2] = {x, s[1].y};
            }
            for (int k = 3; k <= n + 1; ++k) r[k] = s[k - 2];
        } else if (i == n - 1) {
            if (Vertical(t[n - 2], t[n - 1])) {
                const int y = Mid(t[n - 1].y, t[n - 2].y);
                r[n - 1] = {s[n - 2].x, y};
                r[n] = {p.x, y};
            } else if (Horizontal(t[n - 2], t[n - 1])) {
                const int x = Mid(t[n - 1].x, t[n - 2].x);
                r[n - 1] = {x, s[n - 2].y};
                r[n] = {x, p.y};
            }
            r[n + 1] = p;
        } else {
            if (Vertical(t[i - 1], t[i])) {
                r[i] = {s[i - 1].x, p.y};
            } else if (Horizontal(t[i - 1], t[i])) {
                r[i] = {p.x, s[i - 1].y};
            }
            r[i + 1] = p;
            if (Vertical(t[i], t[i + 1])) {
                r[i + 2] = {s[i + 1].x, p.y};
            } else if (Horizontal(t[i], t[i + 1])) {
                r[i + 2] = {p.x, s[i + 1].y};
            }
            for (int k = i + 3; k <= n + 1; ++k) r[k] = s[k - 2];
        }
        return n + 2;
    }
    return n;  // kFree: only the point moves
}

void CLineTrace::MovePoint(int i, TPoint p, int mode) {
    if (i < 0 || i >= m_pointCount) return;
    TPoints s = m_points;
    s[i] = p;
    TPoints r;
    const int k = Reroute(m_points, m_pointCount, s, mode, r, i);
    if (k > 0) SetPoints(r.data(), k);
}

int CLineTrace::HitTest(TPoint p) const {
    const int handle = HitHandle(p);
    if (handle != HIT_NONE) return handle;
    // Each segment's bounding box is grown by kBandMargin on every side, which makes a strip 2 *
    // kBandMargin wide around a horizontal or vertical segment.
    for (int t = 1; t < m_pointCount; ++t) {
        const TPoint a = m_points[t - 1], b = m_points[t];
        const TRect band{std::min(a.x, b.x) - kBandMargin, std::min(a.y, b.y) - kBandMargin,
                         std::max(a.x, b.x) + kBandMargin, std::max(a.y, b.y) + kBandMargin};
        if (Contains(band, p)) return HIT_BODY;
    }
    return HIT_NONE;
}

void CLineTrace::Draw(ITraceSurface& surface, const TItemLook& look) const {
    surface.Polyline(m_points.data(), m_pointCount, false, m_pen);
    DrawHandles(surface, look);
}

void CLineTrace::TrackFeedback(ITrackView& view, int index, TPoints& s, int phase) {
    // Control wins over Shift; with neither held, the item's own routing mode is used.
    int mode = m_routeMode;
    if (view.ControlHeld()) {
        mode = kInsert;
    } else if (view.ShiftHeld()) {
        mode = kFree;
    }
    TPoints r = s;
    int k = m_pointCount;
    if (index != HIT_BODY) {
        k = Reroute(m_points, m_pointCount, s, mode, r, index);
        // An overflowing route drops this drag step: nothing is shown or stored.
        if (k == kTooManyPoints) {
            view.Inform(QStringLiteral("控制点太多，超过上限"));
            return;
        }
    }
    // Phase 2 commits through SetPoints, which normalises; other phases only show the route.
    if (phase == 2) {
        SetPoints(r.data(), k);
        return;
    }
    view.ShowRubberBand(r.data(), k, false);
}

bool CLineTrace::LoadGeometry(const QString& text) {
    TPoint read[kMaxTracePoints];
    // read starts as the stored points, and all its entries are copied back, so any entries the
    // text leaves unwritten keep their stored values.
    std::copy(m_points.begin(), m_points.end(), read);
    int count = m_pointCount;
    const bool inRange = kvs::geometry::ParsePolylineText(text.toStdString(), read, &count);
    if (!inRange || count < 2) return false;
    // Checked before anything is stored, so a refused text changes nothing.
    for (int i = 0; i < count; ++i)
        if (std::llabs(read[i].x) > kMaxCoordinate || std::llabs(read[i].y) > kMaxCoordinate)
            return false;
    std::copy(read, read + kMaxTracePoints, m_points.begin());
    m_pointCount = count;
    return true;
}

QString CLineTrace::GeometryText() const {
    return QString::fromStdString(kvs::geometry::FormatPolylineText(
        std::span<const TPoint>(m_points.data(), size_t(m_pointCount))));
}
