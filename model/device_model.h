// CDeviceModel: what the program knows of the device, and the one way the program changes it.
//
// It is a cache with notifications, not a mirror of the device: it holds what a pane asked for
// (the component tree, a component's attributes, single values, a box's slots, a receive
// slot's link source, the running state), each with the time it was read, and tells every
// observer what changed. Nothing is read unless a caller asks.
//
// Every write the program makes goes through it. A write goes to the device through CDevice,
// whose outcome it returns unchanged; then the model records what the device now holds:
// - done: the written value, for an attribute that changes nothing else (any of the component
//   manager's, which has no box); for one that may shape the box (its flag says so, or its
//   flags are not known), for memory data and for
//   string lists, what the device reports afterwards: the component's attributes and its
//   slots are read again where they were known, so every pane shows the consequences
//   (a new alias and compile report, a box with more inputs) without reselecting;
// - refused or no answer: the value known before, unchanged.
// In every case the written attribute is reported changed, so that a pane that showed the
// typed value goes back to what the device holds.
//
// A value, link or delete request made through CDevice past the model is heard through the
// device's write observer and recorded as the model's own would be, so the panes follow it as
// well.
//
// Notifications are Qt signals emitted synchronously on the user-interface thread, after the
// model's state is updated, in the order the changes happened. A slot may read the model; it
// must not write to it, and a pane that rebuilds widgets on a change it caused itself (the
// grid's own write) guards against its own re-entry.
//
// The Read* functions are a request followed by the matching Apply*; a worker that reads on
// its own thread hands its replies to Apply* on the user-interface thread.
//
// Threads: user-interface thread only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "device/device.h"
#include "model/device_facts.h"

// A value as the program last knew it.
struct TKnownValue {
    QString value;
    int64_t readAtMs = 0;  // CDeviceModel::NowMs() when it was read or written
};

class CDeviceModel : public QObject {
    Q_OBJECT
  public:
    enum class RunState { Unknown, Stopped, Running };

    explicit CDeviceModel(CDevice& device, QObject* parent = nullptr);
    ~CDeviceModel() override;

    CDevice& Device() const { return m_device; }
    // A monotonic clock in milliseconds (the read times).
    static int64_t NowMs();

    // --- connection and running state ----------------------------------------------------
    bool Connected() const { return m_connected; }
    // The frame, once a link is open and read (true) or closed (false). A change of either
    // kind forgets everything known (Forgotten), then reports ConnectionChanged.
    void SetConnected(bool connected);

    RunState Running() const { return m_runState; }
    bool IsRunning() const { return m_runState == RunState::Running; }
    // Reads "运行状态" of the component manager; the state follows an answer (a refusal or a
    // text other than "true" is Stopped) and stays as it was without one.
    DeviceStatus ReadRunState();
    // The state the program takes the device to be in (after a run or stop command, whatever
    // the device answered).
    void ApplyRunState(RunState state);

    // --- components ------------------------------------------------------------------------
    // The last component tree read (empty before the first), and whether one was read since
    // the model last forgot everything.
    const TComponentTree& Tree() const { return m_tree; }
    bool TreeKnown() const { return m_treeKnown; }
    // The raw reply of the last tree read (the tree pane's icons come from its records).
    const QByteArray& TreeReply() const { return m_treeReply; }
    // Reads the tree (command 1). On a usable reply: ComponentRemoved for every instance that
    // is gone, ComponentAdded for every new one, then TreeChanged. A malformed reply is used
    // for its whole records and the result says Malformed.
    DeviceStatus ReadTree();
    void ApplyTree(const QByteArray& reply);
    // Whether the component is on the device as far as the model knows (the tree's instances,
    // the component manager, and the types).
    bool HasComponent(const QString& name) const;

    // --- attributes ------------------------------------------------------------------------
    // A component's attributes as last read with command 2 (null when never read).
    const TComponentAttributes* Attributes(const QString& component) const;
    // Reads them (command 2); the known values of every attribute in the reply follow it.
    DeviceStatus ReadAttributes(const QString& component);
    void ApplyAttributes(const QString& component, const QByteArray& reply);
    // One attribute's description (command 3, the slot view); its value becomes known.
    DeviceResult<TAttributeInfo> ReadAttribute(const QString& component, const QString& attribute);

