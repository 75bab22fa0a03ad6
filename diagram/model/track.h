// CTrack: one drag of an item, from the left-button press to its end, as a state machine that
// the view feeds with its pointer and key events (instead of a nested message loop; painting
// and the rest of the program go on between the events).
//
//   pressed  --move beyond the threshold-->  dragging (phase 0, then phase 1 per move)
//   pressed  --release-->                    ended (a click: nothing changes)
//   dragging --release-->                    ended (phase 2 applies the points)
//   any      --Escape, right button, lost capture--> ended
//
// A move counts only when |dx| + |dy| from the press point exceeds 8 pixels. At the end the
// host repaints everything (which removes the rubber band), releases the pointer and hears
// TrackEnded, which commits what the drag changed.
//
// The drag holds its item by name and asks the host for it at every step: an item that went
// away during the drag (the device removed its component) ends nothing but the feedback.
#pragma once

#include "diagram/model/base_trace.h"

// What the drag needs from its host beyond what an item's step sees.
class ITrackHost : public ITrackView {
  public:
    // The item of that name, or null when it is gone.
    virtual CBaseTrace* TrackedItem(const QString& name) = 0;
    // Takes the pointer for the view; false when another window holds the capture.
    virtual bool CapturePointer() = 0;
    virtual void ReleasePointer() = 0;
    // Brings painting up to date (at the start) / marks the whole view for repainting (end).
    virtual void UpdateNow() = 0;
    virtual void InvalidateAll() = 0;
    // The drag is over; moved: it passed the threshold (whether released or cancelled).
    virtual void TrackEnded(bool moved) = 0;
};

class CTrack {
  public:
    static constexpr int kThreshold = 8;

    // Starts the drag of the item named name at the press point. False (and nothing happens)
    // when there is no such item, the press misses it or the pointer cannot be captured.
    bool Begin(const QString& name, ITrackHost& host, TPoint press);
    void Move(TPoint q);
    void Release(TPoint q);
    // Escape, the right button or a lost capture.
    void Cancel();
    // Other keys are swallowed while the drag runs.

    bool Active() const { return m_host != nullptr; }
    bool Moved() const { return m_moved; }
    const QString& Name() const { return m_name; }
    // The hit code the press gave: the control point dragged, or HIT_BODY.
    int Hit() const { return m_hit; }
    // The item's control points when the drag began.
    const TPoints& Before() const { return m_before; }
    int BeforeCount() const { return m_beforeCount; }

  private:
    void Step(TPoint q, int phase);
    void End();

    QString m_name;
    ITrackHost* m_host = nullptr;
    int m_hit = HIT_NONE;
    TPoint m_press;
    TPoints m_work{};
    TPoints m_before{};
    int m_beforeCount = 0;
    bool m_moved = false;
};
