/*
 * Turns items and live values into what the view draws: the slot names of boxes meeting an area, a
 * slot's mark, where that mark sits and the colour of a link from a boolean slot. BoolOf is shared
 * by these functions. It accepts only a known value of a boolean slot spelled exactly true or
 * false.
 */
#include "diagram/model/live_marks.h"

#include "diagram/model/component_trace.h"
#include "model/device_facts.h"
#include "model/live_plan.h"

namespace {
// Strict comparisons mean that rectangles sharing only an edge, such as right 100 against left
// 100, do not overlap.
bool Overlaps(const TRect& a, const TRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A fresh boolean's value, if the value is one.
std::optional<bool> BoolOf(const TLiveValue* value, int dataType) {
    if (!value || dataType != AttrType::kBool || value->state != TLiveValue::State::Known)
        return std::nullopt;
    if (value->value == QLatin1String("true")) return true;
    if (value->value == QLatin1String("false")) return false;
    return std::nullopt;
}
}  // namespace

QStringList VisibleSlots(const CDiagramItems::List& items, const TRect& area) {
    QStringList names;
    for (const auto& item : items) {
        const CComponentTrace* box = item->AsBox();
        if (!box || !Overlaps(box->OuterRect(), area)) continue;
        for (const T_COMPONENT_INFO& s : box->ReceiveSlots()) names << s.name;
        for (const T_COMPONENT_INFO& s : box->SendSlots()) names << s.name;
    }
    return names;
}

TLiveMark LiveMarkOf(const TLiveValue* value, int dataType) {
    TLiveMark mark;
    // A null or unknown value gives only the grey colour, with no text and no dot.
    if (!value || value->state == TLiveValue::State::Unknown) {
        mark.color = LiveLook::kStale;
        return mark;
    }
    if (value->state == TLiveValue::State::Refused) {
        mark.text = mark.tooltip = QStringLiteral("拒绝");
        // A refused value also turns grey when it is stale.
        mark.color = value->stale ? LiveLook::kStale : LiveLook::kRefused;
        return mark;
    }
    mark.tooltip = value->value;
    if (const std::optional<bool> on = BoolOf(value, dataType)) {
        mark.dot = true;
        mark.color = value->stale ? LiveLook::kStale : (*on ? LiveLook::kTrue : LiveLook::kFalse);
        return mark;
    }
    mark.text = ShortLiveText(value->value, LiveLook::kMaxChars);
    mark.color = value->stale ? LiveLook::kStale : LiveLook::kText;
    return mark;
}

TRect LiveMarkRect(const T_COMPONENT_INFO& slot, int textWidth, int textHeight) {
    // A dot is kDot square and ignores textHeight: for a receive slot at (300,108)-(311,118), midY
    // 113 gives (291,110)-(298,117).
    const int w = textWidth > 0 ? textWidth : LiveLook::kDot;
    const int h = textWidth > 0 ? textHeight : LiveLook::kDot;
    const int midY = (slot.rect.top + slot.rect.bottom) / 2;
    const int top = midY - h / 2;
    if (slot.kind == T_COMPONENT_INFO::kReceive) {
        const int right = slot.rect.left - LiveLook::kGap;
        return {right - w, top, right, top + h};
    }
    const int left = slot.rect.right + LiveLook::kGap;
    return {left, top, left + w, top + h};
}

std::optional<TRgb> LiveLinkColor(const TLiveValue* value, int sendDataType) {
    const std::optional<bool> on = BoolOf(value, sendDataType);
    // A stale boolean gives no link colour, whereas its mark turns grey.
    if (!on || value->stale) return std::nullopt;
    return *on ? LiveLook::kTrue : LiveLook::kFalse;
}
