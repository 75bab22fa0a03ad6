/*
 * Keeps a cache of what was read from one device: the component tree, each component's attribute
 * descriptions, known values with the time they were read, slot info and link sources. It emits a
 * signal when any of these changes. Reads go through the CDevice and then through Learn or the
 * Apply functions, so that the cache and the run state stay in step. Writes go through the device
 * and then AfterWrite, AfterLink or AfterDelete. Writes made past the model on the same device
 * come in through the observer installed in the constructor and take the same After path. Forget
 * drops everything.
 */
#include "model/device_model.h"

#include <QScopedValueRollback>
#include <QSet>
#include <algorithm>
#include <chrono>

#include "kvsh_vocab.h"
#include "model/batch_plan.h"

namespace {
// These two names mark the manager's run-state attribute, whose value "true" means Running and any
// other value means Stopped.
const QString kManager = QStringLiteral(KVS_COMPONENT_MANAGER);
const QString kRunState = QStringLiteral(KVS_ATTR_RUN_STATE);

// Attributes that only the program reads back, never the device's own logic: writing them
// changes nothing else, whatever the flags (their flags need not be known).
bool OnlyForTheProgram(const QString& attribute) {
    // MayShapeBox returns false for these, so writing one never triggers the re-read of attributes
    // and slots.
    return attribute == QStringLiteral(KVS_ATTR_AREA) ||
           attribute == QStringLiteral(KVS_ATTR_COMMENT) ||
           attribute == QStringLiteral(KVS_ATTR_LINK_SEND) ||
           attribute == QStringLiteral(KVS_ATTR_LINK_RECEIVE);
}

// "comp.attr" split at its first '.' (component names hold no '.').
bool SplitName(const QString& name, QString* component, QString* attribute) {
    // "定时器-5.值" gives "定时器-5" and "值"; "abc", ".x" and "a." give false.
    const qsizetype dot = name.indexOf('.');
    if (dot <= 0 || dot + 1 >= name.size()) return false;
    *component = name.left(dot);
    *attribute = name.mid(dot + 1);
    return true;
}

// The batch commands' texts: every entry followed by ';'.
QString JoinList(const QStringList& items) {
    // {"a.b", "c.d"} gives "a.b;c.d;", and an empty list gives "".
    QString text;
    for (const QString& item : items) text += item + QLatin1Char(';');
    return text;
}
}  // namespace

CDeviceModel::CDeviceModel(CDevice& device, QObject* parent) : QObject(parent), m_device(device) {
    // The observer captures this, so the destructor clears it again before the model goes away.
    m_device.SetWriteObserver([this](const TDeviceWrite& write) { OnDeviceWrite(write); });
}

CDeviceModel::~CDeviceModel() { m_device.SetWriteObserver(nullptr); }

void CDeviceModel::OnDeviceWrite(const TDeviceWrite& write) {
    // WriteValue, WriteLink and DeleteComponent raise m_ownWrites around their device call and
    // then call the After function themselves; without this check, each of those writes would be
    // recorded twice.
    if (m_ownWrites > 0) return;  // the writing function records it itself
    // A pane that wrote past the model: the same record as if the model had written.
    switch (write.kind) {
        case TDeviceWrite::Kind::Value:
            // The same consequences decision as WriteValue, so an outside write re-reads exactly
            // what a model write would.
            AfterWrite(write.component, {write.attribute}, write.status, {write.value},
                       MayShapeBox(write.component, write.attribute));
            break;
        case TDeviceWrite::Kind::Link:
            AfterLink(write.component, write.attribute, write.value, write.status);
            break;
        case TDeviceWrite::Kind::Delete:
            AfterDelete(write.component, write.status);
            break;
    }
}

