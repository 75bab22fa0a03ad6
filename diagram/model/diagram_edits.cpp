/*
 * Records every device write an edit makes (a value, a link source, a creation or a deletion) as a
 * TEditWrite holding its before and after, so a failed edit can be taken back and a finished one
 * turned into a reversal plan. The concrete edits (drop, delete, link, move, route, rebuild) write
 * through the base helpers, which call CDeviceModel and append to m_writes. When a write fails, an
 * edit either reloads the item's geometry with Restore or undoes its earlier writes with TakeBack.
 * ReversalOf builds a plan from the done writes, newest first. CReplayEdit checks that plan
 * against what the device holds before making it, and CRenames maps each re-created component's
 * old name to the name the device gives, so later writes in the plan reach it.
 */
#include "diagram/model/diagram_edits.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <iterator>
#include <optional>

#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_items.h"
#include "diagram/model/diagram_loader.h"
#include "geometry/link_route.h"
#include "kvsh_vocab.h"
#include "model/batch_reader.h"
#include "model/device_model.h"

namespace {
// Attribute and type names used across the edits, built once.
const QString kArea = QStringLiteral(KVS_ATTR_AREA);
const QString kComment = QStringLiteral(KVS_ATTR_COMMENT);
const QString kLinkType = QStringLiteral(KVS_LINK_TYPE);
const QString kLinkSend = QStringLiteral(KVS_ATTR_LINK_SEND);
const QString kLinkReceive = QStringLiteral(KVS_ATTR_LINK_RECEIVE);

// The names of components made again during a reversal: the old name, the new one.
class CRenames {
  public:
    // QHash::insert replaces the value of an existing key, so a later rename of the same old name
    // wins.
    void Add(const QString& from, const QString& to) { m_names.insert(from, to); }
    const QHash<QString, QString>& Names() const { return m_names; }
    // A component name, or a part's full name ("comp:slot"), with its component renamed.
    QString operator()(const QString& name) const {
        // With no renames every name passes through unchanged.
        if (m_names.isEmpty()) return name;
        const QString component = ComponentOfPart(name);
        auto it = m_names.constFind(component);
        // Only the component prefix is swapped. Example: with a1→a7, when ComponentOfPart gives
        // "a1" for "a1:in", the result is "a7" plus ":in", which is "a7:in". Names that were not
        // renamed come back as they are.
        return it == m_names.constEnd() ? name : *it + name.mid(component.size());
    }

  private:
    QHash<QString, QString> m_names;
};

// Whether a re-created component gets this attribute's value written again: a writable plain
// value (text, number, enumeration, truth value) that is not a slot, nor the place or the
// comment (kept apart).
bool KeptOnRecreation(const TAttributeInfo& a) {
    static const int kPlainTypes[] = {0, 1, 2, AttrType::kEnum, AttrType::kBool};
    // Read-only attributes, any nonzero role, the area and the comment are excluded before the
    // type is looked at; area and comment are kept separately by the callers.
    if (a.ReadOnly() || a.role != 0 || a.name == kArea || a.name == kComment) return false;
    // The type must be one of the five listed codes.
    return std::find(std::begin(kPlainTypes), std::end(kPlainTypes), a.type) !=
           std::end(kPlainTypes);
}

// Makes one planned write through the device model, renamed, and records the outcome.
TEditWrite Make(CDeviceModel& device, TEditWrite w, CRenames& renames) {
    switch (w.kind) {
        case TEditWrite::Kind::Value:
            // Both the target and the written value are renamed, so a value or link source that
            // names a re-created component follows it to its new name.
            w.component = renames(w.component);
            w.after = renames(w.after);
            w.status = device.WriteValue(w.component, w.attribute, w.after);
            break;
        case TEditWrite::Kind::Link:
            w.component = renames(w.component);
            w.after = renames(w.after);
            w.status = device.WriteLink(w.component, w.attribute, w.after);
            break;
        case TEditWrite::Kind::Create: {
            // after holds the name the component had; the device gives a new one.
            const QString replaces = w.after;
            const DeviceResult<QString> made = device.CreateComponent(w.component);
            w.status = made;
            // A success that carries no name is treated as Malformed, the same as in Create.
            if (made.Ok() && made.value.isEmpty()) w.status.outcome = DeviceOutcome::Malformed;
            w.after = made.value;
            // The old name is mapped only when the creation succeeded, an old name is known and
            // the device gave a different name.
            if (w.Done() && !replaces.isEmpty() && replaces != made.value)
                renames.Add(replaces, made.value);
            break;
        }
        case TEditWrite::Kind::Delete:
            w.component = renames(w.component);
            w.status = device.DeleteComponent(w.component);
            break;
    }
    // The write comes back with its status and its renamed names, ready to be recorded.
    return w;
}

// Whether the device answered a failed write, refusing it or with a reply that could not be
// read: it can then be asked what it holds (the write may have been made all the same).
bool Reachable(const DeviceStatus& s) {
    // A refusal or an unreadable reply still means the device was reached; only then is it worth
    // reading back what it holds.
    return s.Answered() || s.outcome == DeviceOutcome::Malformed;
}
}  // namespace

