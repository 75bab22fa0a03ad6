#include "diagram/model/diagram_edits.h"

#include <QHash>
#include <optional>

#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_items.h"
#include "diagram/model/diagram_loader.h"
#include "geometry/link_route.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"

namespace {
const QString kArea = QStringLiteral(KVS_ATTR_AREA);
const QString kComment = QStringLiteral(KVS_ATTR_COMMENT);
const QString kLinkType = QStringLiteral(KVS_LINK_TYPE);
const QString kLinkSend = QStringLiteral(KVS_ATTR_LINK_SEND);
const QString kLinkReceive = QStringLiteral(KVS_ATTR_LINK_RECEIVE);

// The names of components made again during a reversal: the old name, the new one.
class CRenames {
  public:
    void Add(const QString& from, const QString& to) { m_names.insert(from, to); }
    // A component name, or a part's full name ("comp:slot"), with its component renamed.
    QString operator()(const QString& name) const {
        if (m_names.isEmpty()) return name;
        const QString component = ComponentOfPart(name);
        auto it = m_names.constFind(component);
        return it == m_names.constEnd() ? name : *it + name.mid(component.size());
    }

  private:
    QHash<QString, QString> m_names;
};

// Makes one planned write through the device model, renamed, and records the outcome.
TEditWrite Make(CDeviceModel& device, TEditWrite w, CRenames& renames) {
    switch (w.kind) {
        case TEditWrite::Kind::Value:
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
            if (made.Ok() && made.value.isEmpty()) w.status.outcome = DeviceOutcome::Malformed;
            w.after = made.value;
            if (w.Done() && !replaces.isEmpty() && replaces != made.value)
                renames.Add(replaces, made.value);
            break;
        }
        case TEditWrite::Kind::Delete:
            w.component = renames(w.component);
            w.status = device.DeleteComponent(w.component);
            break;
    }
    return w;
}

QString OutcomeText(const DeviceStatus& s) {
    switch (s.outcome) {
        case DeviceOutcome::Refused:
            return QStringLiteral("被下位机拒绝");
        case DeviceOutcome::NoAnswer:
            return QStringLiteral("下位机无应答");
        case DeviceOutcome::Malformed:
            return QStringLiteral("下位机的回应无法读取");
        case DeviceOutcome::NotSent:
            return QStringLiteral("未能发送");
        case DeviceOutcome::Done:
            break;
    }
    return QString();
}
}  // namespace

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
    return QString();
}

// --- the base --------------------------------------------------------------------------------

CDiagramEdit::CDiagramEdit(QString title, QString operation)
    : m_title(std::move(title)), m_operation(std::move(operation)) {}

const TEditWrite* CDiagramEdit::Failure() const {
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
    return changes(m_writes) || changes(m_takenBack);
}

QString CDiagramEdit::FailureText() const {
    const TEditWrite* failed = Failure();
    if (!failed) return QString();
    const QString shown = failed->status.Answered() ? QStringLiteral("图表显示下位机所存")
                                                    : QStringLiteral("图表恢复到操作之前");
    QString text = QStringLiteral("%1 未完成: %2 %3, %4")
                       .arg(m_title, failed->Describe(), OutcomeText(failed->status), shown);
    if (m_tookBack) text += QStringLiteral(" (已撤回其余写入)");
    return text;
}