int64_t CDeviceModel::NowMs() {
    using namespace std::chrono;
    // A steady clock, so the times stored with known values do not move when the wall clock is
    // changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// --- connection and running state ----------------------------------------------------------

void CDeviceModel::SetConnected(bool connected) {
    // Forget runs on every disconnect, even a repeated one, before the check for an unchanged
    // state; ConnectionChanged is emitted only on an actual change.
    if (!connected) Forget();
    if (connected == m_connected) return;
    m_connected = connected;
    emit ConnectionChanged(connected);
}

void CDeviceModel::SetRunState(RunState state) {
    if (state == m_runState) return;
    m_runState = state;
    emit RunStateChanged(state);
}

void CDeviceModel::ApplyRunState(RunState state) { SetRunState(state); }

DeviceStatus CDeviceModel::ReadRunState() {
    // Any answered result other than an Ok "true" sets Stopped, a refusal included. A result that
    // does not count as answered leaves the run state as it was.
    DeviceResult<QString> v = ReadValue(kManager, kRunState);
    if (v.Answered())
        SetRunState(v.Ok() && v.value == QLatin1String("true") ? RunState::Running
                                                               : RunState::Stopped);
    return v;
}

// --- components -----------------------------------------------------------------------------

DeviceStatus CDeviceModel::ReadTree() {
    DeviceResult<QByteArray> reply = m_device.ComponentTree();
    if (!reply.Ok()) return reply;
    // A reply shorter than the message head counts as Malformed and leaves the cached tree
    // untouched.
    if (reply.value.size() < int(sizeof(T_MSG_HEAD))) {
        DeviceStatus bad = reply;
        bad.outcome = DeviceOutcome::Malformed;
        return bad;
    }
    ApplyTree(reply.value);
    DeviceStatus status = reply;
    // A parse that stopped early has still replaced the tree with what it got; only the returned
    // outcome is changed.
    if (m_tree.malformed) status.outcome = DeviceOutcome::Malformed;
    return status;
}

void CDeviceModel::ApplyTree(const QByteArray& reply) {
    TComponentTree tree = ParseComponentTree(reply);
    // Set differences against the old instance list, kept in list order. Old {A, B} and new {B, C}
    // emit ComponentRemoved(A), then ComponentAdded(C), then TreeChanged.
    const QSet<QString> before(m_tree.instances.begin(), m_tree.instances.end());
    const QSet<QString> after(tree.instances.begin(), tree.instances.end());
    QStringList removed, added;
    for (const QString& name : m_tree.instances)
        if (!after.contains(name)) removed << name;
    for (const QString& name : tree.instances)
        if (!before.contains(name)) added << name;
    m_tree = std::move(tree);
    m_treeReply = reply;
    m_treeKnown = true;
    // The cache of removed components is dropped before any signal, so handlers no longer find it.
    for (const QString& name : removed) m_components.remove(name);
    for (const QString& name : removed) emit ComponentRemoved(name);
    for (const QString& name : added) emit ComponentAdded(name);
    emit TreeChanged();
}

bool CDeviceModel::HasComponent(const QString& name) const {
    // The manager counts as present even before any tree has been read.
    return name == kManager || m_tree.instances.contains(name) || m_tree.types.contains(name);
}

void CDeviceModel::ForgetComponent(const QString& name) {
    // Only instance entries go; type entries stay. No signal is emitted here, since the callers
    // decide whether to emit one.
    m_components.remove(name);
    m_tree.instances.removeAll(name);
    m_tree.entries.erase(
        std::remove_if(m_tree.entries.begin(), m_tree.entries.end(),
                       [&name](const TTreeEntry& e) { return !e.IsType() && e.name == name; }),
        m_tree.entries.end());
}

// --- attributes -------------------------------------------------------------------------------

const TComponentAttributes* CDeviceModel::Attributes(const QString& component) const {
    auto it = m_components.constFind(component);
    // A component can have cached values without a description; that also gives null.
    if (it == m_components.constEnd() || !it->attributes) return nullptr;
    return &*it->attributes;
}

DeviceStatus CDeviceModel::ReadAttributes(const QString& component) {
    DeviceResult<QByteArray> reply = m_device.ComponentAttrInfo(component);
    if (!reply.Ok()) return reply;
    ApplyAttributes(component, reply.value);
    DeviceStatus status = reply;
    // Attributes cannot be null here, because ApplyAttributes has just stored the parsed reply.
    if (Attributes(component)->malformed) status.outcome = DeviceOutcome::Malformed;
    return status;
}

void CDeviceModel::ApplyAttributes(const QString& component, const QByteArray& reply) {
    TComponentAttributes parsed = ParseAttributes(reply);
    QStringList changed;
    TComponentCache& cache = m_components[component];
    // On a first description only value changes are reported, through Learn's comparison with
    // known values. Later reads also report any attribute whose description differs or that is
    // new. Attributes missing from the reply are not reported.
    const bool first = !cache.attributes;
    for (const TAttributeInfo& a : parsed.attributes) {
        const TAttributeInfo* old = nullptr;
        if (cache.attributes)
            for (const TAttributeInfo& o : cache.attributes->attributes)
                if (o.name == a.name) old = &o;
        const bool valueChanged = Learn(component, a.name, a.value);
        if (valueChanged || (!first && (!old || !(*old == a)))) changed << a.name;
    }
    cache.attributes = std::move(parsed);
    // Keeps the run state in step when the manager's description carried a new run-state value.
    if (component == kManager && changed.contains(kRunState)) {
        const QString v = cache.values.value(kRunState).value;
        SetRunState(v == QLatin1String("true") ? RunState::Running : RunState::Stopped);
    }
    if (!changed.isEmpty()) emit AttributesChanged(component, changed);
}

DeviceResult<TAttributeInfo> CDeviceModel::ReadAttribute(const QString& component,
                                                         const QString& attribute) {
    DeviceResult<QByteArray> reply = m_device.AttrInfo(component, attribute);
    // The status is copied from the raw reply first, so a failed read returns its own outcome with
    // an empty description.
    DeviceResult<TAttributeInfo> out;
    static_cast<DeviceStatus&>(out) = reply;
    if (!reply.Ok()) return out;
    TComponentAttributes parsed = ParseAttributes(reply.value);
    if (parsed.attributes.empty()) {
        out.outcome = DeviceOutcome::Malformed;
        return out;
    }
    out.value = parsed.attributes.front();
    // Only the value is learned from this single-attribute reply; the component's stored
    // description is not replaced.
    if (Learn(component, attribute, out.value.value))
        emit AttributesChanged(component, {attribute});
    return out;
}

std::optional<TKnownValue> CDeviceModel::Known(const QString& component,
                                               const QString& attribute) const {
    auto it = m_components.constFind(component);
    if (it == m_components.constEnd()) return std::nullopt;
    auto v = it->values.constFind(attribute);
    if (v == it->values.constEnd()) return std::nullopt;
    return *v;
}

bool CDeviceModel::Learn(const QString& component, const QString& attribute, const QString& value) {
    // operator[] creates a cache entry for a component not seen before.
    TComponentCache& cache = m_components[component];
    auto it = cache.values.find(attribute);
    const bool changed = it == cache.values.end() || it->value != value;
    // The read time is renewed on every call, even when the text is the same; only a different
    // text counts as a change.
    cache.values[attribute] = TKnownValue{value, NowMs()};
    // This keeps the value inside a stored description equal to the known value, so Attributes()
    // and Known() agree.
    if (changed && cache.attributes)
        for (TAttributeInfo& a : cache.attributes->attributes)
            if (a.name == attribute) a.value = value;
    return changed;
}

DeviceResult<QString> CDeviceModel::ReadValue(const QString& component, const QString& attribute) {
    DeviceResult<QString> v = m_device.GetAttrVal(component, attribute);
    // AttributesChanged is emitted only when the value read differs from the one known.
    if (v.Ok() && Learn(component, attribute, v.value)) {
        if (component == kManager && attribute == kRunState)
            SetRunState(v.value == QLatin1String("true") ? RunState::Running : RunState::Stopped);
        emit AttributesChanged(component, {attribute});
    }
    return v;
}

DeviceResult<QString> CDeviceModel::ReadRealValue(const QString& component,
                                                  const QString& attribute) {
    // This read bypasses the cache: nothing is learned and nothing is emitted.
    return m_device.GetAttrRealVal(component, attribute);
}

DeviceResult<QStringList> CDeviceModel::ReadValues(const QStringList& names) {
    DeviceResult<QStringList> out;
    // An empty list is Done without any request.
    if (names.isEmpty()) {
        out.outcome = DeviceOutcome::Done;
        return out;
    }
    DeviceResult<QString> reply = m_device.GetBatchAttrVal(JoinList(names), int(names.size()));
    static_cast<DeviceStatus&>(out) = reply;
    if (!reply.Ok()) return out;
    // Bytes that are no GBK text decode to U+FFFD: such a reply may have lost or merged
    // separators as well, so none of its values is trusted.
    if (reply.value.contains(QChar::ReplacementCharacter)) {
        out.outcome = DeviceOutcome::Malformed;
        m_device.Log(LogLevel::Error, QStringLiteral("批量读取的回应不是有效文本, 未采用"));
        return out;
    }
    QStringList values;
    if (!BatchValuesOf(reply.value, names.size(), &values)) {
        out.outcome = DeviceOutcome::Malformed;
        // Counts the values the way BatchValuesOf splits them, for the log. For example, "1;2;3;"
        // for two names logs 3 against 2.
        const qsizetype got =
            reply.value.split(QLatin1Char(';')).size() - (reply.value.endsWith(';') ? 1 : 0);
        m_device.Log(
            LogLevel::Error,
            QStringLiteral("批量读取的回应有%1个值, 应为%2个, 未采用").arg(got).arg(names.size()));
        return out;
    }
    QHash<QString, QStringList> changed;
    QStringList order;
    // Names that cannot be split are not learned, but their values are still returned in
    // out.value. Signals are grouped per component, in the order the components first changed.
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString component, attribute;
        if (!SplitName(names[i], &component, &attribute)) continue;
        if (!Learn(component, attribute, values[i])) continue;
        if (!changed.contains(component)) order << component;
        changed[component] << attribute;
    }
    out.value = values;
    for (const QString& component : order) {
        // Known cannot be empty here, because Learn has just stored the run state.
        if (component == kManager && changed[component].contains(kRunState))
            SetRunState(Known(kManager, kRunState)->value == QLatin1String("true")
                            ? RunState::Running
                            : RunState::Stopped);
        emit AttributesChanged(component, changed[component]);
    }
    return out;
}

