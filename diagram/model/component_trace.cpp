/*
 * Builds the box of one component from its outer rectangle and lays its body and slot squares out
 * on it. SetSlots fills the slot lists, and SetPoints and LoadGeometry redo the layout whenever
 * the corners change. PartAt looks at the send slots first, then the receive slots, then the body.
 */
#include "diagram/model/component_trace.h"

#include "device/gbk_text.h"
#include "geometry/slot_info.h"
#include "geometry/slot_layout.h"

namespace kg = kvs::geometry;

CComponentTrace::CComponentTrace(const QString& name, const TRect& outer)
    : CQuadTrace(kComponent, outer) {
    SetName(name);
    m_body.kind = T_COMPONENT_INFO::kBody;
    m_body.name = name;
    m_body.rect = kg::BodyRect(outer);
}

void CComponentTrace::SetSlots(const kg::SlotInfo& info) {
    // The body's flag is set only when the reply carried the component record.
    m_body.dataType = info.componentRecord ? 1 : 0;
    m_body.flag = info.componentRecord && info.componentFlag;
    auto fill = [](std::vector<T_COMPONENT_INFO>& list, int kind,
                   const std::vector<kg::SlotRecord>& records) {
        // Clearing the lists invalidates any part pointer taken before; the rects stay empty until
        // LayoutSlots below.
        list.clear();
        list.reserve(records.size());
        for (const kg::SlotRecord& r : records)
            list.push_back({kind, r.dataType, r.flag, TRect{}, FromGbk(r.name.c_str())});
    };
    fill(m_send, T_COMPONENT_INFO::kSend, info.send);
    fill(m_receive, T_COMPONENT_INFO::kReceive, info.receive);
    LayoutSlots(OuterRect());
}

void CComponentTrace::LayoutSlots(const TRect& outer) {
    auto place = [&outer](std::vector<T_COMPONENT_INFO>& list, kg::SlotEdge e) {
        const int m = int(list.size());
        // k counts from 1: with three slots on an edge, SlotRect gets k = 1, 2, 3 and m = 3.
        for (int k = 1; k <= m; ++k) list[size_t(k - 1)].rect = kg::SlotRect(outer, e, k, m);
    };
    place(m_send, kg::SlotEdge::kSend);
    place(m_receive, kg::SlotEdge::kReceive);
}

void CComponentTrace::PlaceParts() {
    const TRect outer = OuterRect();
    LayoutSlots(outer);
    m_body.rect = kg::BodyRect(outer);
}

void CComponentTrace::SetPoints(const TPoint* points, int count) {
    CQuadTrace::SetPoints(points, count);
    PlaceParts();
}

const T_COMPONENT_INFO* CComponentTrace::PartAt(TPoint p) const {
    for (const T_COMPONENT_INFO& s : m_send)
        if (Contains(s.rect, p)) return &s;
    for (const T_COMPONENT_INFO& s : m_receive)
        if (Contains(s.rect, p)) return &s;
    // Slots are tried before the body, so a slot over the body wins; the body comes from the quad
    // hit test, not from its own rect.
    return HitTest(p) != HIT_NONE ? &m_body : nullptr;
}

const T_COMPONENT_INFO* CComponentTrace::FindPart(const QString& fullName) const {
    // Only the text before the first colon is checked against the box name: for "pump:out" that is
    // "pump", and the slot is then matched on the whole "pump:out".
    const qsizetype colon = fullName.indexOf(':');
    const QStringView component =
        colon < 0 ? QStringView(fullName) : QStringView(fullName).left(colon);
    if (component != m_name) return nullptr;
    if (colon < 0) return &m_body;
    for (const T_COMPONENT_INFO& s : m_send)
        if (s.name == fullName) return &s;
    for (const T_COMPONENT_INFO& s : m_receive)
        if (s.name == fullName) return &s;
    return nullptr;
}

void CComponentTrace::Draw(ITraceSurface& surface, const TItemLook& look) const {
    auto fillOf = [this](const T_COMPONENT_INFO& part) {
        return part.flag ? &m_flaggedFillColor : &m_fillColor;
    };
    surface.Rectangle(m_body.rect, m_pen, fillOf(m_body));
    for (const T_COMPONENT_INFO& s : m_send) surface.Rectangle(s.rect, m_pen, fillOf(s));
    for (const T_COMPONENT_INFO& s : m_receive) surface.Rectangle(s.rect, m_pen, fillOf(s));
    // The selected part gets a 2-pixel outline with no fill, drawn after all parts so none of them
    // covers it.
    if (look.selectedPart)
        surface.Rectangle(look.selectedPart->rect, TPen{m_activeHandleColor, 2, TPenStyle::Solid},
                          nullptr);
    DrawHandles(surface, look);
    DrawLabel(m_name, *this, surface);
    if (!m_comment.isEmpty()) DrawComment(m_comment, *this, surface);
}

void CComponentTrace::DrawLabel(const QString& text, const CBaseTrace& item,
                                ITraceSurface& surface) {
    const TPoint p0 = item.Point(0);
    // Sixteen pixels above point 0; only a null text falls back to the item name, while an empty
    // one draws an empty label.
    surface.Text({p0.x, p0.y - 16}, text.isNull() ? item.Name() : text, item.LabelFont(),
                 kTextColor);
}

TRect CComponentTrace::CommentArea(const CBaseTrace& item, int h) {
    const TPoint p0 = item.Point(0), p2 = item.Point(2);
    TRect a{p0.x + 11, p0.y, p2.x - 11, p2.y};
    // Points 0 and 2 are taken as opposite corners. With a box 100 tall and h = 40, narrow is 30,
    // giving top 30 and bottom 70; when h exceeds the height, narrow turns negative and the area
    // grows past the box.
    const int narrow = ((a.bottom - a.top) - h) / 2;
    a.top += narrow;
    a.bottom -= narrow;
    return a;
}

void CComponentTrace::DrawComment(const QString& text, const CBaseTrace& item,
                                  ITraceSurface& surface) {
    const TPoint p0 = item.Point(0), p2 = item.Point(2);
    // The same width CommentArea uses, so the wrap height matches the area the text lands in.
    const int width = (p2.x - 11) - (p0.x + 11);
    const int h = surface.WrappedHeight(text, item.LabelFont(), width);
    surface.WrappedText(CommentArea(item, h), text, item.LabelFont(), kCommentColor);
}

bool CComponentTrace::SetCursorShape(TPoint pointer, bool clientArea, bool selected,
                                     TCursorShape* shape) const {
    if (CQuadTrace::SetCursorShape(pointer, clientArea, selected, shape)) return true;
    // Reached when the base test gave no shape; any part's rect, slots included, then shows the
    // move shape.
    bool onPart = Contains(m_body.rect, pointer);
    for (const T_COMPONENT_INFO& s : m_send) onPart = onPart || Contains(s.rect, pointer);
    for (const T_COMPONENT_INFO& s : m_receive) onPart = onPart || Contains(s.rect, pointer);
    if (!onPart) return false;
    *shape = TCursorShape::Move;
    return true;
}

bool CComponentTrace::LoadGeometry(const QString& text) {
    if (!CQuadTrace::LoadGeometry(text)) return false;
    // Parts are placed again only after a geometry text is accepted; a refused text leaves them as
    // they were.
    PlaceParts();
    return true;
}
