/*
 * Keeps the diagram's items, selection and link-making state in step with the device model. Load
 * reads boxes and then links inside one device operation and records what it could not draw. Each
 * user gesture becomes an edit that Execute runs inside busy, operation and tag guards; afterwards
 * it tidies the selection, logs any failure, records history and emits signals. Changes announced
 * by the device model arrive in the On* handlers. Follow-ups that must write are queued by
 * Schedule and run later by Settle. Undo and Redo replay stored plans as edits and adjust the undo
 * stack according to how far the replay got.
 */
#include "diagram/model/diagram_model.h"

#include <QSet>

#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_edits.h"
#include "diagram/model/diagram_loader.h"
#include "kvsh_vocab.h"
#include "model/batch_reader.h"
#include "model/device_model.h"

namespace {
// Compared with the attribute names in device notifications (area, comment) and with the dropped
// type and the link-list request (link type).
const QString kArea = QStringLiteral(KVS_ATTR_AREA);
const QString kComment = QStringLiteral(KVS_ATTR_COMMENT);
const QString kLinkType = QStringLiteral(KVS_LINK_TYPE);

// The slots of a box by name, with their kind.
QHash<QString, int> SlotKinds(const CComponentTrace& box) {
    // A name found in both lists keeps its receive kind, because insert replaces the earlier
    // entry. OnSlotsChanged compares two of these maps.
    QHash<QString, int> kinds;
    for (const T_COMPONENT_INFO& s : box.SendSlots()) kinds.insert(s.name, s.kind);
    for (const T_COMPONENT_INFO& s : box.ReceiveSlots()) kinds.insert(s.name, s.kind);
    return kinds;
}
}  // namespace

// These connections are how changes made by other panes, or made by this model's own edits, reach
// the diagram's items.
CDiagramModel::CDiagramModel(CDeviceModel& device, QObject* parent)
    : QObject(parent), m_device(device) {
    connect(&device, &CDeviceModel::AttributesChanged, this, &CDiagramModel::OnAttributesChanged);
    connect(&device, &CDeviceModel::SlotsChanged, this, &CDiagramModel::OnSlotsChanged);
    connect(&device, &CDeviceModel::ComponentRemoved, this, &CDiagramModel::OnComponentRemoved);
    connect(&device, &CDeviceModel::Forgotten, this, &CDiagramModel::OnForgotten);
}

CDiagramModel::~CDiagramModel() = default;

// --- the whole diagram ---------------------------------------------------------------------------

void CDiagramModel::Clear() {
    // The report is zeroed with linkTotal 0, not the struct's default of -1. History is kept; only
    // OnForgotten drops it. A Settle that is already queued stays queued and finds nothing
    // pending.
    m_items.Clear();
    m_report = TLoadReport{0, 0, 0, 0, {}};
    m_pending.clear();
    m_gone.clear();
    SetLinkState(LinkMaking::Idle, QString(), QString());
    SetSelection(TDiagramSelection{});
    emit ItemsChanged();
}