// The short text of one write used in failure messages.
QString TEditWrite::Describe() const {
    switch (kind) {
        case Kind::Value:
            return component + QLatin1Char('.') + attribute;
        case Kind::Link:
            return component + QLatin1Char(':') + attribute + QStringLiteral(" 的连接");
        case Kind::Create:
            return QStringLiteral("创建 ") + component;
        case Kind::Delete:
            return QStringLiteral("删除 ") + component;
    }
    // Reached only when kind holds none of the four values.
    return QString();
}

// --- the base --------------------------------------------------------------------------------

CDiagramEdit::CDiagramEdit(QString title, QString operation)
    : m_title(std::move(title)), m_operation(std::move(operation)) {}

const TEditWrite* CDiagramEdit::Failure() const {
    // The first write, in order, that did not complete.
    for (const TEditWrite& w : m_writes)
        if (!w.Done()) return &w;
    return nullptr;
}

bool CDiagramEdit::ChangesComponents() const {
    auto changes = [](const std::vector<TEditWrite>& writes) {
        for (const TEditWrite& w : writes)
            if (w.Done() &&
                (w.kind == TEditWrite::Kind::Create || w.kind == TEditWrite::Kind::Delete))
                return true;
        return false;
    };
    // Taken-back writes count as well, since undoing a creation or deletion changes the components
    // too.
    return changes(m_writes) || changes(m_takenBack);
}

QString CDiagramEdit::FailureText() const {
    const TEditWrite* failed = Failure();
    if (!failed) return QString();
    // A reachable failure may have landed on the device, so the diagram shows what was read back;
    // otherwise the item was restored from its before state.
    const QString shown = Reachable(failed->status) ? QStringLiteral("图表显示下位机所存")
                                                    : QStringLiteral("图表恢复到操作之前");
    QString text = QStringLiteral("%1 未完成: %2 %3, %4")
                       .arg(m_title, failed->Describe(), OutcomeText(failed->status), shown);
    // The suffix appears only when every reversal write of the take-back succeeded.
    if (m_tookBack) text += QStringLiteral(" (已撤回其余写入)");
    return text;
}

std::vector<TEditWrite> CDiagramEdit::Reversal() const {
    // After a complete take-back the device is already back where it started, so there is nothing
    // left to reverse.
    return m_tookBack ? std::vector<TEditWrite>() : ReversalOf(m_writes);
}

