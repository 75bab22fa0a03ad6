// A drawing surface and a drag view that record what the items do with them.
#pragma once

#include <QStringList>
#include <vector>

#include "diagram/model/trace_types.h"
#include "diagram/model/track.h"

// One FillRect call as the surface received it; unlike the other records it lives outside
// CRecordingSurface.
struct TFill {
    TRect rect;
    TRgb color;
};

// Records each surface call as data in the list for its kind, and its kind in order, so a test can
// check both what an item painted and the sequence it painted in; only Rectangle keeps its pen,
// and no call keeps its font or text colour.
class CRecordingSurface : public ITraceSurface {
  public:
    void Polyline(const TPoint* p, int n, bool closed, const TPen&) override {
        lines.push_back({std::vector<TPoint>(p, p + n), closed});
        order << "line";
    }
    void Rectangle(const TRect& r, const TPen& pen, const TRgb* fill) override {
        // A missing fill is stored as the sentinel colour, so filled and unfilled rectangles can
        // be compared by value.
        rects.push_back({r, pen, fill ? *fill : TRgb{-1, -1, -1}});
        order << "rect";
    }
    void FillRect(const TRect& r, TRgb fill) override {
        fills.push_back({r, fill});
        order << "fill";
    }
    void Text(TPoint p, const QString& text, const TFont&, TRgb) override {
        texts.push_back({p, text});
        order << "text";
    }
    // Every measurement answers the settable wrappedHeight whatever the text or width, so a test
    // can steer any layout that depends on it.
    int WrappedHeight(const QString&, const TFont&, int) override { return wrappedHeight; }
    void WrappedText(const TRect& area, const QString& text, const TFont&, TRgb) override {
        wrapped.push_back({area, text});
        order << "wrapped";
    }

    struct Line {
        std::vector<TPoint> points;
        bool closed;
    };
    struct Rect {
        TRect rect;
        TPen pen;
        TRgb fill;  // (-1,-1,-1): not filled
    };
    struct Label {
        TPoint at;
        QString text;
    };
    struct Wrapped {
        TRect area;
        QString text;
    };
    std::vector<Line> lines;
    std::vector<Rect> rects;
    std::vector<TFill> fills;
    std::vector<Label> texts;
    std::vector<Wrapped> wrapped;
    QStringList order;
    int wrappedHeight = 12;
};

// A drag's host over one item (or none), recording what the drag asks of it.
class CRecordingTrackHost : public ITrackHost {
  public:
    explicit CRecordingTrackHost(CBaseTrace* item = nullptr) : item(item) {}
    // Only the item given at construction can be found, and only by its exact name; a null item
    // makes every lookup fail, as for a component that went away during the drag.
    CBaseTrace* TrackedItem(const QString& name) override {
        return item && item->Name() == name ? item : nullptr;
    }
    void TrackEnded(bool moved) override { ends.push_back(moved); }
    bool ControlHeld() const override { return control; }
    bool ShiftHeld() const override { return shift; }
    void Inform(const QString& text) override { informs << text; }
    void ShowRubberBand(const TPoint* p, int n, bool closed) override {
        bands.push_back({std::vector<TPoint>(p, p + n), closed});
    }
    // Setting captureFree to false makes the capture fail, so CTrack::Begin returns false and no
    // drag starts.
    bool CapturePointer() override {
        captured = captureFree;
        return captureFree;
    }
    void ReleasePointer() override { captured = false; }
    void UpdateNow() override {}
    void InvalidateAll() override { ++invalidated; }

    CBaseTrace* item;
    bool control = false, shift = false, captureFree = true, captured = false;
    int invalidated = 0;
    std::vector<bool> ends;  // TrackEnded's moved, per drag
    QStringList informs;
    std::vector<CRecordingSurface::Line> bands;
};