void CDeviceModel::ApplyValue(const QString& component, const QString& attribute,
                              const QString& value) {
    // For values obtained elsewhere; nothing is emitted when the value did not change.
    if (!Learn(component, attribute, value)) return;
    if (component == kManager && attribute == kRunState)
        SetRunState(value == QLatin1String("true") ? RunState::Running : RunState::Stopped);
    emit AttributesChanged(component, {attribute});
}

// --- slots and links --------------------------------------------------------------------------

const QByteArray* CDeviceModel::Slots(const QString& component) const {
    auto it = m_components.constFind(component);
    if (it == m_components.constEnd() || !it->slotInfo) return nullptr;
    return &*it->slotInfo;
}

DeviceResult<QByteArray> CDeviceModel::ReadSlots(const QString& component) {
    DeviceResult<QByteArray> reply = m_device.ComponentSlotInfo(component);
    if (!reply.Ok()) return reply;
    TComponentCache& cache = m_components[component];
    // The first slot read of a component emits nothing; only a later, different copy emits
    // SlotsChanged.
    const bool changed = cache.slotInfo && *cache.slotInfo != reply.value;
    cache.slotInfo = reply.value;
    if (changed) emit SlotsChanged(component);
    return reply;
}

std::optional<QString> CDeviceModel::LinkSource(const QString& component,
                                                const QString& slot) const {
    auto it = m_components.constFind(component);
    if (it == m_components.constEnd()) return std::nullopt;
    auto s = it->linkSources.constFind(slot);
    if (s == it->linkSources.constEnd()) return std::nullopt;
    return *s;
}