std::vector<TEditWrite> ReversalOf(const std::vector<TEditWrite>& writes) {
    std::vector<TEditWrite> plan;
    // Walks newest first, so later writes are undone before the earlier ones they depended on.
    // Writes that did not complete are skipped.
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        const TEditWrite& w = *it;
        if (!w.Done()) continue;
        TEditWrite r;
        r.kind = w.kind;
        r.component = w.component;
        r.attribute = w.attribute;
        switch (w.kind) {
            case TEditWrite::Kind::Value:
                // A value write with a null before has no known earlier value, so it is left as it
                // is.
                if (w.before.isNull()) continue;  // nothing known to put back
                r.before = w.after;
                r.after = w.before;
                plan.push_back(r);
                break;
            case TEditWrite::Kind::Link:
                r.before = w.after;
                // A link is reversed even with a null before, which writes a null source.
                r.after = w.before;  // null: no link was known, none is made
                plan.push_back(r);
                break;
            case TEditWrite::Kind::Create:
                // A creation is undone by deleting the name the device gave, held in after.
                r.kind = TEditWrite::Kind::Delete;
                r.component = w.after;
                plan.push_back(r);
                break;
            case TEditWrite::Kind::Delete:
                // Made again (with the name the device gives), then what it held.
                r.kind = TEditWrite::Kind::Create;
                r.component = TypeOfInstance(w.component);
                r.after = w.component;
                plan.push_back(r);
                for (const auto& [attribute, value] : w.kept) {
                    TEditWrite v;
                    v.component = w.component;
                    v.attribute = attribute;
                    v.after = value;
                    plan.push_back(v);
                }
                break;
        }
    }
    return plan;
}

bool CDiagramEdit::MakeWrites(CDeviceModel& device, const std::vector<TEditWrite>& plan) {
    // Stops at the first write that does not complete; these writes are not recorded in m_writes.
    CRenames renames;
    for (const TEditWrite& w : plan)
        if (!Make(device, w, renames).Done()) return false;
    return true;
}

void CDiagramEdit::TakeBack(TEditContext& context) {
    CRenames renames;
    // Each reversal write is recorded in m_takenBack, and the first failure stops the take-back
    // with m_tookBack still false.
    for (const TEditWrite& w : Reversal()) {
        m_takenBack.push_back(Make(context.device, w, renames));
        if (!m_takenBack.back().Done()) return;
    }
    m_tookBack = true;
    // The renames are kept so callers can find components re-created during the take-back.
    m_takeBackRenames = renames.Names();
}

DeviceStatus CDiagramEdit::WriteValue(TEditContext& context, const QString& component,
                                      const QString& attribute, const QString& value,
                                      const QString& before) {
    // The write is recorded whether or not it succeeds; before is the value a reversal puts back
    // and a replay checks.
    TEditWrite w;
    w.component = component;
    w.attribute = attribute;
    w.before = before;
    w.after = value;
    w.status = context.device.WriteValue(component, attribute, value);
    m_writes.push_back(w);
    return w.status;
}

DeviceStatus CDiagramEdit::WriteLink(TEditContext& context, const QString& component,
                                     const QString& slot, const QString& source,
                                     const QString& before) {
    TEditWrite w;
    w.kind = TEditWrite::Kind::Link;
    w.component = component;
    w.attribute = slot;
    w.before = before;
    w.after = source;
    w.status = context.device.WriteLink(component, slot, source);
    m_writes.push_back(w);
    return w.status;
}

DeviceResult<QString> CDiagramEdit::Create(TEditContext& context, const QString& type) {
    TEditWrite w;
    w.kind = TEditWrite::Kind::Create;
    w.component = type;
    DeviceResult<QString> made = context.device.CreateComponent(type);
    // A reply without a name made nothing the program can address.
    if (made.Ok() && made.value.isEmpty()) made.outcome = DeviceOutcome::Malformed;
    w.status = made;
    // after holds the device's name for the component, empty when the creation failed.
    w.after = made.value;
    m_writes.push_back(w);
    return made;
}

DeviceStatus CDiagramEdit::Delete(TEditContext& context, const QString& name,
                                  std::vector<std::pair<QString, QString>> kept) {
    TEditWrite w;
    w.kind = TEditWrite::Kind::Delete;
    w.component = name;
    // kept travels with the deletion so a reversal can write those values again after re-creation.
    w.kept = std::move(kept);
    w.status = context.device.DeleteComponent(name);
    m_writes.push_back(w);
    return w.status;
}

