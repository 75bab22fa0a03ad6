// CConnectTrace: a slot link, drawn as an orthogonal polyline from a send slot of one box to a
// receive slot of another. On the device a link is two things: the receive slot's attribute
// link to the send slot (the dataflow), and a component of the type "槽位连接线" that keeps
// the drawing: its route in "区域位置" and its two slots in "发送槽位" and "接收槽位".
//
// The link names its two slots by their full names; the diagram model finds the slots' boxes
// by those names whenever it needs them, so a link never points into a box.
#pragma once

#include <QString>
#include <QStringList>

#include "diagram/model/line_trace.h"

// A full name split at its last ":" (or its last "." when it has none) into the component
// and the attribute; the attribute is empty when there is neither.
struct TFullName {
    QString component;
    QString attribute;
};
TFullName SeparateFullName(const QString& fullName);
// The component a part's full name belongs to: the text before its first ":".
QString ComponentOfPart(const QString& fullName);

class CConnectTrace : public CLineTrace {
  public:
    static constexpr TRgb kFlaggedLineColor{96, 178, 96};

    // The item of link component name: the polyline of (0,0)-(32,32) until LoadGeometry reads
    // its route.
    CConnectTrace(const QString& name, bool flagged);

    CConnectTrace* AsLink() override { return this; }
    const CConnectTrace* AsLink() const override { return this; }

    // Only interior points move; the ends and the whole link stay where they are.
    void TrackFeedback(ITrackView& view, int index, TPoints& points, int phase) override;

    // Brings the ends back onto the slots' rectangles (after a box moved); a null rectangle
    // is a slot that is not there. True when the route changed.
    bool FollowSlots(const TRect* from, const TRect* to);

    // The names of a "创建的组件" list: entries ended by ";"; text after the last ";" is unused.
    static QStringList SplitList(const QString& list);

    void SetFlagged(bool flagged);
    bool Flagged() const { return m_flagged; }
    // The full names of the slots the link joins ("" when the device named none).
    const QString& FromSlot() const { return m_fromSlot; }
    const QString& ToSlot() const { return m_toSlot; }
    void SetSlots(const QString& from, const QString& to);
    // Whether an end of the link names a part of that component.
    bool Touches(const QString& component) const;

  private:
    bool m_flagged = false;
    QString m_fromSlot;
    QString m_toSlot;
};
