// The diagram items alone: handles and hit codes, the drag, the rectangle and polyline rules,
// the component box's parts and drawing, and a slot link's ends following its slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/gbk_text.h"
#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/line_trace.h"
#include "diagram/model/live_marks.h"
#include "diagram/model/quad_trace.h"
#include "diagram/model/track.h"
#include "geometry/slot_info.h"
#include "model/device_facts.h"
#include "recording_surface.h"

namespace {

// Copies the first n entries of a fixed TPoints array into a vector, so comparisons see only the
// points in use; n must not exceed the array's size.
std::vector<TPoint> Pts(const TPoints& p, int n) {
    return std::vector<TPoint>(p.begin(), p.begin() + n);
}

// Entries past the list stay value-initialised, that is zero; a list longer than TPoints would
// overrun it.
TPoints Array(std::initializer_list<TPoint> list) {
    TPoints a{};
    std::copy(list.begin(), list.end(), a.begin());
    return a;
}

// A polyline whose points are set without normalisation (as a geometry text would).
std::unique_ptr<CLineTrace> Line(std::initializer_list<TPoint> points) {
    auto line = std::make_unique<CLineTrace>(TRect{0, 0, 32, 32});
    // Builds "count,(x,y),...", each point followed by a comma; for example {{0,0},{50,0}} gives
    // "2,(0,0),(50,0),".
    QString text = QString::number(points.size()) + ',';
    for (TPoint p : points) text += QStringLiteral("(%1,%2),").arg(p.x).arg(p.y);
    // A failed load is recorded as a test failure, but the line is still returned with its initial
    // points.
    EXPECT_TRUE(line->LoadGeometry(text));
    return line;
}

// A slot-info reply: the component record, then (role, flags, name) per slot.
struct SlotRec {
    // Role and flags go into bytes of the record head; the helpers below only copy them and give
    // them no further meaning.
    int role, flags;
    QString name;
};
QByteArray SlotReply(const QString& component, const std::vector<SlotRec>& records) {
    // A 12-byte zeroed header; its first four bytes are overwritten with the total size once every
    // record is appended.
    QByteArray m(12, 0);
    m[6] = char(12 | 0x80);
    // The count includes the component record, so two slots give 3.
    m[7] = char(records.size() + 1);
    auto add = [&m](int kind, int flags, int type, int role, const QString& name) {
        QByteArray text = ToGbk(name);
        text.append('\0');
        // The size covers the 8-byte head plus the GBK text and its NUL; the name "in" gives 8 + 2
        // + 1 = 11, stored low byte first.
        const int size = 8 + int(text.size());
        const char head[8] = {char(size),  char(size >> 8), 1, char(kind),
                              char(flags), char(type),      0, char(role)};
        m.append(head, 8);
        m.append(text);
    };
    // The component record comes first, with kind 1; each slot follows as kind 3 with type 1, in
    // the order given.
    add(1, 0, 0, 0, component);
    for (const SlotRec& s : records) add(3, s.flags, 1, s.role, s.name);
    const int32_t len = int32_t(m.size());
    // The total size is written in the host's byte order over the first four header bytes.
    std::memcpy(m.data(), &len, 4);
    return m;
}

// Records the phases a drag feeds an item with.
class CProbeTrace : public CQuadTrace {
  public:
    // Corner 0 is at (0, 0) and corner 2 at (100, 50); the Track tests press on these points.
    CProbeTrace() : CQuadTrace(TRect{0, 0, 100, 50}) {}
    void TrackFeedback(ITrackView& view, int index, TPoints& q, int phase) override {
        // The phase is recorded before forwarding, so the list shows every call the drag makes,
        // whatever the base class does with it.
        phases.push_back(phase);
        CQuadTrace::TrackFeedback(view, index, q, phase);
    }
    std::vector<int> phases;
};

TEST(Handles, HandleBoxIsHalfOpenAroundTheControlPoint) {
    // The handle spans 8 before the point and 7 after (92..107), so 108 falls back to the
    // rectangle's outline and 91 misses both.
    CQuadTrace box(TRect{100, 100, 300, 300});  // corner 0 at (100, 100), handleSize 16
    struct Case {
        TPoint p;
        int hit;
    } cases[] = {{{92, 92}, 0},          {{107, 107}, 0},       {{108, 100}, HIT_BODY},
                 {{100, 108}, HIT_BODY}, {{91, 100}, HIT_NONE}, {{100, 91}, HIT_NONE}};
    for (const Case& c : cases) EXPECT_EQ(box.HitTest(c.p), c.hit) << c.p.x << "," << c.p.y;
    // Half-open: right and bottom are one past the last hit pixel.
    EXPECT_EQ(box.HandleBox(0), (TRect{92, 92, 108, 108}));
    // Links have 12-pixel handles: 6 to the left and above, 5 to the right and below.
    CLineTrace line(TRect{0, 0, 32, 32});
    EXPECT_EQ(line.HandleBox(0), (TRect{-6, -6, 6, 6}));
    // The drawn mark is smaller than the hit box around the same point.
    EXPECT_EQ(line.HandleMark(0), (TRect{-3, -3, 3, 3}));
}

TEST(Handles, OnlyASelectedItemDrawsItsHandlesWithTheActiveOneBright) {
    CQuadTrace box(TRect{0, 0, 100, 50});
    CRecordingSurface unselected;
    // A default look means unselected; nothing is filled.
    box.Draw(unselected, TItemLook{});
    EXPECT_TRUE(unselected.fills.empty());

    CRecordingSurface selected;
    // Selected, with active handle 2 and no selected part.
    box.Draw(selected, TItemLook{true, 2, nullptr});
    ASSERT_EQ(selected.fills.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(selected.fills[size_t(i)].color, i == 2 ? (TRgb{0, 255, 0}) : (TRgb{0, 128, 0}));
    // Centred on corner 2 at (100, 50): 4 pixels each way.
    EXPECT_EQ(selected.fills[2].rect, (TRect{96, 46, 104, 54}));  // 8 x 8 for a box
}

TEST(Handles, MoreThanNineControlPointsChangeNothing) {
    TPoint ten[10] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                      {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}};
    CQuadTrace box(TRect{0, 0, 100, 50});
    const TPoints before = box.Points();
    // Ten points exceed the limit, so the whole call is ignored rather than truncated.
    box.SetPoints(ten, 10);
    EXPECT_EQ(box.PointCount(), 4);
    EXPECT_EQ(box.Points(), before);
    CLineTrace line(TRect{0, 0, 32, 32});
    line.SetPoints(ten, 10);
    // The polyline keeps the four points its rectangle constructor gave it.
    EXPECT_EQ(line.PointCount(), 4);
}

// Arguments after the point are: in the client area, then selected; the shape is written only when
// true is returned.
TEST(CursorShape, BodyMovesAlwaysAndHandlesSizeOnlyWhenSelected) {
    CQuadTrace box(TRect{0, 0, 100, 50});
    CLineTrace line(TRect{200, 0, 300, 40});
    TCursorShape shape{};
    // The plain rectangle's rule needs a selection; a polyline's body gives the move cursor.
    EXPECT_FALSE(box.SetCursorShape({50, 25}, true, false, &shape));
    EXPECT_TRUE(line.SetCursorShape({250, 20}, true, false, &shape));
    EXPECT_EQ(shape, TCursorShape::Move);
    // (200, 0) is point 0, and handles give a sizing cursor only for a selected item.
    EXPECT_FALSE(line.SetCursorShape({200, 0}, true, false, &shape));  // unselected: no sizing
    EXPECT_TRUE(line.SetCursorShape({200, 0}, true, true, &shape));
    EXPECT_EQ(shape, TCursorShape::SizeAll);
    EXPECT_FALSE(line.SetCursorShape({250, 20}, false, true, &shape));  // not the client area

    struct Case {
        TPoint p;
        TCursorShape shape;
    } cases[] = {{{0, 0}, TCursorShape::SizeNwse},
                 {{100, 50}, TCursorShape::SizeNwse},
                 {{100, 0}, TCursorShape::SizeNesw},
                 {{0, 50}, TCursorShape::SizeNesw},
                 {{50, 25}, TCursorShape::Move}};
    for (const Case& c : cases) {
        // Opposite corners share a diagonal cursor: 0 and 2 use SizeNwse, 1 and 3 use SizeNesw.
        ASSERT_TRUE(box.SetCursorShape(c.p, true, true, &shape));
        EXPECT_EQ(shape, c.shape) << c.p.x << "," << c.p.y;
    }
    // Outside the box there is no shape, even when selected.
    EXPECT_FALSE(box.SetCursorShape({150, 25}, true, true, &shape));
}

// The outline is inclusive: x 100 and y 50 still hit the body, while handles win at the corners.
TEST(Rectangle, HitTestReportsInsideAndOutline) {
    CQuadTrace box(TRect{0, 0, 100, 50});
    struct Case {
        TPoint p;
        int hit;
    } cases[] = {{{50, 25}, HIT_BODY},  {{0, 0}, 0},          {{100, 25}, HIT_BODY},
                 {{101, 25}, HIT_NONE}, {{50, 50}, HIT_BODY}, {{50, 51}, HIT_NONE},
                 {{-1, 25}, HIT_NONE}};
    for (const Case& c : cases) EXPECT_EQ(box.HitTest(c.p), c.hit) << c.p.x << "," << c.p.y;
}

// Moving a corner drags the two adjacent corners along one axis each: for corner 2 to (120, 70),
// point 1 takes x 120 and point 3 takes y 70.
TEST(Rectangle, CornerDragKeepsTheOppositeCorner) {
    struct Case {
        int index;
        TPoint to;
        std::vector<TPoint> result;
    } cases[] = {
        {2, {120, 70}, {{0, 0}, {120, 0}, {120, 70}, {0, 70}}},
        {0, {-10, -5}, {{-10, -5}, {100, -5}, {100, 50}, {-10, 50}}},
        {1, {130, -20}, {{0, -20}, {130, -20}, {130, 50}, {0, 50}}},
        {3, {-30, 90}, {{-30, 0}, {100, 0}, {100, 90}, {-30, 90}}},
        // Past the opposite corner: no normalisation.
        {2, {-50, -40}, {{0, 0}, {-50, 0}, {-50, -40}, {0, -40}}},
    };
    for (const Case& c : cases) {
        CQuadTrace box(TRect{0, 0, 100, 50});
        CRecordingTrackHost host;
        TPoints q = box.Points();
        q[size_t(c.index)] = c.to;
        // Phase 1 only bands the new outline through the host; the item's own points stay as they
        // were.
        box.TrackFeedback(host, c.index, q, 1);
        EXPECT_EQ(box.Points()[2], (TPoint{100, 50})) << "phases 0 and 1 only show the outline";
        ASSERT_EQ(host.bands.size(), 1u);
        EXPECT_TRUE(host.bands[0].closed);
        q = box.Points();
        q[size_t(c.index)] = c.to;
        // Phase 2 commits the outline, without reordering corners that crossed over.
        box.TrackFeedback(host, c.index, q, 2);
        EXPECT_EQ(Pts(box.Points(), 4), c.result) << "corner " << c.index;
    }
}

// Points within 5 pixels of the preceding input point are dropped, near-level or near-plumb points
// are snapped onto their neighbour's line, and points lying on a straight run are removed.
TEST(Polyline, NormalisationDropsDuplicatesAndStraightPointsAndSnaps) {
    struct Case {
        std::vector<TPoint> in;
        std::vector<TPoint> out;
    } cases[] = {
        {{{0, 0}, {3, 2}, {50, 2}, {50, 40}}, {{0, 0}, {50, 0}, {50, 40}}},
        {{{0, 0}, {40, 0}, {80, 3}}, {{0, 0}, {80, 0}}},
        // 5 is close, 6 is not.
        {{{0, 0}, {100, 5}}, {{0, 0}, {100, 0}}},
        {{{0, 0}, {100, 6}}, {{0, 0}, {100, 6}}},
        // Each point is compared with the preceding input point, kept or not.
        {{{0, 0}, {4, 0}, {8, 0}, {8, 40}}, {{0, 0}, {8, 40}}},
        {{{0, 0}, {0, 50}, {60, 50}, {60, 100}}, {{0, 0}, {0, 50}, {60, 50}, {60, 100}}},
    };
    for (const Case& c : cases) {
        CLineTrace line(TRect{0, 0, 32, 32});
        line.SetPoints(c.in.data(), int(c.in.size()));
        // The first case: (3,2) is within 5 of (0,0) and goes; (50,2) snaps to y 0.
        EXPECT_EQ(Pts(line.Points(), line.PointCount()), c.out) << c.in.size() << " points";
    }
    // All points close together: the first one and the line's previous point 1.
    CLineTrace line(TRect{0, 0, 32, 32});  // point 1 is (16, 0)
    const TPoint huddle[] = {{100, 100}, {102, 101}, {104, 103}};
    // Every point lies within 5 of its predecessor, so only the first is kept, and the line's old
    // point 1 fills the second place to keep two points.
    line.SetPoints(huddle, 3);
    EXPECT_EQ(Pts(line.Points(), line.PointCount()), (std::vector<TPoint>{{100, 100}, {16, 0}}));
}

// Reroute reads t, the points before the drag, and s, the same points with the dragged one
// replaced; it writes the result to r and returns its count.
TEST(Polyline, RoutingModesMovePointsAsSpecified) {
    const std::vector<TPoint> route = {{0, 0}, {50, 0}, {50, 40}, {100, 40}};
    struct Case {
        const char* what;
        int mode, index;
        TPoint to;
        std::vector<TPoint> result;
    } cases[] = {
        {"default, point 1: a jog next to the first segment",
         CLineTrace::kDefault,
         1,
         {60, 20},
         {{0, 0}, {30, 0}, {30, 20}, {60, 20}, {60, 40}, {100, 40}}},
        {"default, point n-2",
         CLineTrace::kDefault,
         2,
         {70, 60},
         {{0, 0}, {70, 0}, {70, 60}, {85, 60}, {85, 40}, {100, 40}}},
        {"follow: neighbours slide",
         CLineTrace::kFollow,
         1,
         {60, 20},
         {{0, 20}, {60, 20}, {60, 40}, {100, 40}}},
        {"follow, first point",
         CLineTrace::kFollow,
         0,
         {5, 10},
         {{5, 10}, {50, 10}, {50, 40}, {100, 40}}},
        {"insert around an interior point",
         CLineTrace::kInsert,
         1,
         {60, 20},
         {{0, 0}, {60, 0}, {60, 20}, {50, 20}, {50, 40}, {100, 40}}},
        {"insert at the first point",
         CLineTrace::kInsert,
         0,
         {0, 30},
         {{0, 30}, {25, 30}, {25, 0}, {50, 0}, {50, 40}, {100, 40}}},
        {"insert at the last point",
         CLineTrace::kInsert,
         3,
         {100, 60},
         {{0, 0}, {50, 0}, {50, 40}, {75, 40}, {75, 60}, {100, 60}}},
        {"free: only the point",
         CLineTrace::kFree,
         2,
         {70, 60},
         {{0, 0}, {50, 0}, {70, 60}, {100, 40}}},
    };
    for (const Case& c : cases) {
        // Each case starts from the same four-point route.
        TPoints t = Array({route[0], route[1], route[2], route[3]});
        TPoints s = t;
        s[size_t(c.index)] = c.to;
        TPoints r;
        // Default, point 1 to (60, 20): the jog sits halfway between x 0 and x 60 (x 30), and
        // point 2 slides to x 60; the route grows from 4 to 6 points.
        const int k = CLineTrace::Reroute(t, 4, s, c.mode, r, c.index);
        ASSERT_EQ(k, int(c.result.size())) << c.what;
        EXPECT_EQ(Pts(r, k), c.result) << c.what;
    }
}

// Eight points plus the two an insert adds would make 10, over the limit of nine.
TEST(Polyline, InsertingBeyondNinePointsIsRefusedAtEveryStep) {
    auto owned =
        Line({{0, 0}, {10, 0}, {10, 20}, {30, 20}, {30, 40}, {50, 40}, {50, 60}, {70, 60}});
    CLineTrace& line = *owned;
    const TPoints before = line.Points();
    CRecordingTrackHost host;
    // Control selects the insert mode, as the refusals below show.
    host.control = true;
    for (int phase : {0, 1, 1, 2}) {
        TPoints s = line.Points();
        s[3] = {40, 30};
        // Phase 0, two phase 1 calls and phase 2 are each refused with a message; none draws a
        // band or changes a point.
        line.TrackFeedback(host, 3, s, phase);
    }
    EXPECT_EQ(host.informs, QStringList(4, QStringLiteral("控制点太多，超过上限")));
    EXPECT_TRUE(host.bands.empty());
    EXPECT_EQ(line.Points(), before);
    EXPECT_EQ(line.PointCount(), 8);
    // Default mode next to an end inserts as well; in the middle it only slides.
    host.control = false;
    TPoints s = line.Points();
    s[1] = {12, 5};
    // Point 1 is next to an end, so the default mode jogs there by inserting two points, which is
    // refused again: message five.
    line.TrackFeedback(host, 1, s, 2);
    EXPECT_EQ(host.informs.size(), 5);
    s = line.Points();
    s[3] = {35, 25};
    // Point 3 of eight is an interior point away from both ends, so its neighbours only slide and
    // nothing is inserted.
    line.TrackFeedback(host, 3, s, 2);
    EXPECT_EQ(host.informs.size(), 5);
    EXPECT_EQ(line.Point(3), (TPoint{35, 25}));
}

TEST(Polyline, TwoPointRouteDraggedAtItsStartStaysInsideItsPoints) {
    // The default mode's step for point n - 2 would set the entry before point 0 of a
    // two-point route; it has none, and the jog is made from the two points alone.
    TPoints t = Array({{0, 0}, {100, 0}});
    TPoints s = t;
    s[0] = {0, 40};
    TPoints r;
    // The jog sits at x 50, halfway between 0 and 100, giving four points.
    ASSERT_EQ(CLineTrace::Reroute(t, 2, s, CLineTrace::kDefault, r, 0), 4);
    EXPECT_EQ(Pts(r, 4), (std::vector<TPoint>{{0, 40}, {50, 40}, {50, 0}, {100, 0}}));
}

TEST(Polyline, ModifierKeysAreReadAtEachStep) {
    // Shift moves only the point; the release without it routes by default.
    auto owned = Line({{0, 0}, {50, 0}, {50, 40}, {100, 40}});
    CLineTrace& line = *owned;
    CRecordingTrackHost host;
    // The modifiers are read again on every feedback call, not once when the press starts.
    host.shift = true;
    TPoints s = line.Points();
    s[1] = {60, 20};
    line.TrackFeedback(host, 1, s, 1);
    ASSERT_EQ(host.bands.size(), 1u);
    // With Shift held, the band moves only point 1, as the free mode does.
    EXPECT_EQ(host.bands[0].points, (std::vector<TPoint>{{0, 0}, {60, 20}, {50, 40}, {100, 40}}));
    host.shift = false;
    // The release has no Shift, so it reroutes by default; the result matches the default case for
    // point 1 in the routing test.
    line.TrackFeedback(host, 1, s, 2);
    EXPECT_EQ(Pts(line.Points(), line.PointCount()),
              (std::vector<TPoint>{{0, 0}, {30, 0}, {30, 20}, {60, 20}, {60, 40}, {100, 40}}));
}

// Handles are tested first and return the point's index; the band then covers 6 pixels before a
// segment and 5 after.
TEST(Polyline, HitTestUsesHandlesThenSixPixelBands) {
    auto owned = Line({{0, 0}, {100, 0}, {100, 50}});
    CLineTrace& line = *owned;
    struct Case {
        TPoint p;
        int hit;
    } cases[] = {{{0, 0}, 0},          {{100, 50}, 2},      {{50, 5}, HIT_BODY},
                 {{50, -6}, HIT_BODY}, {{50, 6}, HIT_NONE}, {{105, 25}, HIT_BODY},
                 {{106, 25}, HIT_NONE}};
    // The horizontal segment hits from y -6 to 5; the vertical one at x 100 hits up to x 105.
    for (const Case& c : cases) EXPECT_EQ(line.HitTest(c.p), c.hit) << c.p.x << "," << c.p.y;
}

TEST(GeometryText, PolylineReadingIsLenientAndBounded) {
    CLineTrace line(TRect{0, 0, 32, 32});  // (0,0),(16,0),(16,32),(32,32)
    ASSERT_TRUE(line.LoadGeometry(QStringLiteral("4,(10,20),(30,20),")));
    EXPECT_EQ(line.PointCount(), 4);
    // Point 2 keeps its coordinates (its reading starts at the text's start), point 3 reads
    // the first point again.
    EXPECT_EQ(Pts(line.Points(), 4), (std::vector<TPoint>{{10, 20}, {30, 20}, {16, 32}, {10, 20}}));
    // The text written back lists every stored point, including those the reading filled in.
    EXPECT_EQ(line.GeometryText(), QStringLiteral("4,(10,20),(30,20),(16,32),(10,20),"));

    // Counts the items cannot hold and coordinates beyond reach are refused whole.
    const TPoints before = line.Points();
    // Rejected: more than nine points, a negative count, a single point, no count at all, and
    // coordinates too large for the item.
    for (const char* bad : {"12,(1,1),(2,2),", "-3,(1,1),", "1,(5,5),", "no count",
                            "2,(1,1),(99999999999,2),", "2,(1,1),(2,-2147483648),"}) {
        EXPECT_FALSE(line.LoadGeometry(QString::fromLatin1(bad))) << bad;
        EXPECT_EQ(line.Points(), before) << bad;
        EXPECT_EQ(line.PointCount(), 4) << bad;
    }
    CQuadTrace box(TRect{0, 0, 10, 10});
    // A rectangle's text holds two opposite corners, and the other two corners are derived from
    // them.
    EXPECT_TRUE(box.LoadGeometry(QStringLiteral("(100,50),(180,90)")));
    EXPECT_EQ(Pts(box.Points(), 4),
              (std::vector<TPoint>{{100, 50}, {180, 50}, {180, 90}, {100, 90}}));
    // A point missing a coordinate, or one out of range, fails without touching the box.
    EXPECT_FALSE(box.LoadGeometry(QStringLiteral("(100,50),(180)")));
    EXPECT_FALSE(box.LoadGeometry(QStringLiteral("(100,50),(180,3000000)")));
    EXPECT_EQ(box.Point(2), (TPoint{180, 90}));
}

// The drag starts once |dx| + |dy| reaches 9 from the press: (54,29) gives 8 and is a click,
// (55,29) gives 9 and moves.
TEST(Track, EightPixelsIsAClickNineStartTheDrag) {
    struct Case {
        TPoint release;
        bool moved;
    } cases[] = {{{54, 29}, false}, {{58, 25}, false}, {{55, 29}, true}, {{41, 25}, true}};
    for (const Case& c : cases) {
        CProbeTrace item;
        CRecordingTrackHost host(&item);
        CTrack track;
        // (50, 25) is inside the body, so a move drags every point by the same offset.
        ASSERT_TRUE(track.Begin(item.Name(), host, {50, 25}));
        track.Move(c.release);
        track.Release(c.release);
        EXPECT_FALSE(track.Active());
        EXPECT_EQ(host.ends, std::vector<bool>{c.moved}) << c.release.x << "," << c.release.y;
        // The first move past the threshold gives phase 0, and the release gives phase 2; a click
        // calls the item not at all.
        EXPECT_EQ(item.phases, c.moved ? (std::vector<int>{0, 2}) : std::vector<int>{});
        EXPECT_EQ(host.invalidated, 1);
        const int dx = c.moved ? c.release.x - 50 : 0, dy = c.moved ? c.release.y - 25 : 0;
        // Point 0 started at (0, 0), so it ends at exactly the drag offset.
        EXPECT_EQ(item.Point(0), (TPoint{dx, dy}));
    }
}

// Cancel still reports one end to the host but writes no points back.
TEST(Track, PhasesRunInOrderAndACancelStillEndsTheTrack) {
    CProbeTrace item;
    CRecordingTrackHost host(&item);
    CTrack track;
    // Pressing on corner 2 drags that handle only.
    ASSERT_TRUE(track.Begin(item.Name(), host, {100, 50}));  // corner 2
    track.Move({120, 60});
    track.Move({130, 70});
    track.Move({140, 80});
    // Phase 0 shows the starting outline; each later move is a phase 1.
    EXPECT_EQ(item.phases, (std::vector<int>{0, 1, 1}));
    // Phase 0 shows the unchanged outline (with the press point as the corner).
    EXPECT_EQ(host.bands.front().points,
              (std::vector<TPoint>{{0, 0}, {100, 0}, {100, 50}, {0, 50}}));
    EXPECT_EQ(host.bands.back().points,
              (std::vector<TPoint>{{0, 0}, {140, 0}, {140, 80}, {0, 80}}));
    // The end is reported as true, and the press's hit index and saved points stay readable
    // afterwards.
    track.Cancel();  // Escape, right button or lost capture
    EXPECT_EQ(host.ends, std::vector<bool>{true});
    EXPECT_EQ(track.Hit(), 2);
    EXPECT_EQ(item.Point(2), (TPoint{100, 50}));
    // Before() still holds the points saved at the press, which equal the unchanged item.
    EXPECT_EQ(track.Before(), item.Points());
    EXPECT_FALSE(host.captured);

    // A press that misses, a pointer held by another window, or an item that is not there
    // starts nothing.
    EXPECT_FALSE(track.Begin(item.Name(), host, {300, 300}));
    EXPECT_FALSE(track.Begin(QStringLiteral("无此项"), host, {50, 25}));
    // When the host reports capture as not free, Begin fails even on a valid hit.
    host.captureFree = false;
    EXPECT_FALSE(track.Begin(item.Name(), host, {50, 25}));
    EXPECT_FALSE(track.Active());
}

TEST(Track, AnItemGoneDuringTheDragEndsOnlyItsFeedback) {
    CProbeTrace item;
    CRecordingTrackHost host(&item);
    CTrack track;
    ASSERT_TRUE(track.Begin(item.Name(), host, {50, 25}));
    track.Move({70, 45});
    // With the host no longer returning the item, later moves and the release skip feedback.
    host.item = nullptr;  // its component was removed meanwhile
    track.Move({80, 55});
    track.Release({80, 55});
    // Only the first move's phase 0 reached the item.
    EXPECT_EQ(item.phases, std::vector<int>{0});
    EXPECT_EQ(host.ends, std::vector<bool>{true});
}

// A box with the slots of a slot-info reply: (role, flags, name) per slot.
std::unique_ptr<CComponentTrace> Box(const QString& name, const TRect& r,
                                     const std::vector<SlotRec>& records) {
    // The reply is parsed back with the component's GBK name, so the box gets its slots through
    // the same reader as real replies.
    const QByteArray reply = SlotReply(name, records);
    const QByteArray component = ToGbk(name);
    kvs::geometry::SlotInfo info;
    EXPECT_TRUE(kvs::geometry::ReadSlotInfo(
        reinterpret_cast<const uint8_t*>(reply.constData()), size_t(reply.size()),
        std::string_view(component.constData(), size_t(component.size())), &info));
    auto box = std::make_unique<CComponentTrace>(name, r);
    box->SetSlots(info);
    return box;
}

// Role 3 slots go on the right edge as send slots and role 1 on the left as receive slots; the
// flags 4 value appears as the flag field set.
TEST(Box, SlotsSitOnTheirEdgesInReverseReplyOrder) {
    auto box =
        Box(QStringLiteral("与门-1"), {100, 50, 180, 90}, {{3, 0, "a"}, {1, 4, "in"}, {3, 4, "b"}});
    box->SetComment(QStringLiteral("门"));
    // Two send slots from "a" and "b"; "in" is the only receive slot.
    ASSERT_EQ(box->SendSlots().size(), 2u);
    EXPECT_EQ(box->SendSlots()[0].name, QStringLiteral("与门-1:b"));  // last in the reply: top
    // Slots are 11 wide on the right edge (169..180) and 10 tall, stacked around the box's middle
    // y of 70 with a 3-pixel gap: 58..68, then 71..81.
    EXPECT_EQ(box->SendSlots()[0].rect, (TRect{169, 58, 180, 68}));
    EXPECT_EQ(box->SendSlots()[1].rect, (TRect{169, 71, 180, 81}));
    ASSERT_EQ(box->ReceiveSlots().size(), 1u);
    // A single receive slot is centred on y 70 at the left edge.
    EXPECT_EQ(box->ReceiveSlots()[0].rect, (TRect{100, 65, 111, 75}));
    EXPECT_TRUE(box->ReceiveSlots()[0].flag);
    // The body is inset 10 from each side, between the slot columns.
    EXPECT_EQ(box->Body().rect, (TRect{110, 50, 170, 90}));
    EXPECT_EQ(box->Body().dataType, 1);

    // Drawing order: body, send slots, receive slots, selected part, handles, label, comment.
    CRecordingSurface s;
    s.wrappedHeight = 30;
    // Selected, with no active handle and the second send slot as the selected part.
    box->Draw(s, TItemLook{true, -1, &box->SendSlots()[1]});
    // Four outlines (body, two send slots, one receive slot), the selected part's outline, four
    // handle fills, then the label and the wrapped comment.
    EXPECT_EQ(s.order, QStringList({"rect", "rect", "rect", "rect", "rect", "fill", "fill", "fill",
                                    "fill", "text", "wrapped"}));
    // Index 1 is send slot "b", which came from a record with flags 4.
    EXPECT_EQ(s.rects[1].fill, (TRgb{222, 255, 222}));  // flagged slot
    EXPECT_EQ(s.rects[0].fill, (TRgb{255, 255, 152}));
    EXPECT_EQ(s.rects[4].pen, (TPen{{0, 255, 0}, 2, TPenStyle::Solid}));
    // The label sits 16 above the box's top at its left edge.
    EXPECT_EQ(s.texts[0].at, (TPoint{100, 34}));
    // A 30-pixel block in the 40-pixel box: 5 pixels in at the top and the bottom.
    EXPECT_EQ(s.wrapped[0].area, (TRect{111, 55, 169, 85}));
    // Taller than the box: centred on its middle, overflowing.
    EXPECT_EQ(CComponentTrace::CommentArea(*box, 60), (TRect{111, 40, 169, 100}));
    // Unselected: no part outline, no handles.
    CRecordingSurface plain;
    box->Draw(plain, TItemLook{});
    // Only the four part outlines remain.
    EXPECT_EQ(plain.rects.size(), 4u);
    EXPECT_TRUE(plain.fills.empty());
}

// Parts are looked up by point, with half-open slot rectangles inside the inclusive box and its
// handles, and by name in the form "component:slot".
TEST(Box, PartsAreFoundByPointAndByName) {
    auto box = Box(QStringLiteral("与门-1"), {100, 50, 180, 90}, {{3, 0, "a"}, {1, 0, "in"}});
    const T_COMPONENT_INFO* send = &box->SendSlots()[0];
    const T_COMPONENT_INFO* receive = &box->ReceiveSlots()[0];
    const T_COMPONENT_INFO* body = &box->Body();
    struct PointCase {
        TPoint p;
        const T_COMPONENT_INFO* part;
    } points[] = {{{175, 70}, send},    {{179, 74}, send}, {{180, 70}, body}, {{181, 70}, nullptr},
                  {{105, 70}, receive}, {{140, 70}, body}, {{92, 42}, body},  {{300, 70}, nullptr}};
    // (180, 70) is past the slot's half-open right edge but on the box's inclusive outline, and
    // (92, 42) lies in corner 0's handle; both count as the body.
    for (const PointCase& c : points) EXPECT_EQ(box->PartAt(c.p), c.part) << c.p.x << "," << c.p.y;
    struct NameCase {
        const char* name;
        const T_COMPONENT_INFO* part;
    } names[] = {{"与门-1", body},      {"与门-1:a", send},  {"与门-1:in", receive},
                 {"与门-1:x", nullptr}, {"与门-2", nullptr}, {"与门-2:a", nullptr}};
    // The component name alone gives the body, and a slot name gives that slot; any other slot or
    // component gives null.
    for (const NameCase& c : names)
        EXPECT_EQ(box->FindPart(QString::fromUtf8(c.name)), c.part) << c.name;
}

TEST(Box, DragLaysTheSlotsOutOnTheNewRectangle) {
    auto box = Box(QStringLiteral("与门-1"), {100, 50, 180, 90}, {{3, 0, "a"}});
    CRecordingTrackHost host(box.get());
    CTrack track;
    // A press on the body drags the whole box.
    ASSERT_TRUE(track.Begin(box->Name(), host, {140, 70}));
    track.Move({160, 90});
    track.Release({160, 90});
    // A drag of +20, +20 moves both corners.
    EXPECT_EQ(box->GeometryText(), QStringLiteral("(120,70),(200,110)"));
    // The slot is laid out again on the new right edge (200) around the new middle y (90).
    EXPECT_EQ(box->SendSlots()[0].rect, (TRect{189, 85, 200, 95}));
    EXPECT_EQ(box->Body().rect, (TRect{130, 70, 190, 110}));
    EXPECT_EQ(host.ends, std::vector<bool>{true});
}

// Dragging a link's end points or its body changes nothing; only points strictly between the ends
// move.
TEST(Link, OnlyInteriorPointsDrag) {
    CConnectTrace link(QStringLiteral("槽位连接线-3"), false);
    ASSERT_TRUE(link.LoadGeometry(QStringLiteral("4,(0,0),(50,0),(50,40),(100,40),")));
    // Both end points and a point on the first segment are tried.
    for (TPoint press : {TPoint{0, 0}, TPoint{100, 40}, TPoint{25, 0}}) {
        CRecordingTrackHost host(&link);
        CTrack track;
        ASSERT_TRUE(track.Begin(link.Name(), host, press));
        track.Move({press.x + 30, press.y + 30});
        track.Release({press.x + 30, press.y + 30});
        // No band is drawn, yet the track still reports one end.
        EXPECT_TRUE(host.bands.empty());
        EXPECT_EQ(host.ends, std::vector<bool>{true}) << "the drag still ends as one";
    }
    EXPECT_EQ(link.GeometryText(), QStringLiteral("4,(0,0),(50,0),(50,40),(100,40),"));
    // An interior point follows the default routing.
    CRecordingTrackHost host(&link);
    CTrack track;
    // A press and release without moving changes nothing.
    ASSERT_TRUE(track.Begin(link.Name(), host, {50, 20}));  // on the vertical segment: the body
    track.Release({50, 20});
    ASSERT_TRUE(track.Begin(link.Name(), host, {50, 40}));  // point 2
    track.Move({70, 60});
    track.Release({70, 60});
    // Same result as the default routing case for point n-2.
    EXPECT_EQ(link.GeometryText(),
              QStringLiteral("6,(0,0),(70,0),(70,60),(85,60),(85,40),(100,40),"));
    // The flag only switches the link's pen colour.
    EXPECT_EQ(link.LinePen().color, (TRgb{128, 80, 80}));
    link.SetFlagged(true);
    EXPECT_EQ(link.LinePen().color, (TRgb{96, 178, 96}));
}

// Each slot's centre is the end's target: (169..180, 58..68) gives (174, 63), which matches point
// 0, so the first call reports no change.
TEST(Link, FollowSlotsMovesOnlyTheEndsThatLeftTheirSlots) {
    TRect from{169, 58, 180, 68}, to{300, 95, 311, 105};
    CConnectTrace link(QStringLiteral("槽位连接线-1"), false);
    ASSERT_TRUE(link.LoadGeometry(QStringLiteral("4,(174,63),(239,63),(239,100),(305,100),")));
    EXPECT_FALSE(link.FollowSlots(&from, &to));

    // The new centre (174, 83) moves point 0, and point 1 keeps the route level by taking y 83.
    from = {169, 78, 180, 88};  // the box moved 20 down
    EXPECT_TRUE(link.FollowSlots(&from, &to));
    EXPECT_EQ(Pts(link.Points(), 4),
              (std::vector<TPoint>{{174, 83}, {239, 83}, {239, 100}, {305, 100}}));

    // A straight two-point link gets two corner points.
    ASSERT_TRUE(link.LoadGeometry(QStringLiteral("2,(174,83),(305,83),")));
    to = {300, 120, 311, 130};
    // A straight link gains corners at x 239, where (174 + 305) / 2 = 239 in integer division, so
    // each end can follow its own slot.
    EXPECT_TRUE(link.FollowSlots(&from, &to));
    EXPECT_EQ(Pts(link.Points(), link.PointCount()),
              (std::vector<TPoint>{{174, 83}, {239, 83}, {239, 125}, {305, 125}}));

    // Without both slots nothing follows.
    from = {0, 0, 11, 10};
    // A missing slot returns false and leaves the points alone.
    EXPECT_FALSE(link.FollowSlots(&from, nullptr));
    EXPECT_EQ(link.Point(0), (TPoint{174, 83}));
}

TEST(Link, ListsUseOnlyEntriesEndedBySemicolons) {
    // Only entries closed by ';' count, so an unterminated tail like "b-2" is dropped.
    EXPECT_EQ(CConnectTrace::SplitList(QStringLiteral("a-1;b-2")), QStringList({"a-1"}));
    EXPECT_EQ(CConnectTrace::SplitList(QStringLiteral("a-1;b-2;")), QStringList({"a-1", "b-2"}));
    EXPECT_TRUE(CConnectTrace::SplitList(QString()).isEmpty());
    // The attribute is everything after the ':', dots included.
    EXPECT_EQ(SeparateFullName(QStringLiteral("a-1:b.c")).attribute, QStringLiteral("b.c"));
    EXPECT_EQ(SeparateFullName(QStringLiteral("a-1.b")).component, QStringLiteral("a-1"));
    // Only the text before the first ':' names the component.
    EXPECT_EQ(ComponentOfPart(QStringLiteral("a-1:b:c")), QStringLiteral("a-1"));
}

}  // namespace