void CDiagramEdit::Restore(TEditContext& context, const QString& name, const QString& before,
                           const DeviceStatus& failed) {
    // Example: a failed area write that the device refused, with a successful read-back, loads the
    // device's area; an unanswered write loads before instead.
    QString text = before;
    if (Reachable(failed)) {
        const DeviceResult<QString> held = context.device.ReadValue(name, kArea);
        if (held.Ok()) text = held.value;
    }
    if (CBaseTrace* item = context.items.Find(name)) item->LoadGeometry(text);
}

bool CDiagramEdit::Follow(TEditContext& context, const QString& box) {
    // From the back to the front, as the links are painted from the top.
    const QStringList links = context.items.LinksAt(box);
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        CConnectTrace* link = context.items.Link(*it);
        if (!link) continue;
        const T_COMPONENT_INFO* from = context.items.Part(link->FromSlot());
        const T_COMPONENT_INFO* to = context.items.Part(link->ToSlot());
        // The flag is refreshed on every link at the box, including links whose route does not
        // change.
        link->SetFlagged(LinkFlagged(from, to));
        const QString before = link->GeometryText();
        // Links with a missing slot, or for which FollowSlots reports false, get no write.
        if (!from || !to || !link->FollowSlots(&from->rect, &to->rect)) continue;
        const QString name = link->Name();
        const DeviceStatus status = WriteValue(context, name, kArea, link->GeometryText(), before);
        // The first failed route write restores that link's geometry and ends the follow; routes
        // written earlier stay as written.
        if (!status.Ok()) {
            Restore(context, name, before, status);
            return false;
        }
    }
    return true;
}

bool CDiagramEdit::RemoveLink(TEditContext& context, const QString& name, bool unlink) {
    const CConnectTrace* link = context.items.Link(name);
    // A name with no link item counts as already removed.
    if (!link) return true;
    const QString from = link->FromSlot();
    QString receive = link->ToSlot();
    const QString route = link->GeometryText();
    if (receive.isEmpty()) {
        // The dataflow link must not outlive its drawing: the device knows the slot.
        const DeviceResult<QString> named = context.device.ReadValue(name, kLinkReceive);
        if (named.Ok()) receive = named.value;
    }
    const TFullName to = SeparateFullName(receive);
    // The dataflow link is cleared only when asked to and only when the receive slot is known.
    const bool unlinked = unlink && !to.attribute.isEmpty();
    // The slot's source is cleared first, with the send slot recorded as its before, so a reversal
    // links it again.
    if (unlinked && !WriteLink(context, to.component, to.attribute, QString(), from).Ok())
        return false;
    // The deletion keeps route, send and receive so a reversal can re-create the whole drawing.
    if (Delete(context, name, {{kArea, route}, {kLinkSend, from}, {kLinkReceive, receive}}).Ok())
        return true;
    // The drawing stays: its dataflow link goes back with it, or the diagram would show a
    // link the device no longer makes.
    if (unlinked && context.items.Link(name))
        WriteLink(context, to.component, to.attribute, from, QString());
    return false;
}

// --- the edits ---------------------------------------------------------------------------------

CDropEdit::CDropEdit(const QString& type, const TRect& outer)
    : CDiagramEdit(QStringLiteral("创建 ") + type, QStringLiteral("创建组件")),
      m_type(type),
      m_outer(outer) {}

bool CDropEdit::Apply(TEditContext& context) {
    // Create records the write, so a later TakeBack deletes the new component.
    const DeviceResult<QString> made = Create(context, m_type);
    if (!made.Ok()) return false;
    m_made = made.value;
    // The title is rebuilt with the name the device gave.
    m_title = QStringLiteral("创建 ") + m_made;
    const QString text = QString::fromStdString(kvs::geometry::FormatRectText(m_outer));
    if (!WriteValue(context, m_made, kArea, text, QString()).Ok()) {
        // A component the diagram cannot place would only be found in the tree.
        TakeBack(context);
        return false;
    }
    // A name that NameFits rejects goes to RefuseLongName; the edit still succeeds, but no item is
    // added.
    if (!NameFits(m_made)) {
        RefuseLongName(context.device, m_made);  // made, but not shown
        return true;
    }
    context.items.Add(ReadBox(context.device, m_made, m_outer));
    return true;
}