void CDiagramModel::Load(const QString& instances) {
    // linkTotal starts at -1, so a link list that is never read leaves the load incomplete.
    TLoadReport report;
    {
        // The guards live in this inner block, so they end before the summary is logged and
        // ItemsChanged is sent.
        CDeviceBusy busy(m_device.Device().BusyHook());
        CDeviceOperation op(m_device.Device(), QStringLiteral("加载图表"));
        Clear();
        // While m_editing is nonzero, area notifications caused by the reads schedule no route
        // follow-ups.
        ++m_editing;
        CBatchReader reader(m_device);
        std::vector<TSkippedItem> skipped;
        ReadBoxes(m_device, reader, CConnectTrace::SplitList(instances), m_items, &skipped);
        // Clear emptied the items and only boxes have been added so far, so the item count is the
        // box count. For example, 5 drawn and 2 skipped give boxTotal 7.
        report.boxes = int(m_items.All().size());
        report.boxTotal = report.boxes + int(skipped.size());
        // A device that stopped answering costs one wait: the link list is not asked for.
        const DeviceResult<QString> list =
            op.Silent() ? DeviceResult<QString>{}
                        : m_device.ReadRealValue(kLinkType, QStringLiteral(KVS_ATTR_CREATED));
        // A refusal is the device's answer: it holds no links.
        if (list.Ok() || list.outcome == DeviceOutcome::Refused) {
            // Names too long for the name buffer are dropped before counting, so they appear
            // neither in links nor in linkTotal.
            QStringList links;
            for (const QString& name : CConnectTrace::SplitList(list.value))
                if (NameFits(name)) links << name;
            report.linkTotal = int(links.size());
            ReadLinks(m_device, reader, links, m_items, &skipped);
            // Links are whatever was added after the boxes. For example, 12 items with 5 boxes
            // give 7 links.
            report.links = int(m_items.All().size()) - report.boxes;
        } else if (!op.Silent()) {
            m_device.Device().Log(
                LogLevel::Error,
                QStringLiteral("加载图表: 未能读取连接列表 (%1)").arg(OutcomeText(list)));
        }
        // An item whose reply could not be read is named once; a silent device is reported by
        // the operation, once.
        for (const TSkippedItem& item : skipped) {
            // The skipped list holds both boxes and links. An empty why means the device was
            // silent, and that item is only listed, not logged.
            report.missing << item.name;
            if (!item.why.isEmpty())
                m_device.Device().Log(
                    LogLevel::Error,
                    QStringLiteral("加载图表: 未显示 %1 (%2)").arg(item.name, item.why));
        }
        --m_editing;
    }
    // The report is stored only after the operation has ended, together with the summary that
    // follows.
    m_report = report;
    if (!report.Complete()) {
        QString line = IncompleteText(report);
        if (!report.missing.isEmpty()) {
            // With 25 missing names, the first 20 are listed, followed by " …".
            constexpr int kNamed = 20;  // a long list is cut: the counts tell the rest
            line += QStringLiteral("; 缺少: ") +
                    report.missing.mid(0, kNamed).join(QStringLiteral(", "));
            if (report.missing.size() > kNamed) line += QStringLiteral(" …");
        }
        m_device.Device().Log(LogLevel::Error, line);
    }
    emit ItemsChanged();
}

// Unlike Clear, this also starts a new history, because the steps no longer match any device
// state.
void CDiagramModel::OnForgotten() {
    Clear();
    m_history.Clear();
    emit HistoryChanged();
}

// The list is built as "a;b;" with a trailing separator, the same form the tree's instance list
// gets in Load.
void CDiagramModel::Reload() {
    m_device.ReadTree();
    QString instances;
    for (const QString& name : m_device.Tree().instances) instances += name + QLatin1Char(';');
    Load(instances);
}

// For 3 of 8 boxes and an unread link list with no links drawn, this gives "图表不完整: 3/8 组件, 0/?
// 连接".
QString CDiagramModel::IncompleteText(const TLoadReport& r) {
    if (r.Complete()) return QString();
    const QString linkTotal = r.linkTotal < 0 ? QStringLiteral("?") : QString::number(r.linkTotal);
    return QStringLiteral("图表不完整: %1/%2 组件, %3/%4 连接")
        .arg(r.boxes)
        .arg(r.boxTotal)
        .arg(r.links)
        .arg(linkTotal);
}

// --- selection -----------------------------------------------------------------------------------

void CDiagramModel::SetSelection(const TDiagramSelection& selection) {
    // The equality check keeps SelectionChanged from firing when nothing changed.
    if (selection == m_selection) return;
    m_selection = selection;
    emit SelectionChanged();
}

void CDiagramModel::ClearSelection() { SetSelection(TDiagramSelection{}); }

CDiagramModel::TPress CDiagramModel::SelectAt(TPoint p) {
    TPress press;
    // TopAt fills press.hit with the hit code on the item it returns.
    CBaseTrace* item = m_items.TopAt(p, &press.hit);
    if (!item) {
        // A press on empty space reports a change only if something was selected before.
        press.changed = !m_selection.Empty();
        ClearSelection();
        return press;
    }
    TDiagramSelection next = m_selection;
    const bool another = item->Name() != m_selection.Primary();
    // A different item starts a fresh one-item selection with no handle. Pressing the primary
    // again keeps its items and previous handle.
    if (another) next = TDiagramSelection{{item->Name()}, QString(), -1};
    const T_COMPONENT_INFO* part = item->PartAt(p);
    next.part = part ? part->name : QString();
    // Only hit codes from 0 up to HIT_BODY count as control points. Other codes leave activeHandle
    // as it was set above.
    if (press.hit >= 0 && press.hit < HIT_BODY) next.activeHandle = press.hit;
    // A press on a part tells the part's name, even on the box already selected.
    press.changed = another || part;
    if (another) {
        // Only a newly selected item is raised. Re-pressing the primary leaves the painting order
        // alone.
        m_items.ToTop(item);  // painted on top
        emit ItemsChanged();
    }
    SetSelection(next);
    return press;
}