// --- live values at the slots ----------------------------------------------------------------

TEST(LiveMarks, MarkShowsTheValueItsStateAndItsAge) {
    using S = TLiveValue::State;
    // Any type other than kBool stands for a non-boolean slot.
    const int kBool = AttrType::kBool, kText = 0;
    struct Case {
        S state;
        const char* value;
        bool stale;
        int type;
        bool dot;
        const char* text;
        TRgb color;
    };
    // A boolean slot with the text "true" or "false" gets a dot and no text; other values show as
    // text cut to nine characters plus an ellipsis; staleness overrides the colour; a refused
    // value shows a fixed text; and an unknown value shows nothing.
    const Case cases[] = {
        {S::Known, "true", false, kBool, true, "", LiveLook::kTrue},
        {S::Known, "false", false, kBool, true, "", LiveLook::kFalse},
        {S::Known, "true", true, kBool, true, "", LiveLook::kStale},
        {S::Known, "2", false, kBool, false, "2", LiveLook::kText},  // not a boolean text
        {S::Known, "true", false, kText, false, "true", LiveLook::kText},
        {S::Known, "12345678901", false, kText, false, "123456789…", LiveLook::kText},
        {S::Known, "42", true, kText, false, "42", LiveLook::kStale},
        {S::Refused, "", false, kText, false, "拒绝", LiveLook::kRefused},
        {S::Refused, "", true, kBool, false, "拒绝", LiveLook::kStale},
        {S::Unknown, "", true, kText, false, "", LiveLook::kStale},
    };
    for (const Case& c : cases) {
        TLiveValue v;
        v.state = c.state;
        v.value = QString::fromUtf8(c.value);
        v.stale = c.stale;
        // The mark is computed from the value and the slot's type alone.
        const TLiveMark m = LiveMarkOf(&v, c.type);
        EXPECT_EQ(m.dot, c.dot) << c.value;
        EXPECT_EQ(m.text, QString::fromUtf8(c.text)) << c.value;
        EXPECT_EQ(m.color, c.color) << c.value;
        // The tooltip carries the whole value even when the text is cut.
        if (c.state == S::Known) {
            EXPECT_EQ(m.tooltip, v.value);  // the whole value
        }
    }
    // A null value gives an empty mark.
    EXPECT_EQ(LiveMarkOf(nullptr, kText).text, "");
}