CDeleteEdit::CDeleteEdit(const QString& name)
    : CDiagramEdit(QStringLiteral("删除 ") + name, QStringLiteral("删除组件")), m_name(name) {}

bool CDeleteEdit::Apply(TEditContext& context) {
    CBaseTrace* item = context.items.Find(m_name);
    if (!item) return false;
    // A link is removed directly; a box first loses each of its links, and any failure stops the
    // edit before the box itself is deleted.
    if (item->AsLink()) return RemoveLink(context, m_name);
    for (const QString& link : context.items.LinksAt(m_name))
        if (!RemoveLink(context, link)) return false;
    std::vector<std::pair<QString, QString>> kept;
    if (const CComponentTrace* box = context.items.Box(m_name))
        kept = {{kArea, box->GeometryText()}, {kComment, box->Comment()}};
    // The values a re-creation writes again: every plain one the user could have set.
    if (context.device.ReadAttributes(m_name).Ok())
        if (const TComponentAttributes* held = context.device.Attributes(m_name))
            for (const TAttributeInfo& a : held->attributes)
                if (KeptOnRecreation(a)) kept.emplace_back(a.name, a.value);
    return Delete(context, m_name, std::move(kept)).Ok();
}

CLinkEdit::CLinkEdit(const QString& from, const QString& to)
    : CDiagramEdit(QStringLiteral("连接 %1 → %2").arg(from, to), QStringLiteral("创建连接")),
      m_from(from),
      m_to(to) {}

bool CLinkEdit::Apply(TEditContext& context) {
    // Both parts and both boxes must be on the diagram, or nothing is written.
    const T_COMPONENT_INFO* fromPart = context.items.Part(m_from);
    const T_COMPONENT_INFO* toPart = context.items.Part(m_to);
    if (!fromPart || !toPart) return false;
    const CComponentTrace* fromBox = context.items.Box(ComponentOfPart(m_from));
    const CComponentTrace* toBox = context.items.Box(ComponentOfPart(m_to));
    if (!fromBox || !toBox) return false;
    // Copied: the parts belong to boxes that a device call may rebuild.
    const TRect fromRect = fromPart->rect, toRect = toPart->rect;
    const TRect fromOuter = fromBox->OuterRect(), toOuter = toBox->OuterRect();
    const bool flagged = LinkFlagged(fromPart, toPart);
    const TFullName receive = SeparateFullName(m_to);
    // The slot's current source is read before anything is written, so the link write can record
    // it as its before.
    const std::optional<QString> source =
        context.device.LinkSource(receive.component, receive.attribute);

    const DeviceResult<QString> made = Create(context, kLinkType);
    if (!made.Ok()) return false;
    m_made = made.value;
    // The first route leaves both boxes clear, whichever way they stand.
    const auto route = kvs::geometry::LinkRouteClearOfBoxes(fromRect, toRect, fromOuter, toOuter);
    const QString text = QString::fromStdString(kvs::geometry::FormatPolylineText(route));
    // The && chain stops at the first failed write: area, send and receive of the drawing come
    // first, and the slot's dataflow link last.
    const bool written =
        WriteValue(context, m_made, kArea, text, QString()).Ok() &&
        WriteValue(context, m_made, kLinkSend, m_from, QString()).Ok() &&
        WriteValue(context, m_made, kLinkReceive, m_to, QString()).Ok() &&
        WriteLink(context, receive.component, receive.attribute, m_from, source.value_or(QString()))
            .Ok();
    if (!written) {
        // Half a link (a drawing without its dataflow, or the other way round) is worse than
        // none.
        TakeBack(context);
        return false;
    }
    // The item is built from the same route text and slots that were written.
    auto link = std::make_unique<CConnectTrace>(m_made, flagged);
    link->LoadGeometry(text);
    link->SetSlots(m_from, m_to);
    context.items.Add(std::move(link));
    return true;
}