DeviceResult<QString> CDeviceModel::ReadLinkSource(const QString& component, const QString& slot) {
    DeviceResult<QString> v = m_device.GetAttributeLink(component, slot);
    if (!v.Ok()) return v;
    QHash<QString, QString>& sources = m_components[component].linkSources;
    auto it = sources.find(slot);
    // Unlike the slot info, a first read of a link source does emit LinkChanged, with "comp:slot"
    // as its argument.
    const bool changed = it == sources.end() || *it != v.value;
    sources[slot] = v.value;
    if (changed) emit LinkChanged(component + QLatin1Char(':') + slot);
    return v;
}

// --- writes -----------------------------------------------------------------------------------

bool CDeviceModel::MayShapeBox(const QString& component, const QString& attribute) const {
    // The component manager has no box; what its writes change (a restart, a clear) the
    // frame handles as a whole.
    if (component == kManager || OnlyForTheProgram(attribute)) return false;
    if (const TComponentAttributes* known = Attributes(component))
        for (const TAttributeInfo& a : known->attributes)
            if (a.name == attribute) return a.ShapesBox();
    // An attribute missing from a known description also ends up here as true.
    return true;  // not known: the device may have rebuilt the component
}

void CDeviceModel::AfterWrite(const QString& component, const QStringList& attributes,
                              const DeviceStatus& status, const QStringList& written,
                              bool consequences) {
    QStringList changed = attributes;
    // Written values are learned only on success. A failed write still emits AttributesChanged for
    // the named attributes.
    if (status.Ok()) {
        // Values are paired with names up to the shorter list, so WriteMemData and ModifyStrList,
        // which pass no values, learn nothing here.
        for (qsizetype i = 0; i < attributes.size() && i < written.size(); ++i)
            Learn(component, attributes[i], written[i]);
        if (component == kManager && attributes.contains(kRunState))
            SetRunState(Known(kManager, kRunState)->value == QLatin1String("true")
                            ? RunState::Running
                            : RunState::Stopped);
        if (consequences) {
            // What the device made of the write: the attributes and the box's slots, where
            // a pane had them. A read that gets no answer leaves what was known.
            auto it = m_components.constFind(component);
            const bool hadAttributes = it != m_components.constEnd() && it->attributes;
            const bool hadSlots = it != m_components.constEnd() && it->slotInfo;
            // With a cached description, the whole component is re-read and any attribute whose
            // value changed is added to the signal. Without one, only the written attributes are
            // read again.
            if (hadAttributes) {
                DeviceResult<QByteArray> reply = m_device.ComponentAttrInfo(component);
                if (reply.Ok()) {
                    const TComponentAttributes parsed = ParseAttributes(reply.value);
                    for (const TAttributeInfo& a : parsed.attributes)
                        if (Learn(component, a.name, a.value) && !changed.contains(a.name))
                            changed << a.name;
                    m_components[component].attributes = parsed;
                }
            } else {
                for (const QString& a : attributes) {
                    DeviceResult<QString> v = m_device.GetAttrVal(component, a);
                    if (v.Ok()) Learn(component, a, v.value);
                }
            }
            // Slots are read again only where they were cached; ReadSlots emits SlotsChanged on a
            // difference.
            if (hadSlots) ReadSlots(component);
        }
    }
    emit AttributesChanged(component, changed);
}

