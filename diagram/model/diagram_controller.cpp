/*
 * Turns the view's pointer, key, activation and drop events into calls on the diagram model and
 * notices to the host view. A press selects through the model, then either hands the item to the
 * CTrack drag or finishes at once. The drag calls back through the private ITrackHost methods and
 * ends in TrackEnded, so both paths meet in FinishPress, which commits the press and tells a
 * changed selection. m_pressTells and m_activationTells share the telling of the selection: a
 * press that changes it cancels the pending activation notice, so the frame hears only the newer
 * name.
 */
#include "diagram/model/diagram_controller.h"

#include "diagram/model/component_trace.h"
#include "kvsh_vocab.h"

CDiagramController::CDiagramController(CDiagramModel& model, IDiagramHost& host)
    : m_model(model), m_host(host) {}

// --- pointer ------------------------------------------------------------------------------------

void CDiagramController::Press(TPoint p, TModifiers modifiers) {
    // A press during a running drag is ignored, so the drag's item and pending notice are not
    // overwritten.
    if (m_track.Active()) return;
    m_modifiers = modifiers;
    m_model.EndLinkMarks();
    const CDiagramModel::TPress press = m_model.SelectAt(p);
    const QString name = m_model.Selection().Name();
    const QString item = m_model.Selection().Primary();
    // An empty primary means the press hit no item: the host hears a null name only when the
    // selection actually changed.
    if (item.isEmpty()) {
        if (press.changed) {
            m_activationTells = false;  // this notice names the selection already
            m_host.SelectionPicked(QString());
        }
        return;
    }
    // Reset first, so that a press which leaves the selection unchanged tells nothing in
    // FinishPress.
    m_pressTells.reset();
    if (press.changed) {
        m_pressTells = name;
        m_activationTells = false;  // the press tells the selection, once its drag is over
    }
    // When Begin returns true the drag owns the press and FinishPress runs later from TrackEnded;
    // otherwise the press finishes here with the item's current points as its before state and
    // moved false.
    if (m_track.Begin(item, *this, p)) return;  // finished when the drag ends
    const CBaseTrace* pressed = m_model.Items().Find(item);
    FinishPress(item, pressed->Points(), pressed->PointCount(), false);
}

void CDiagramController::Move(TPoint p, bool leftHeld, TModifiers modifiers) {
    if (!m_track.Active()) return;
    m_modifiers = modifiers;
    if (leftHeld) {
        m_track.Move(p);
    } else {
        // Move with the left button up means the release never arrived here, so the drag is
        // cancelled rather than moved.
        m_track.Cancel();  // the release went elsewhere (a message box took the pointer)
    }
}

void CDiagramController::Release(TPoint p, TModifiers modifiers) {
    if (!m_track.Active()) return;
    m_modifiers = modifiers;
    m_track.Release(p);
}

void CDiagramController::RightPress() { m_track.Cancel(); }

void CDiagramController::FinishPress(const QString& item, const TPoints& before, int count,
                                     bool moved) {
    // Commit first, then ItemPressed, then the selection notice. The optional is cleared before
    // the host call, so each press tells its name at most once.
    m_model.CommitDrag(item, before, count, moved);
    m_host.ItemPressed();
    if (m_pressTells) {
        const QString name = *m_pressTells;
        m_pressTells.reset();
        m_host.SelectionPicked(name);
    }
}

void CDiagramController::DoubleClick() {
    if (m_track.Active()) return;
    const TDiagramSelection& selection = m_model.Selection();
    const CComponentTrace* box = m_model.Items().Box(selection.Primary());
    const T_COMPONENT_INFO* part = box ? box->FindPart(selection.part) : nullptr;
    if (!part) return;
    // Copied: the model's calls below may rebuild the box.
    const int kind = part->kind;
    const QString name = part->name;
    // The part's kind picks the action: a send part is chosen for a link, a body opens an editor,
    // and a receive part tries to complete the link.
    switch (kind) {
        case T_COMPONENT_INFO::kSend:
            m_model.ChooseSend(name);
            return;
        case T_COMPONENT_INFO::kBody:
            // Neither editor opens when the body's name contains neither type marker, but the view
            // is repainted either way.
            if (name.contains(QStringLiteral(KVS_TYPE_EXPRESSION))) {
                m_host.OpenEditor(TDiagramEditor::Expression, name);
            } else if (name.contains(QStringLiteral(KVS_TYPE_USER_DEFINED))) {
                m_host.OpenEditor(TDiagramEditor::Script, name);
            }
            m_host.Repaint();
            return;
        case T_COMPONENT_INFO::kReceive:
            // Only SlotTaken and Refused produce a message; a made link and a receive with no send
            // chosen stay silent.
            switch (m_model.ChooseReceive(name)) {
                case CDiagramModel::LinkOutcome::SlotTaken:
                    m_host.Inform(QStringLiteral("该输入槽位已经有连接，请删除后再做此操作!"));
                    break;
                case CDiagramModel::LinkOutcome::Refused:
                    m_host.Inform(QStringLiteral("创建组件失败，请查看原因!"));
                    break;
                case CDiagramModel::LinkOutcome::Linked:
                case CDiagramModel::LinkOutcome::NoSendChosen:
                    break;
            }
            return;
    }
}

