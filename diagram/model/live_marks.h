// What the diagram draws for live values, as plain functions of the items and the values: the
// slots of the boxes in view, a slot's mark (text, colour, boolean dot), where the mark goes
// beside its slot, and the colour of a link from a boolean send slot. The view only draws them.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "diagram/model/diagram_items.h"
#include "diagram/model/trace_types.h"
#include "model/live_values.h"

struct T_COMPONENT_INFO;

struct TLiveMark {
    QString text;      // shortened to fit; empty for a boolean (the dot says it)
    QString tooltip;   // the whole value
    TRgb color;        // of the text or the dot
    bool dot = false;  // a boolean: drawn as a coloured dot
};

namespace LiveLook {
inline constexpr TRgb kText{0, 0, 160};
inline constexpr TRgb kStale{160, 160, 160};
inline constexpr TRgb kRefused{200, 0, 0};
inline constexpr TRgb kTrue{0, 170, 0};
inline constexpr TRgb kFalse{200, 0, 0};
inline constexpr int kMaxChars = 10;  // characters of a value drawn beside a slot
inline constexpr int kDot = 7;        // a boolean's dot, pixels
inline constexpr int kGap = 2;        // between a slot and its mark
}  // namespace LiveLook

// Full names ("comp:slot") of the slots of every box whose rectangle meets area, in paint order.
QStringList VisibleSlots(const CDiagramItems::List& items, const TRect& area);

// The mark of a slot of dataType showing value (null: not read yet gives an empty text in grey).
// Booleans ("true"/"false" of a boolean slot) are a dot; a refused value says "拒绝"; a value
// older than two refresh periods is grey.
TLiveMark LiveMarkOf(const TLiveValue* value, int dataType);

// Where a mark of textWidth pixels (0 for a dot) goes: left of a receive slot, right of a send
// slot, centred on the slot's height (textHeight pixels tall).
TRect LiveMarkRect(const T_COMPONENT_INFO& slot, int textWidth, int textHeight);

// The colour a link from a boolean send slot takes for its value; none for a value that is not
// a fresh boolean.
std::optional<TRgb> LiveLinkColor(const TLiveValue* value, int sendDataType);