CMoveEdit::CMoveEdit(const QString& box, const QString& before)
    : CDiagramEdit((before.isNull() ? QStringLiteral("跟随 ") : QStringLiteral("移动 ")) + box,
                   QStringLiteral("移动组件")),
      m_box(box),
      m_before(before) {}

bool CMoveEdit::Apply(TEditContext& context) {
    const CComponentTrace* box = context.items.Box(m_box);
    if (!box) return false;
    // A null before means the box did not move itself, so only its links follow it.
    if (!m_before.isNull()) {
        const DeviceStatus status =
            WriteValue(context, m_box, kArea, box->GeometryText(), m_before);
        if (!status.Ok()) {
            Restore(context, m_box, m_before, status);
            return false;
        }
    }
    return Follow(context, m_box);
}

CRouteEdit::CRouteEdit(const QString& link, const QString& before)
    : CDiagramEdit(QStringLiteral("移动 ") + link, QStringLiteral("移动连接")),
      m_link(link),
      m_before(before) {}

bool CRouteEdit::Apply(TEditContext& context) {
    const CConnectTrace* link = context.items.Link(m_link);
    if (!link) return false;
    // The route on the item is already the new one; before is what Restore falls back on.
    const DeviceStatus status = WriteValue(context, m_link, kArea, link->GeometryText(), m_before);
    if (status.Ok()) return true;
    Restore(context, m_link, m_before, status);
    return false;
}

CRebuildEdit::CRebuildEdit(const QString& box, const QStringList& goneSlots)
    : CDiagramEdit(QStringLiteral("重建 ") + box, QStringLiteral("重建组件")),
      m_box(box),
      m_gone(goneSlots) {}

bool CRebuildEdit::Apply(TEditContext& context) {
    // Only links touching a gone slot are removed; the remaining links then follow the box.
    if (!context.items.Box(m_box)) return false;
    for (const QString& name : context.items.LinksAt(m_box)) {
        const CConnectTrace* link = context.items.Link(name);
        if (!link) continue;
        const bool receiveGone = m_gone.contains(link->ToSlot());
        if (!receiveGone && !m_gone.contains(link->FromSlot())) continue;
        // A receive slot that is gone took its dataflow link along; a send slot that is gone
        // leaves its receiver linked to nothing, which is undone.
        if (!RemoveLink(context, name, !receiveGone)) return false;
    }
    return Follow(context, m_box);
}

// --- undo and redo ------------------------------------------------------------------------------

namespace {
// What a re-creation of the component must write again: taken from its item, or read from the
// device for one the diagram does not show.
std::vector<std::pair<QString, QString>> KeptOf(TEditContext& context, const QString& name) {
    // An item on the diagram supplies the kept values; otherwise they are read from the device,
    // and only the reads that succeed are kept.
    if (const CConnectTrace* link = context.items.Link(name))
        return {{kArea, link->GeometryText()},
                {kLinkSend, link->FromSlot()},
                {kLinkReceive, link->ToSlot()}};
    if (const CComponentTrace* box = context.items.Box(name))
        return {{kArea, box->GeometryText()}, {kComment, box->Comment()}};
    const QStringList attributes = TypeOfInstance(name) == kLinkType
                                       ? QStringList{kArea, kLinkSend, kLinkReceive}
                                       : QStringList{kArea, kComment};
    std::vector<std::pair<QString, QString>> kept;
    for (const QString& attribute : attributes) {
        const DeviceResult<QString> held = context.device.ReadValue(name, attribute);
        if (held.Ok()) kept.emplace_back(attribute, held.value);
    }
    return kept;
}
}  // namespace

CReplayEdit::CReplayEdit(const QString& title, std::vector<TEditWrite> plan)
    : CDiagramEdit(title, title), m_plan(std::move(plan)) {}

void CReplayEdit::Refuse(const QString& what, const QString& why, bool answered) {
    // The message states that nothing was written; answered records whether the device replied.
    m_problem = QStringLiteral("%1 未执行: %2 %3, 未写入任何内容").arg(m_title, what, why);
    m_answered = answered;
}