bool CDiagramModel::SelectByName(const QString& name) {
    if (name.isEmpty()) return false;
    // This compares against Name(), so it matches the selected part when there is one, otherwise
    // the primary item.
    if (!m_selection.Empty() && m_selection.Name() == name) return false;
    // Items are searched in All() order, and the first match ends the search.
    for (const auto& item : m_items.All()) {
        // A box named by its own name gets its body as the part, as a press on the body does
        // (F1 and the double click act on the selected part); FindPart finds it by that name.
        if (item->Name() == name && !item->FindPart(name)) {
            SetSelection(TDiagramSelection{{name}, QString(), -1});
            return true;
        }
        if (item->FindPart(name)) {
            SetSelection(TDiagramSelection{{item->Name()}, name, -1});
            return true;
        }
    }
    ClearSelection();
    return false;
}

TItemLook CDiagramModel::LookOf(const CBaseTrace& item) const {
    TItemLook look;
    // Selected items other than the primary are only marked selected; they get no handle and no
    // part.
    if (!m_selection.Contains(item.Name())) return look;
    look.selected = true;
    if (item.Name() != m_selection.Primary()) return look;
    look.activeHandle = m_selection.activeHandle;
    if (!m_selection.part.isEmpty()) look.selectedPart = item.FindPart(m_selection.part);
    return look;
}

// --- link making ---------------------------------------------------------------------------------

void CDiagramModel::SetLinkState(LinkMaking state, const QString& from, const QString& to) {
    // Setting the same state again emits nothing.
    if (state == m_linkState && from == m_linkFrom && to == m_linkTo) return;
    m_linkState = state;
    m_linkFrom = from;
    m_linkTo = to;
    emit LinkMakingChanged();
}

void CDiagramModel::ChooseSend(const QString& slot) {
    SetLinkState(LinkMaking::SendChosen, slot, QString());
}

CDiagramModel::LinkOutcome CDiagramModel::ChooseReceive(const QString& slot) {
    if (m_linkState != LinkMaking::SendChosen) return LinkOutcome::NoSendChosen;
    // A receive slot holds one link; a slot at either end of a link starts no second one.
    if (m_items.LinkOnSlot(slot)) {
        SetLinkState(LinkMaking::Idle, QString(), QString());
        return LinkOutcome::SlotTaken;
    }
    CLinkEdit edit(m_linkFrom, slot);
    if (!Execute(edit, true)) {
        SetLinkState(LinkMaking::Idle, QString(), QString());
        return LinkOutcome::Refused;
    }
    // Linked keeps both slot names, so the marks stay until EndLinkMarks or ForgetMissing clears
    // them.
    SetLinkState(LinkMaking::Linked, m_linkFrom, slot);
    return LinkOutcome::Linked;
}

void CDiagramModel::CancelLink() { SetLinkState(LinkMaking::Idle, QString(), QString()); }

void CDiagramModel::EndLinkMarks() {
    if (m_linkState == LinkMaking::Linked) CancelLink();
}

// --- edits --------------------------------------------------------------------------------------

bool CDiagramModel::Execute(CDiagramEdit& edit, bool step) {
    bool done = false;
    {
        // The guards and the m_editing count cover only Apply. The follow-up work below runs after
        // the operation has ended.
        CDeviceBusy busy(m_device.Device().BusyHook());
        CDeviceOperation op(m_device.Device(), edit.Operation());
        // The traffic pane names the requests after the gesture ("移动 计数器-1").
        CDeviceOperationTag tag(m_device.Device(), edit.Title());
        TEditContext context{m_device, m_items};
        ++m_editing;
        done = edit.Apply(context);
        --m_editing;
    }
    // An edit may have removed items, so the selection and link marks are trimmed first.
    ForgetMissing();
    const QString failure = edit.FailureText();
    if (!failure.isEmpty()) m_device.Device().Log(LogLevel::Error, failure);
    // EditMade is emitted only for an edit that wrote something.
    if (!edit.Writes().empty()) emit EditMade(edit);
    if (step) {
        // Whatever was done, even when a later write failed, can be taken back.
        const bool had = m_history.CanUndo() || m_history.CanRedo();
        m_history.Push(TUndoStep{edit.Title(), edit.Reversal()});
        // HistoryChanged is skipped only when the stack was empty before and still offers nothing
        // to undo.
        if (had || m_history.CanUndo()) emit HistoryChanged();
    }
    emit ItemsChanged();
    if (edit.ChangesComponents()) emit ComponentsChanged();
    return done;
}