// --- keys, activation, drops --------------------------------------------------------------------

bool CDiagramController::Key(TDiagramKey key) {
    if (m_track.Active()) {
        if (key == TDiagramKey::Escape) m_track.Cancel();
        return true;  // every other key is swallowed while a drag runs
    }
    switch (key) {
        case TDiagramKey::Escape:
            m_model.CancelLink();
            return true;
        case TDiagramKey::Delete: {
            const QString name = m_model.Selection().Primary();
            // Delete with nothing selected still counts as handled.
            if (name.isEmpty()) return true;
            // The frame decides; until the item is gone nothing is selected, so nothing looks
            // selected either.
            m_model.ClearSelection();
            m_host.DeleteRequested(name);
            return true;
        }
        case TDiagramKey::F1: {
            const TDiagramSelection& selection = m_model.Selection();
            const CComponentTrace* box = m_model.Items().Box(selection.Primary());
            // Help opens only when the selected part exists on a box, and the topic key is the
            // part's name.
            if (box && box->FindPart(selection.part)) m_host.OpenHelp(selection.part);
            return true;
        }
        case TDiagramKey::Other:
            break;
    }
    // Only Other reaches this point, so the view applies its default handling to it.
    return false;
}

void CDiagramController::Activate(bool active) {
    // The notice is armed only on a transition from inactive to active; repeated active calls do
    // not arm it again.
    if (active && !m_active) m_activationTells = true;
    if (!active) m_activationTells = false;
    m_active = active;
    if (!active) m_track.Cancel();  // the pointer went to another window
}

void CDiagramController::TellActivation() {
    // A notice told at activation would name the selection from before the activating click;
    // echoed back by the frame after the click's own, it would select the old box again.
    if (!m_activationTells) return;
    m_activationTells = false;
    const TDiagramSelection& selection = m_model.Selection();
    const bool box = m_model.Items().Box(selection.Primary()) != nullptr;
    // A primary that is not a box is told as a null name.
    m_host.SelectionPicked(box ? selection.Name() : QString());
}

void CDiagramController::Drop(const QString& type, TPoint p) {
    m_model.EndLinkMarks();
    // Done and Ignored are silent; each refusal shows its own message.
    switch (m_model.Drop(type, p)) {
        case CDiagramModel::DropOutcome::Running:
            m_host.Inform(QStringLiteral("请停止工程，然后再创建组件!"));
            break;
        case CDiagramModel::DropOutcome::NoResources:
            m_host.Inform(QStringLiteral("本组件硬件资源数有限，不能再创建组件"));
            break;
        case CDiagramModel::DropOutcome::Refused:
            m_host.Inform(QStringLiteral("创建组件失败，请查看原因!"));
            break;
        case CDiagramModel::DropOutcome::Done:
        case CDiagramModel::DropOutcome::Ignored:
            break;
    }
}

// Unlike the Delete key, this path deletes through the model directly, without asking the frame.
void CDiagramController::DeleteSelection() {
    const QString name = m_model.Selection().Primary();
    if (name.isEmpty()) return;
    m_model.Delete(name);
    m_model.ClearSelection();
}

bool CDiagramController::CursorAt(TPoint p, TCursorShape* shape) const {
    // Asked from the front: the item painted first decides.
    for (const auto& item : m_model.Items().All())
        if (item->SetCursorShape(p, true, m_model.LookOf(*item).selected, shape)) return true;
    return false;
}

// --- the drag's host ----------------------------------------------------------------------------

CBaseTrace* CDiagramController::TrackedItem(const QString& name) { return m_model.DragItem(name); }

void CDiagramController::Inform(const QString& text) { m_host.Inform(text); }

void CDiagramController::ShowRubberBand(const TPoint* points, int n, bool closed) {
    m_rubberBand.assign(points, points + n);
    // A closed outline repeats its first point: four closed points are stored as five, and n of
    // zero gives an empty band.
    if (closed && n > 0) m_rubberBand.push_back(points[0]);
    m_host.Repaint();
}

bool CDiagramController::CapturePointer() { return m_host.CapturePointer(); }

void CDiagramController::ReleasePointer() { m_host.ReleasePointer(); }

void CDiagramController::UpdateNow() { m_host.Repaint(); }

void CDiagramController::InvalidateAll() {
    m_rubberBand.clear();
    m_host.Repaint();
}

void CDiagramController::TrackEnded(bool moved) {
    // The name and before points the track saved at Begin are used, not the current selection.
    FinishPress(m_track.Name(), m_track.Before(), m_track.BeforeCount(), moved);
}
