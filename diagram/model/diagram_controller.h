// CDiagramController: the diagram's input, turned into calls on the diagram model. The view
// hands it presses, moves, releases, double clicks, keys and drops in diagram coordinates and
// draws what the model holds (and the controller's rubber band); the controller keeps the
// state of the gesture in progress: a drag (CTrack) and what its press will tell when it is
// over.
//
//   idle  --press on an item-->          pressed (the drag runs; the item is selected)
//   pressed --release, Escape, right button, focus lost--> idle: the drag is committed as an
//            edit, the document is modified, and a changed selection is told
//   idle  --press on empty diagram-->    idle (the selection is cleared, and told)
//
// Link making and the selection are the model's. Widget-free; user-interface thread only.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "diagram/model/diagram_model.h"
#include "diagram/model/track.h"

// The modifier keys of one input event.
struct TModifiers {
    bool control = false;
    bool shift = false;
};

// The keys the diagram acts on.
enum class TDiagramKey { Escape, Delete, F1, Other };

// The editors a double click on a box's body opens.
enum class TDiagramEditor { Expression, Script };

// What the controller needs from the view it serves.
class IDiagramHost {
  public:
    virtual ~IDiagramHost() = default;
    // Takes the pointer for the view; false when another window holds the capture.
    virtual bool CapturePointer() = 0;
    virtual void ReleasePointer() = 0;
    // The controller's own drawing (the rubber band) changed.
    virtual void Repaint() = 0;
    // A message box with OK.
    virtual void Inform(const QString& text) = 0;
    // The user changed the selection; told once the press that did it is over. name: the
    // selection's name, null for none.
    virtual void SelectionPicked(const QString& name) = 0;
    // Delete pressed on the selected item (the frame decides whether it goes).
    virtual void DeleteRequested(const QString& name) = 0;
    // A press on an item is over (the document counts as modified).
    virtual void ItemPressed() = 0;
    virtual void OpenEditor(TDiagramEditor editor, const QString& component) = 0;
    // F1 on a box's part: the help topic of its full name.
    virtual void OpenHelp(const QString& key) = 0;
};

class CDiagramController : private ITrackHost {
  public:
    CDiagramController(CDiagramModel& model, IDiagramHost& host);

    // The left button pressed and released, the pointer moved (leftHeld: the left button is
    // down), the right button pressed.
    void Press(TPoint p, TModifiers modifiers);
    void Move(TPoint p, bool leftHeld, TModifiers modifiers);
    void Release(TPoint p, TModifiers modifiers);
    void RightPress();
    // A double click, after the press that selected what it hit.
    void DoubleClick();
    // A key; false when the diagram does not act on it (the view's default handling).
    bool Key(TDiagramKey key);
    // The view became active or stopped being it. Becoming active tells the selection's name,
    // but only at TellActivation: the click that activated the view may still change it.
    void Activate(bool active);
    // Tells the name held back by Activate, unless a press has told the selection since.
    void TellActivation();
    // A component type dropped at p; the messages of a refusal are shown.
    void Drop(const QString& type, TPoint p);
    // The context menu's "删除": the selection goes, without asking.
    void DeleteSelection();

    // The pointer shape at p; false for the standard pointer.
    bool CursorAt(TPoint p, TCursorShape* shape) const;
    bool Dragging() const { return m_track.Active(); }
    // The candidate outline of the drag step on screen (closed outlines repeat their first
    // point); empty when none.
    const std::vector<TPoint>& RubberBand() const { return m_rubberBand; }

  private:
    // ITrackHost
    CBaseTrace* TrackedItem(const QString& name) override;
    bool ControlHeld() const override { return m_modifiers.control; }
    bool ShiftHeld() const override { return m_modifiers.shift; }
    void Inform(const QString& text) override;
    void ShowRubberBand(const TPoint* points, int n, bool closed) override;
    bool CapturePointer() override;
    void ReleasePointer() override;
    void UpdateNow() override;
    void InvalidateAll() override;
    void TrackEnded(bool moved) override;

    // What follows every press on an item, once its drag is over.
    void FinishPress(const QString& item, const TPoints& before, int count, bool moved);

    CDiagramModel& m_model;
    IDiagramHost& m_host;
    CTrack m_track;
    TModifiers m_modifiers;  // of the event being handled: a drag step reads them
    // The name a press tells once its drag is over, when it changed the selection.
    std::optional<QString> m_pressTells;
    std::vector<TPoint> m_rubberBand;
    bool m_active = false;
    bool m_activationTells = false;  // Activate's notice waits for TellActivation
};
