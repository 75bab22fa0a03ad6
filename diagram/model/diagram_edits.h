// Edits: every change the diagram makes on the device is one CDiagramEdit. An edit makes its
// device writes through the device model, checks each outcome, records each write with what
// the device held before, and knows the writes that reverse it. The diagram model runs every
// edit (CDiagramModel::Execute), so one place sees every write.
//
// When a write fails the edit stops there and leaves the items showing what the device holds:
// after a refusal or an unreadable reply it reads the device again; when the device cannot be
// reached it puts back what the items showed before. An edit whose writes only make sense together
// (a new link, a dropped component) takes back the writes it made instead.
//
// Items are found by name after every device call: a call may report a component removed,
// which takes its items out of the diagram at once.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "device/device.h"
#include "diagram/model/trace_types.h"

class CDeviceModel;
class CDiagramItems;

// One write to the device, with its outcome.
struct TEditWrite {
    enum class Kind {
        Value,   // component.attribute = after (before: the value held before; null: not known)
        Link,    // the receive slot component:attribute linked to after (before: its source)
        Create,  // a component of type `component` made; `after` is the name the device gave
        Delete,  // component deleted; `kept` holds what a re-creation writes again
    };
    Kind kind = Kind::Value;
    QString component;
    QString attribute;
    QString before;
    QString after;
    std::vector<std::pair<QString, QString>> kept;  // Delete: attribute, value
    DeviceStatus status;

    bool Done() const { return status.Ok(); }
    // "计数器-1.区域位置", "计数器-1:计数输入 的连接", "创建 定时器", "删除 定时器-1".
    QString Describe() const;
};

// What an edit works on.
struct TEditContext {
    CDeviceModel& device;
    CDiagramItems& items;
};

class CDiagramEdit {
  public:
    // title: what the user did ("移动 计数器-1"); operation: the device operation that reports
    // a silent device ("移动组件: 下位机无应答").
    CDiagramEdit(QString title, QString operation);
    virtual ~CDiagramEdit() = default;
    CDiagramEdit(const CDiagramEdit&) = delete;
    CDiagramEdit& operator=(const CDiagramEdit&) = delete;

    const QString& Title() const { return m_title; }
    const QString& Operation() const { return m_operation; }

    // Makes the edit. False when a write failed (see above), or when what the edit works on
    // is not in the diagram any more (nothing written then).
    virtual bool Apply(TEditContext& context) = 0;

    // The writes made, in order, each with its outcome; and those that took them back.
    const std::vector<TEditWrite>& Writes() const { return m_writes; }
    const std::vector<TEditWrite>& TakenBack() const { return m_takenBack; }
    // Whether the edit took back its writes after one failed (see TakeBack), and the names
    // the components it made again then got (old name -> new name).
    bool TookBack() const { return m_tookBack; }
    const QHash<QString, QString>& TakeBackRenames() const { return m_takeBackRenames; }
    // The first write that failed, or null.
    const TEditWrite* Failure() const;
    // Whether the edit created or deleted a component on the device.
    bool ChangesComponents() const;
    // The line for the output pane when a write failed ("" when none did).
    virtual QString FailureText() const;

    // The writes that undo what the edit did on the device, in the order to make them: the
    // done writes reversed, last first. Nothing when the edit took its writes back itself.
    std::vector<TEditWrite> Reversal() const;
    // Makes the reversal through the device model (see MakeWrites).
    bool Revert(CDeviceModel& device) const { return MakeWrites(device, Reversal()); }
    // Makes planned writes in order through the device model. A component made again gets a
    // new name from the device, which replaces the old one in the later writes (as a component
    // and in slot names). False at the first write that fails.
    static bool MakeWrites(CDeviceModel& device, const std::vector<TEditWrite>& plan);

  protected:
    // A write made elsewhere, recorded with its outcome.
    void Record(const TEditWrite& write) { m_writes.push_back(write); }
    // One write each, through the device model, recorded with its outcome.
    DeviceStatus WriteValue(TEditContext& context, const QString& component,
                            const QString& attribute, const QString& value, const QString& before);
    DeviceStatus WriteLink(TEditContext& context, const QString& component, const QString& slot,
                           const QString& source, const QString& before);
    DeviceResult<QString> Create(TEditContext& context, const QString& type);
    DeviceStatus Delete(TEditContext& context, const QString& name,
                        std::vector<std::pair<QString, QString>> kept);
    // Takes back the done writes (for an edit whose writes only make sense together).
    void TakeBack(TEditContext& context);