    // The value last known, or nothing.
    std::optional<TKnownValue> Known(const QString& component, const QString& attribute) const;
    // Reads one value (command 4) and keeps it.
    DeviceResult<QString> ReadValue(const QString& component, const QString& attribute);
    // Reads one value of a type's "real" form (command 5, the type's list of instances, for
    // example); not kept.
    DeviceResult<QString> ReadRealValue(const QString& component, const QString& attribute);
    // Reads many values at once (command 18): names "comp.attr", values in the same order. A
    // reply with another number of values than asked is refused whole (Malformed) and changes
    // nothing.
    DeviceResult<QStringList> ReadValues(const QStringList& names);
    // A value the program learnt otherwise (a monitor event), as if read now ("运行状态" of the
    // component manager moves the running state as a read does).
    void ApplyValue(const QString& component, const QString& attribute, const QString& value);

    // --- slots and links -------------------------------------------------------------------
    // A component's slot-info reply (command 12) as last read (null when never read).
    const QByteArray* Slots(const QString& component) const;
    // Reads it; SlotsChanged when it differs from the one known before.
    DeviceResult<QByteArray> ReadSlots(const QString& component);
    // The source of a receive slot ("comp:slot" of the send slot, "" for none), as last read.
    std::optional<QString> LinkSource(const QString& component, const QString& slot) const;
    DeviceResult<QString> ReadLinkSource(const QString& component, const QString& slot);

    // --- writes ----------------------------------------------------------------------------
    DeviceStatus WriteValue(const QString& component, const QString& attribute,
                            const QString& value, bool wait = true);
    // Command 19: names "comp.attr", values in the same order.
    DeviceStatus WriteValues(const QStringList& names, const QStringList& values, bool wait = true);
    DeviceStatus WriteMemData(const QString& component, const QString& attribute,
                              const QByteArray& data);
    DeviceStatus ModifyStrList(const QString& component, const QString& attribute, int first,
                               const QString& text, int second);
    // Creates a component of type (command 10); on success the tree is read again, which
    // reports the new component.
    DeviceResult<QString> CreateComponent(const QString& type, const QString& second = QString());
    // Deletes a component (command 11). Done, or refused by a device that no longer knows it:
    // the model forgets it and reports ComponentRemoved.
    DeviceStatus DeleteComponent(const QString& name);
    // Links a receive slot to a send slot ("comp:slot"; "" unlinks); LinkChanged follows the
    // device's answer.
    DeviceStatus WriteLink(const QString& component, const QString& slot, const QString& source);
    // The whole configuration replaced: once it was sent, everything known is forgotten.
    DeviceStatus DownloadConfig(const QByteArray& text);
    // The running configuration cleared (configuration operation "clear", slot 0): on success
    // everything known is forgotten and the device is stopped.
    DeviceStatus ClearConfig();

    // Forgets everything known of the device's content and reports Forgotten (a new project,
    // a restart, a reconnect).
    void Forget();

  signals:
    void ConnectionChanged(bool connected);
    void RunStateChanged(CDeviceModel::RunState state);
    void TreeChanged();
    void ComponentAdded(const QString& name);
    void ComponentRemoved(const QString& name);
    // Values (and, after a command 2 read, descriptions) of these attributes changed or were
    // written; the model holds the new ones.
    void AttributesChanged(const QString& component, const QStringList& attributes);
    // The component's slots (its box's shape) changed.
    void SlotsChanged(const QString& component);
    // A receive slot's link source changed ("comp:slot" of the receive slot).
    void LinkChanged(const QString& receiveSlot);
    // Everything known of the device's content was forgotten.
    void Forgotten();

  private:
    struct TComponentCache {
        std::optional<TComponentAttributes> attributes;
        QHash<QString, TKnownValue> values;
        std::optional<QByteArray> slotInfo;
        QHash<QString, QString> linkSources;  // receive slot name -> source
    };

    // Records a value; true when it differs from the one known before (or none was).
    bool Learn(const QString& component, const QString& attribute, const QString& value);
    // What a write leaves behind; see the header comment.
    void AfterWrite(const QString& component, const QStringList& attributes,
                    const DeviceStatus& status, const QStringList& written, bool consequences);
    void AfterLink(const QString& component, const QString& slot, const QString& source,
                   const DeviceStatus& status);
    void AfterDelete(const QString& name, const DeviceStatus& status);
    // A write made through the device past the model.
    void OnDeviceWrite(const TDeviceWrite& write);
    bool MayShapeBox(const QString& component, const QString& attribute) const;
    void ForgetComponent(const QString& name);
    void SetRunState(RunState state);

    CDevice& m_device;
    int m_ownWrites = 0;  // > 0 while the model's own request runs
    bool m_connected = false;
    RunState m_runState = RunState::Unknown;
    TComponentTree m_tree;
    QByteArray m_treeReply;
    bool m_treeKnown = false;
    QHash<QString, TComponentCache> m_components;
};
