// CUndoStack: the diagram's history of steps that can be undone and redone on the device.
//
// A step is what the user did once ("移动 计数器-1") and the writes that take it back: the
// plan. Undoing a step makes its plan; the writes actually made are reversed into the plan of
// the step that redoes it, and the other way round. The stack itself writes nothing: the
// diagram model makes the plans and tells the stack how it went.
//
// When a plan cannot be made (the device refused, or no longer holds what the plan expects)
// the steps behind it relied on what it should have restored, so they go too. Components made
// again by a plan get new names from the device: Rename carries the new name into every step
// still kept.
//
// Plain data, no signals: the diagram model tells its observers when the history changed.
#pragma once

#include <QHash>
#include <QString>
#include <deque>
#include <vector>

#include "diagram/model/diagram_edits.h"

struct TUndoStep {
    QString title;                 // what the user did: "移动 计数器-1"
    std::vector<TEditWrite> plan;  // the writes that take it back (undo) or make it again (redo)
};

class CUndoStack {
  public:
    static constexpr int kDefaultLimit = 100;

    explicit CUndoStack(int limit = kDefaultLimit);

    // A new step the user made: the redo side is emptied (it redid a past that is gone), and
    // the oldest step goes once there are more than the limit. A step without a plan is not
    // kept (nothing to take back).
    void Push(TUndoStep step);

    bool CanUndo() const { return !m_undo.empty(); }
    bool CanRedo() const { return !m_redo.empty(); }
    int UndoCount() const { return static_cast<int>(m_undo.size()); }
    int RedoCount() const { return static_cast<int>(m_redo.size()); }
    // The step the next undo or redo takes (null when none).
    const TUndoStep* NextUndo() const { return m_undo.empty() ? nullptr : &m_undo.back(); }
    const TUndoStep* NextRedo() const { return m_redo.empty() ? nullptr : &m_redo.back(); }
    // The menu texts: "撤销 移动 计数器-1", or "撤销" alone when there is nothing to undo.
    QString UndoText() const;
    QString RedoText() const;

    // Takes the next step off its side, to be made. Precondition: CanUndo / CanRedo.
    TUndoStep TakeUndo();
    TUndoStep TakeRedo();
    // The step taken was made: its reverse goes onto the other side (the redo side keeps the
    // rest of its steps after a redo).
    void Undone(TUndoStep redo);
    void Redone(TUndoStep undo);
    // The step taken could not be made and nothing was written: the steps on its side behind
    // it relied on it and go; the other side stays.
    void UndoRefused() { m_undo.clear(); }
    void RedoRefused() { m_redo.clear(); }
    // The step taken could not be made, and what it wrote was taken back: the device is as it
    // was, and the step goes back where it was, to be tried again.
    void UndoTakenBack(TUndoStep step) { m_undo.push_back(std::move(step)); }
    void RedoTakenBack(TUndoStep step) { m_redo.push_back(std::move(step)); }

    // Components made again under new names (old name -> new name, all at once: a new name
    // may be another component's old one): every kept step names the new ones (as a
    // component, in a slot name "comp:slot", and in its title).
    void Rename(const QHash<QString, QString>& names);

    // A new history: the device's content was replaced or forgotten.
    void Clear();

  private:
    void Trim();

    int m_limit;
    std::deque<TUndoStep> m_undo;  // oldest first
    std::deque<TUndoStep> m_redo;  // the next redo last
};