CDiagramModel::DropOutcome CDiagramModel::Drop(const QString& type, TPoint at) {
    if (type == kLinkType) return DropOutcome::Ignored;
    CDeviceBusy busy(m_device.Device().BusyHook());
    CDeviceOperation op(m_device.Device(), QStringLiteral("创建组件"));
    // A run state that cannot be read does not block the drop.
    if (m_device.ReadRunState().Ok() && m_device.IsRunning()) return DropOutcome::Running;
    const DeviceResult<QString> total =
        m_device.ReadValue(type, QStringLiteral(KVS_ATTR_RESOURCES_TOTAL));
    const DeviceResult<QString> used =
        m_device.ReadValue(type, QStringLiteral(KVS_ATTR_RESOURCES_USED));
    // Without both counts the device alone decides, when it is asked to create the component.
    if (total.Ok() && used.Ok() && DecimalValue(used.value) >= DecimalValue(total.value))
        return DropOutcome::NoResources;
    // A drop at (10,20) gives the rectangle {10,20,90,60}.
    CDropEdit edit(type, TRect{at.x, at.y, at.x + kDropWidth, at.y + kDropHeight});
    return Execute(edit, true) ? DropOutcome::Done : DropOutcome::Refused;
}

bool CDiagramModel::Delete(const QString& name) {
    if (!m_items.Find(name)) return false;
    CDeleteEdit edit(name);
    return Execute(edit, true);
}

void CDiagramModel::CommitDrag(const QString& name, const TPoints& before, int count, bool moved) {
    const CBaseTrace* item = m_items.Find(name);
    if (!item) return;
    // A box always runs a move edit, even when it did not move. It then has empty text and no
    // history step, so the routes are still written.
    if (item->AsBox()) {
        CMoveEdit edit(name, moved ? RectTextOf(before) : QString());
        Execute(edit, moved);
    } else if (item->AsLink() && moved) {
        CRouteEdit edit(name, PolylineTextOf(before, count));
        Execute(edit, true);
    }
}

// --- what other panes change --------------------------------------------------------------------

void CDiagramModel::OnAttributesChanged(const QString& component, const QStringList& attributes) {
    bool changed = false;
    if (attributes.contains(kArea)) {
        CBaseTrace* item = m_items.Find(component);
        const std::optional<TKnownValue> known = m_device.Known(component, kArea);
        // The area value is applied only when it differs from the item's own geometry text and
        // parses, so an echo of the item's own write changes nothing.
        if (item && known && known->value != item->GeometryText() &&
            item->LoadGeometry(known->value)) {
            changed = true;
            // An edit that is running takes care of the routes itself.
            if (item->AsBox() && !m_editing) Schedule(component, {});
        }
    }
    if (attributes.contains(kComment)) {
        CComponentTrace* box = m_items.Box(component);
        const std::optional<TKnownValue> known = m_device.Known(component, kComment);
        if (box && known && known->value != box->Comment()) {
            box->SetComment(known->value);
            changed = true;
        }
    }
    if (changed) emit ItemsChanged();
}

void CDiagramModel::OnSlotsChanged(const QString& component) {
    const CComponentTrace* old = m_items.Box(component);
    if (!old) return;
    // The box is rebuilt at the same rectangle with the same comment. Whether the slot reply could
    // be used is not checked.
    auto box = std::make_unique<CComponentTrace>(component, old->OuterRect());
    box->SetComment(old->Comment());
    ApplySlotInfo(m_device, *box, m_device.Slots(component));
    // The slots that are gone, or are of another kind now.
    const QHash<QString, int> now = SlotKinds(*box);
    QStringList gone;
    const QHash<QString, int> before = SlotKinds(*old);
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        if (now.value(it.key()) != it.value()) gone << it.key();
    // The rebuilt box is drawn above its links, as a newly loaded one is.
    m_items.ToTop(m_items.Replace(old, std::move(box)));
    // A link's flag depends on both end slots, so every link at the rebuilt box is flagged again.
    for (const QString& name : m_items.LinksAt(component))
        if (CConnectTrace* link = m_items.Link(name))
            link->SetFlagged(
                LinkFlagged(m_items.Part(link->FromSlot()), m_items.Part(link->ToSlot())));
    ForgetMissing();
    // Scheduling even with no gone slots makes the routes at the box follow it.
    Schedule(component, gone);
    emit ItemsChanged();
}