// Reads back, before any write, what the plan expects the device to hold. Each component and
// attribute pair is checked once, against the first write that reaches it.
bool CReplayEdit::Check(TEditContext& context) {
    const QString changed = QStringLiteral("在下位机上已被改变");
    QSet<QString> made;     // old names of the components the plan makes again
    QSet<QString> checked;  // "comp\nattr" read back already
    QSet<QString> deleted;  // components the plan deletes, in order
    for (const TEditWrite& w : m_plan) {
        if (w.kind == TEditWrite::Kind::Create) {
            made.insert(w.after);
            continue;
        }
        // Writes to a component the plan re-creates are not checked, since its old name does not
        // exist yet.
        if (made.contains(w.component)) continue;  // it does not exist yet
        if (w.kind == TEditWrite::Kind::Delete) {
            // A box whose links the plan does not take away first gained them since.
            for (const QString& link : context.items.LinksAt(w.component))
                if (!deleted.contains(link)) {
                    Refuse(w.Describe(), QStringLiteral("有新的连接 ") + link, true);
                    return false;
                }
            deleted.insert(w.component);
        }
        const QString attribute = w.kind == TEditWrite::Kind::Delete ? kArea : w.attribute;
        const QString key = w.component + QLatin1Char('\n') + attribute;
        if (checked.contains(key)) continue;
        checked.insert(key);
        if (w.kind == TEditWrite::Kind::Link) {
            // A link with no known before source is not checked.
            if (w.before.isNull()) continue;
            const DeviceResult<QString> held =
                context.device.ReadLinkSource(w.component, attribute);
            if (!held.Answered() || !held.Ok() || held.value != w.before) {
                Refuse(w.Describe(), held.Answered() ? changed : QStringLiteral("下位机无应答"),
                       held.Answered());
                return false;
            }
            continue;
        }
        if (w.kind == TEditWrite::Kind::Value && w.before.isNull()) continue;
        const DeviceResult<QString> held = context.device.ReadValue(w.component, attribute);
        // A deletion only needs its component to still answer for its area; other writes need the
        // held value to equal before.
        const bool same =
            held.Ok() && (w.kind == TEditWrite::Kind::Delete || held.value == w.before);
        if (!same) {
            const QString why = !held.Answered() ? QStringLiteral("下位机无应答")
                                : !held.Ok()     ? QStringLiteral("已不在下位机上")
                                                 : changed;
            Refuse(w.kind == TEditWrite::Kind::Delete ? w.component : w.Describe(), why,
                   held.Answered());
            return false;
        }
    }
    return true;
}

bool CReplayEdit::Apply(TEditContext& context) {
    // Nothing is written unless the whole plan checks out.
    if (!Check(context)) return false;
    CRenames renames;
    QStringList made;
    for (const TEditWrite& planned : m_plan) {
        TEditWrite w = planned;
        // Kept under the name the write goes to; Make renames the write itself.
        if (w.kind == TEditWrite::Kind::Delete) w.kept = KeptOf(context, renames(w.component));
        const TEditWrite done = Make(context.device, w, renames);
        Record(done);
        if (!done.Done()) {
            m_answered = done.status.Answered();
            TakeBack(context);
            // When the take-back completed, its renames describe where the components now are;
            // otherwise the forward renames do.
            m_renames = TookBack() ? TakeBackRenames() : renames.Names();
            return false;
        }
        if (done.kind == TEditWrite::Kind::Create) made << done.after;
    }
    m_renames = renames.Names();
    // The components made again join the diagram: boxes first, so that links find their slots.
    QStringList boxes, links;
    for (const QString& name : made)
        if (!context.items.Find(name)) (TypeOfInstance(name) == kLinkType ? links : boxes) << name;
    // One batch reader serves both reads.
    CBatchReader reader(context.device);
    ReadBoxes(context.device, reader, boxes, context.items);
    ReadLinks(context.device, reader, links, context.items);
    return true;
}

QString CReplayEdit::FailureText() const {
    // The text from a refused check takes precedence over the base failure text.
    return m_problem.isEmpty() ? CDiagramEdit::FailureText() : m_problem;
}