DeviceStatus CDeviceModel::WriteValue(const QString& component, const QString& attribute,
                                      const QString& value, bool wait) {
    DeviceStatus status;
    {
        // The rollback restores m_ownWrites at the end of the block, so the observer ignores only
        // what happens during the device call, while AfterWrite runs after it.
        QScopedValueRollback own(m_ownWrites, m_ownWrites + 1);
        status = m_device.SetAttributeVal(component, attribute, value, wait);
    }
    AfterWrite(component, {attribute}, status, {value}, MayShapeBox(component, attribute));
    return status;
}

DeviceStatus CDeviceModel::WriteValues(const QStringList& names, const QStringList& values,
                                       bool wait) {
    // One request carries every pair. Its single status then applies to each component's
    // AfterWrite.
    DeviceStatus status =
        m_device.SetBatchAttrVal(JoinList(names), JoinList(values), int(names.size()), wait);
    // Grouped by component, in the order the components first appear.
    QStringList order;
    QHash<QString, QStringList> attributes, written;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString component, attribute;
        if (!SplitName(names[i], &component, &attribute)) continue;
        // Example: {"A.x", "B.y", "A.z"} gives the order A, B, with A getting [x, z].
        if (!attributes.contains(component)) order << component;
        attributes[component] << attribute;
        // A name without a value records an empty text.
        written[component] << (i < values.size() ? values[i] : QString());
    }
    for (const QString& component : order) {
        bool shapes = false;
        // A component's write counts as having consequences if any one of its attributes may shape
        // the box.
        for (const QString& a : attributes[component]) shapes |= MayShapeBox(component, a);
        AfterWrite(component, attributes[component], status, written[component], shapes);
    }
    return status;
}