    // After a failed "区域位置" write of item name: what the device holds when it answered
    // (a refusal, or a reply that could not be read), else before (what the item showed
    // before the gesture).
    static void Restore(TEditContext& context, const QString& name, const QString& before,
                        const DeviceStatus& failed);
    // Brings the links at box onto its slots and writes every route that changed; the flags
    // of those links follow the slots too. False at the first failed write.
    bool Follow(TEditContext& context, const QString& box);
    // Removes a link on the device: the receive slot's link, then the link component (which
    // takes the item out of the diagram). A link that names no receive slot asks the device.
    // unlink false: the receive slot is gone from the device, and its link with it.
    bool RemoveLink(TEditContext& context, const QString& link, bool unlink = true);

    QString m_title;

  private:
    QString m_operation;
    std::vector<TEditWrite> m_writes;
    std::vector<TEditWrite> m_takenBack;
    bool m_tookBack = false;
    QHash<QString, QString> m_takeBackRenames;
};

// The writes that undo writes made (the done ones, last first); see CDiagramEdit::Reversal.
std::vector<TEditWrite> ReversalOf(const std::vector<TEditWrite>& writes);

// A component of a type dropped on the diagram: created, placed at outer, and shown.
class CDropEdit : public CDiagramEdit {
  public:
    CDropEdit(const QString& type, const TRect& outer);
    bool Apply(TEditContext& context) override;
    const QString& Made() const { return m_made; }  // the new component's name

  private:
    QString m_type;
    TRect m_outer;
    QString m_made;
};

// A box deleted with every link at its slots, or one link.
class CDeleteEdit : public CDiagramEdit {
  public:
    explicit CDeleteEdit(const QString& name);
    bool Apply(TEditContext& context) override;

  private:
    QString m_name;
};

// A link made from a send slot to a receive slot (full names).
class CLinkEdit : public CDiagramEdit {
  public:
    CLinkEdit(const QString& from, const QString& to);
    bool Apply(TEditContext& context) override;
    const QString& Made() const { return m_made; }  // the link component's name

  private:
    QString m_from;
    QString m_to;
    QString m_made;
};

// A box whose rectangle changed (the item holds the new one; before is the old rectangle
// text), with the routes that follow it. With a null before only the routes follow (the box
// was pressed without moving, or moved by another pane).
class CMoveEdit : public CDiagramEdit {
  public:
    CMoveEdit(const QString& box, const QString& before);
    bool Apply(TEditContext& context) override;

  private:
    QString m_box;
    QString m_before;
};

// A link's route changed by a drag of one of its points (before: the old route text).
class CRouteEdit : public CDiagramEdit {
  public:
    CRouteEdit(const QString& link, const QString& before);
    bool Apply(TEditContext& context) override;

  private:
    QString m_link;
    QString m_before;
};

// A box rebuilt after its slots changed on the device (an attribute, script or expression
// write): the links at slots that are gone are removed on the device, the others follow.
class CRebuildEdit : public CDiagramEdit {
  public:
    CRebuildEdit(const QString& box, const QStringList& goneSlots);
    bool Apply(TEditContext& context) override;

  private:
    QString m_box;
    QStringList m_gone;
};

// Planned writes made again: an undo or a redo of an earlier edit. Before writing it reads back
// what the plan relies on (each value and link source it replaces, each component it deletes)
// and writes nothing when the device holds something else or does not answer. A write that
// fails takes back the writes made before it (a step is made whole or not at all). Components
// it makes again get new names from the device (Renames) and appear in the diagram; a
// component it deletes is recorded with what a re-creation writes again.
class CReplayEdit : public CDiagramEdit {
  public:
    CReplayEdit(const QString& title, std::vector<TEditWrite> plan);
    bool Apply(TEditContext& context) override;
    QString FailureText() const override;
    // Old name -> new name of the components made again and still there (after a take-back:
    // those the take-back made again).
    const QHash<QString, QString>& Renames() const { return m_renames; }
    // Whether a read back found the device changed or silent (nothing was written then).
    bool Refused() const { return !m_problem.isEmpty(); }
    // Whether the request that stopped the replay got an answer.
    bool Answered() const { return m_answered; }

  private:
    bool Check(TEditContext& context);
    void Refuse(const QString& what, const QString& why, bool answered);

    std::vector<TEditWrite> m_plan;
    QHash<QString, QString> m_renames;
    QString m_problem;
    bool m_answered = true;
};