TEST(LiveMarks, MarksSitOutsideTheirSlotsAndOnlyVisibleBoxesAsk) {
    auto box = Box(QStringLiteral("与门-1"), {100, 50, 180, 90}, {{3, 0, "out"}, {1, 0, "in"}});
    const T_COMPONENT_INFO& in = box->ReceiveSlots()[0];
    const T_COMPONENT_INFO& out = box->SendSlots()[0];
    // Receive slots take their mark to the left, kGap away; the given width is kept.
    const TRect left = LiveMarkRect(in, 30, 12);
    EXPECT_EQ(left.right, in.rect.left - LiveLook::kGap);
    EXPECT_EQ(left.right - left.left, 30);
    // A width of 0 gives a dot, placed to the right of a send slot and kDot tall.
    const TRect right = LiveMarkRect(out, 0, 12);  // a dot
    EXPECT_EQ(right.left, out.rect.right + LiveLook::kGap);
    EXPECT_EQ(right.bottom - right.top, LiveLook::kDot);

    CDiagramItems::List items;
    items.push_back(std::move(box));
    items.push_back(Box(QStringLiteral("或门-1"), {400, 50, 480, 90}, {{3, 0, "out"}}));
    // Only boxes touching the view rectangle list their slots, receive slots before send slots.
    EXPECT_EQ(VisibleSlots(items, {0, 0, 300, 300}), (QStringList{"与门-1:in", "与门-1:out"}));
    // A view touching only the second box's corner still lists its slot.
    EXPECT_EQ(VisibleSlots(items, {470, 80, 600, 600}), (QStringList{"或门-1:out"}));
    EXPECT_TRUE(VisibleSlots(items, {0, 200, 600, 600}).isEmpty());
}

// A colour is given only for a known, fresh value on a boolean slot.
TEST(LiveMarks, LinkTakesTheColourOfAFreshBooleanOnly) {
    TLiveValue v;
    v.state = TLiveValue::State::Known;
    v.stale = false;
    v.value = "true";
    EXPECT_EQ(LiveLinkColor(&v, AttrType::kBool), LiveLook::kTrue);
    v.value = "false";
    EXPECT_EQ(LiveLinkColor(&v, AttrType::kBool), LiveLook::kFalse);
    // A non-boolean slot type gets no colour, even for "true" or "false".
    EXPECT_FALSE(LiveLinkColor(&v, 0).has_value());  // not a boolean slot
    v.stale = true;
    // A stale value loses its colour, and so does a null one.
    EXPECT_FALSE(LiveLinkColor(&v, AttrType::kBool).has_value());
    EXPECT_FALSE(LiveLinkColor(nullptr, AttrType::kBool).has_value());
}