DeviceStatus CDeviceModel::WriteMemData(const QString& component, const QString& attribute,
                                        const QByteArray& data) {
    DeviceStatus status = m_device.SetAttrMemData(component, attribute, data);
    // Memory data has no value text to learn, so consequences are forced on and a re-read shows
    // what the device now holds.
    AfterWrite(component, {attribute}, status, {}, true);
    return status;
}

DeviceStatus CDeviceModel::ModifyStrList(const QString& component, const QString& attribute,
                                         int first, const QString& text, int second) {
    DeviceStatus status = m_device.ModifyStrList(component, attribute, first, text, second);
    AfterWrite(component, {attribute}, status, {}, true);
    return status;
}

DeviceResult<QString> CDeviceModel::CreateComponent(const QString& type, const QString& second) {
    DeviceResult<QString> made = m_device.AddNewComponent(type, second);
    // The tree is re-read only when the device returned a non-empty name; ApplyTree's signals then
    // announce the new component.
    if (made.Ok() && !made.value.isEmpty()) ReadTree();
    return made;
}

DeviceStatus CDeviceModel::DeleteComponent(const QString& name) {
    DeviceStatus status;
    {
        QScopedValueRollback own(m_ownWrites, m_ownWrites + 1);
        status = m_device.DelComponent(name);
    }
    AfterDelete(name, status);
    return status;
}

void CDeviceModel::AfterDelete(const QString& name, const DeviceStatus& status) {
    // A refusal of a component the device does not hold any more forgets it as well.
    if (status.Ok() || (status.outcome == DeviceOutcome::Refused && m_treeKnown &&
                        !m_tree.instances.contains(name))) {
        // In the Refused case the name is already absent from the instances, so known is false and
        // nothing is emitted: only the cache is dropped. Only a successful delete emits
        // ComponentRemoved.
        const bool known = m_tree.instances.contains(name);
        ForgetComponent(name);
        if (known || status.Ok()) emit ComponentRemoved(name);
    }
}

DeviceStatus CDeviceModel::WriteLink(const QString& component, const QString& slot,
                                     const QString& source) {
    DeviceStatus status;
    {
        QScopedValueRollback own(m_ownWrites, m_ownWrites + 1);
        status = m_device.SetAttributeLink(component, slot, source);
    }
    AfterLink(component, slot, source, status);
    return status;
}

void CDeviceModel::AfterLink(const QString& component, const QString& slot, const QString& source,
                             const DeviceStatus& status) {
    // On success the new source is cached. On failure the cached source is dropped, with
    // LinkChanged emitted only if one was held.
    if (status.Ok()) {
        QHash<QString, QString>& sources = m_components[component].linkSources;
        auto it = sources.find(slot);
        const bool changed = it == sources.end() || *it != source;
        sources[slot] = source;
        if (changed) emit LinkChanged(component + QLatin1Char(':') + slot);
    } else {
        // What the device holds is not known any more: the next reader asks again.
        auto it = m_components.find(component);
        if (it != m_components.end() && it->linkSources.remove(slot))
            emit LinkChanged(component + QLatin1Char(':') + slot);
    }
}

DeviceStatus CDeviceModel::DownloadConfig(const QByteArray& text) {
    DeviceStatus status = m_device.DownloadConfig(text);
    // Any request that went out, answered or not, makes the cache untrusted.
    if (status.outcome != DeviceOutcome::NotSent) Forget();
    return status;
}

DeviceStatus CDeviceModel::ClearConfig() {
    uint8_t slot = 0;
    // Only the slot is passed as an out parameter; the other outputs are not asked for.
    DeviceStatus status =
        m_device.ConfigFileOperate(KVS_CONFIG_CLEAR, &slot, nullptr, nullptr, nullptr);
    if (status.Ok()) {
        Forget();
        // Forget first sets the run state to Unknown, and this then sets Stopped, so listeners can
        // see two RunStateChanged signals.
        SetRunState(RunState::Stopped);
    }
    return status;
}

void CDeviceModel::Forget() {
    // Everything cached is dropped: tree, reply, descriptions, values, slots and links.
    m_components.clear();
    m_tree = TComponentTree{};
    m_treeReply.clear();
    m_treeKnown = false;
    // Forgotten comes before the run state becomes Unknown, and RunStateChanged follows only if
    // the state was different.
    emit Forgotten();
    SetRunState(RunState::Unknown);
}
