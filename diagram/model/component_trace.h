// CComponentTrace: the box of one device component. A rectangle with the component's name
// above it, its receive slots as small squares on the left edge, its send slots on the right
// edge and its user comment inside. The diagram model reads the slots and the comment from the
// device and hands them over; the position lives on the device in the component's "区域位置"
// (a rectangle text).
#pragma once

#include <QString>
#include <vector>

#include "diagram/model/quad_trace.h"

namespace kvs::geometry {
struct SlotInfo;
}

// One part of a box: its body or one of its slots. Everything outside the box names a part by
// its full name, never by address: the parts are rebuilt with the box.
struct T_COMPONENT_INFO {
    enum Kind { kBody = 1, kReceive = 2, kSend = 3 };
    int kind = kBody;
    int dataType = 0;   // a slot's value type; the body's is 1 when the reply had the record
    bool flag = false;  // a slot's flags bit 2; the body's: the component record's flag
    TRect rect;
    QString name;  // a slot's full name ("comp:slot"), the body's the component name
};

class CComponentTrace : public CQuadTrace {
  public:
    // The box of component name with outer rectangle outer; no slots yet (see SetSlots).
    CComponentTrace(const QString& name, const TRect& outer);

    // The slots of a slot-info reading, laid out on the current rectangle.
    void SetSlots(const kvs::geometry::SlotInfo& info);
    void SetComment(const QString& comment) { m_comment = comment; }

    // Places the slot squares on the edges of outer (kvs::geometry::SlotRect).
    void LayoutSlots(const TRect& outer);
    // The part under a point: the first send slot, else the first receive slot holding it,
    // else the body when the box's hit test is not a miss.
    const T_COMPONENT_INFO* PartAt(TPoint p) const override;
    // The part of that full name: the body for the box's own name, a slot for "name:slot".
    const T_COMPONENT_INFO* FindPart(const QString& fullName) const override;

    CComponentTrace* AsBox() override { return this; }
    const CComponentTrace* AsBox() const override { return this; }

    // New corners lay the parts out again.
    void SetPoints(const TPoint* points, int count) override;
    void Draw(ITraceSurface& surface, const TItemLook& look) const override;
    bool SetCursorShape(TPoint pointer, bool clientArea, bool selected,
                        TCursorShape* shape) const override;
    // The rectangle text, then the slot layout and the body.
    bool LoadGeometry(const QString& text) override;

    // The name one line above the box (the item's own name when text is null).
    static void DrawLabel(const QString& text, const CBaseTrace& item, ITraceSurface& surface);
    // The comment broken at word boundaries inside the box, 11 pixels in from each side,
    // centred in both directions (overflowing above and below when it is too tall).
    static void DrawComment(const QString& text, const CBaseTrace& item, ITraceSurface& surface);
    // The area DrawComment writes in, for a text block of height h.
    static TRect CommentArea(const CBaseTrace& item, int h);

    const QString& Comment() const { return m_comment; }
    const std::vector<T_COMPONENT_INFO>& SendSlots() const { return m_send; }
    const std::vector<T_COMPONENT_INFO>& ReceiveSlots() const { return m_receive; }
    const T_COMPONENT_INFO& Body() const { return m_body; }

  private:
    void PlaceParts();

    QString m_comment;
    std::vector<T_COMPONENT_INFO> m_send;
    std::vector<T_COMPONENT_INFO> m_receive;
    T_COMPONENT_INFO m_body;
};