void CDiagramModel::OnComponentRemoved(const QString& component) {
    bool changed = false;
    // Every item of that name is removed. A box first takes all its links, and every item holding
    // each link name goes too.
    while (CBaseTrace* item = m_items.Find(component)) {
        if (item->AsBox())
            for (const QString& link : m_items.LinksAt(component))
                while (CBaseTrace* l = m_items.Find(link)) m_items.Remove(l);
        m_items.Remove(item);
        changed = true;
    }
    if (!changed) return;
    ForgetMissing();
    emit ItemsChanged();
}

void CDiagramModel::ForgetMissing() {
    TDiagramSelection selection = m_selection;
    selection.items.removeIf([this](const QString& name) { return !m_items.Find(name); });
    // An emptied item list resets the whole selection, including its part and handle.
    if (selection.items.isEmpty()) selection = TDiagramSelection{};
    if (!selection.part.isEmpty() && !m_items.Part(selection.part)) selection.part.clear();
    SetSelection(selection);
    const bool fromGone = !m_linkFrom.isEmpty() && !m_items.Part(m_linkFrom);
    const bool toGone = !m_linkTo.isEmpty() && !m_items.Part(m_linkTo);
    // A marked slot that no longer exists ends the link being made.
    if (fromGone || toGone) CancelLink();
}

void CDiagramModel::Schedule(const QString& box, const QStringList& goneSlots) {
    // m_pending holds each box once, in first-scheduled order. For example, Schedule("A",{s1})
    // then Schedule("A",{}) leaves pending [A], gone[A]=[s1] and a single queued Settle.
    if (!m_pending.contains(box)) m_pending << box;
    if (!goneSlots.isEmpty() || m_gone.contains(box)) m_gone[box] << goneSlots;
    if (m_settleQueued) return;
    m_settleQueued = true;
    // The queued call makes Settle run after the current notification has returned, never during
    // it.
    QMetaObject::invokeMethod(this, &CDiagramModel::Settle, Qt::QueuedConnection);
}

void CDiagramModel::Settle() {
    // The flag is cleared first, so a box scheduled while these edits run is taken either by this
    // loop or by a newly queued Settle.
    m_settleQueued = false;
    while (!m_pending.isEmpty()) {
        const QString box = m_pending.takeFirst();
        const QStringList gone = m_gone.take(box);
        // A box removed since it was scheduled is skipped. Follow-up edits run without step, so
        // they never enter the history.
        if (!m_items.Box(box)) continue;
        if (!gone.isEmpty()) {
            CRebuildEdit edit(box, gone);
            Execute(edit);
        } else {
            CMoveEdit edit(box, QString());
            Execute(edit);
        }
    }
}

// --- history -------------------------------------------------------------------------------------

bool CDiagramModel::Undo() { return Replay(true); }
bool CDiagramModel::Redo() { return Replay(false); }

bool CDiagramModel::Replay(bool undo) {
    if (undo ? !m_history.CanUndo() : !m_history.CanRedo()) return false;
    // The step comes off the stack before it runs. The branches below decide where it, or its
    // reversal, goes.
    TUndoStep step = undo ? m_history.TakeUndo() : m_history.TakeRedo();
    const QString verb = undo ? QStringLiteral("撤销 ") : QStringLiteral("重做 ");
    CReplayEdit edit(verb + step.title, step.plan);
    const bool done = Execute(edit);
    if (done) {
        // The reversal is built from the writes actually made, not from the stored plan.
        TUndoStep back{step.title, ReversalOf(edit.Writes())};
        if (undo)
            m_history.Undone(std::move(back));
        else
            m_history.Redone(std::move(back));
    } else if (edit.TookBack()) {
        // The device is as it was: the step stays, to be tried again.
        if (undo)
            m_history.UndoTakenBack(std::move(step));
        else
            m_history.RedoTakenBack(std::move(step));
    } else {
        // A refused step with nothing written drops the steps that depended on it. A partial write
        // leaves no consistent history, so the stack is cleared.
        if (edit.Writes().empty()) {
            // Nothing written: the steps behind this one relied on it.
            if (undo)
                m_history.UndoRefused();
            else
                m_history.RedoRefused();
        } else {
            // Written halfway: no step knows the device any more.
            m_history.Clear();
        }
    }
    // Renames reported by the replay are applied to the stack whatever the outcome.
    m_history.Rename(edit.Renames());
    // After a failure the diagram shows what the device holds, when it answers.
    if (!done && edit.Answered()) Reload();
    emit HistoryChanged();
    return done;
}