std::vector<TEditWrite> CDiagramEdit::Reversal() const {
    std::vector<TEditWrite> plan;
    if (m_tookBack) return plan;
    for (auto it = m_writes.rbegin(); it != m_writes.rend(); ++it) {
        const TEditWrite& w = *it;
        if (!w.Done()) continue;
        TEditWrite r;
        r.kind = w.kind;
        r.component = w.component;
        r.attribute = w.attribute;
        switch (w.kind) {
            case TEditWrite::Kind::Value:
                if (w.before.isNull()) continue;  // nothing known to put back
                r.before = w.after;
                r.after = w.before;
                plan.push_back(r);
                break;
            case TEditWrite::Kind::Link:
                r.before = w.after;
                r.after = w.before;  // null: no link was known, none is made
                plan.push_back(r);
                break;
            case TEditWrite::Kind::Create:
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
    CRenames renames;
    for (const TEditWrite& w : plan)
        if (!Make(device, w, renames).Done()) return false;
    return true;
}

void CDiagramEdit::TakeBack(TEditContext& context) {
    CRenames renames;
    for (const TEditWrite& w : Reversal()) {
        m_takenBack.push_back(Make(context.device, w, renames));
        if (!m_takenBack.back().Done()) return;
    }
    m_tookBack = true;
}

DeviceStatus CDiagramEdit::WriteValue(TEditContext& context, const QString& component,
                                      const QString& attribute, const QString& value,
                                      const QString& before) {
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
    w.after = made.value;
    m_writes.push_back(w);
    return made;
}

DeviceStatus CDiagramEdit::Delete(TEditContext& context, const QString& name,
                                  std::vector<std::pair<QString, QString>> kept) {
    TEditWrite w;
    w.kind = TEditWrite::Kind::Delete;
    w.component = name;
    w.kept = std::move(kept);
    w.status = context.device.DeleteComponent(name);
    m_writes.push_back(w);
    return w.status;
}

void CDiagramEdit::Restore(TEditContext& context, const QString& name, const QString& before,
                           const DeviceStatus& failed) {
    QString text = before;
    if (failed.Answered()) {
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
        link->SetFlagged(LinkFlagged(from, to));
        const QString before = link->GeometryText();
        if (!from || !to || !link->FollowSlots(&from->rect, &to->rect)) continue;
        const QString name = link->Name();
        const DeviceStatus status = WriteValue(context, name, kArea, link->GeometryText(), before);
        if (!status.Ok()) {
            Restore(context, name, before, status);
            return false;
        }
    }
    return true;
}

bool CDiagramEdit::RemoveLink(TEditContext& context, const QString& name, bool unlink) {
    const CConnectTrace* link = context.items.Link(name);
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
    if (unlink && !to.attribute.isEmpty() &&
        !WriteLink(context, to.component, to.attribute, QString(), from).Ok())
        return false;
    return Delete(context, name, {{kArea, route}, {kLinkSend, from}, {kLinkReceive, receive}}).Ok();
}

// --- the edits ---------------------------------------------------------------------------------

CDropEdit::CDropEdit(const QString& type, const TRect& outer)
    : CDiagramEdit(QStringLiteral("创建 ") + type, QStringLiteral("创建组件")),
      m_type(type),
      m_outer(outer) {}

bool CDropEdit::Apply(TEditContext& context) {
    const DeviceResult<QString> made = Create(context, m_type);
    if (!made.Ok()) return false;
    m_made = made.value;
    m_title = QStringLiteral("创建 ") + m_made;
    const QString text = QString::fromStdString(kvs::geometry::FormatRectText(m_outer));
    if (!WriteValue(context, m_made, kArea, text, QString()).Ok()) {
        // A component the diagram cannot place would only be found in the tree.
        TakeBack(context);
        return false;
    }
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
    if (item->AsLink()) return RemoveLink(context, m_name);
    for (const QString& link : context.items.LinksAt(m_name))
        if (!RemoveLink(context, link)) return false;
    std::vector<std::pair<QString, QString>> kept;
    if (const CComponentTrace* box = context.items.Box(m_name))
        kept = {{kArea, box->GeometryText()}, {kComment, box->Comment()}};
    return Delete(context, m_name, std::move(kept)).Ok();
}

CLinkEdit::CLinkEdit(const QString& from, const QString& to)
    : CDiagramEdit(QStringLiteral("连接 %1 → %2").arg(from, to), QStringLiteral("创建连接")),
      m_from(from),
      m_to(to) {}

bool CLinkEdit::Apply(TEditContext& context) {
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
    const std::optional<QString> source =
        context.device.LinkSource(receive.component, receive.attribute);

    const DeviceResult<QString> made = Create(context, kLinkType);
    if (!made.Ok()) return false;
    m_made = made.value;
    // The first route leaves both boxes clear, whichever way they stand.
    const auto route = kvs::geometry::LinkRouteClearOfBoxes(fromRect, toRect, fromOuter, toOuter);
    const QString text = QString::fromStdString(kvs::geometry::FormatPolylineText(route));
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
