// CDiagramModel: the diagram without widgets. It holds the items (CDiagramItems), the one
// selection, the state of a link being made, and makes every change to the device as an edit
// (diagram/model/diagram_edits.h) through the device model. It observes the device model and
// follows what other panes change:
// - "区域位置" or "用户注释" of a component written elsewhere: the item moves, the comment
//   changes (and the routes at a moved box follow, at the next turn of the event loop);
// - a component's slots changed (an attribute, script or expression write): its box is
//   rebuilt at once, keeping the links whose slots still exist; the links at slots that are
//   gone are removed on the device at the next turn of the event loop;
// - a component removed: its box and its links leave the diagram (nothing is written: it is
//   gone);
// - everything forgotten: the diagram empties until the next Load.
// Follow-ups that write wait for the event loop because the device model's observers must not
// write while it notifies.
//
// It tells its observers what changed with the signals below, after its state is updated.
// User-interface thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "diagram/model/diagram_items.h"
#include "diagram/model/diagram_selection.h"
#include "diagram/model/undo_stack.h"

class CDeviceModel;
class CDiagramEdit;

class CDiagramModel : public QObject {
    Q_OBJECT
  public:
    // Link making: a send slot is chosen by a double click, then a receive slot; a made link
    // keeps both slots marked until the next gesture.
    enum class LinkMaking { Idle, SendChosen, Linked };
    enum class DropOutcome { Done, Ignored, Running, NoResources, Refused };
    enum class LinkOutcome { Linked, NoSendChosen, SlotTaken, Refused };
    // What a press did to the selection.
    struct TPress {
        bool changed = false;  // another item, a part of a box, or nothing any more
        int hit = HIT_NONE;    // the hit code on the item pressed
    };

    // What the last load drew of what the device holds. A box or link counts as missing when
    // its reads got no answer or a reply that could not be read (after the library's own
    // retries); it is then not drawn at all, never half.
    struct TLoadReport {
        int boxes = 0;        // boxes drawn
        int boxTotal = 0;     // drawn and missing
        int links = 0;        // links drawn
        int linkTotal = -1;   // the device's link list; -1: the list could not be read
        QStringList missing;  // the names not drawn, in load order
        bool Complete() const { return missing.isEmpty() && linkTotal >= 0; }
    };

    static constexpr int kDropWidth = 80;
    static constexpr int kDropHeight = 40;

    explicit CDiagramModel(CDeviceModel& device, QObject* parent = nullptr);
    ~CDiagramModel() override;

    CDeviceModel& Device() const { return m_device; }
    const CDiagramItems& Items() const { return m_items; }

    // --- the whole diagram -----------------------------------------------------------------
    void Clear();
    // Rebuilds the diagram from the device: a box for every instance of the list ("a;b;", the
    // component tree's) whose "区域位置" holds a rectangle, then every link. A device that
    // stops answering costs one wait; what was read whole so far stays. An item skipped for
    // an unreadable reply is named in the output pane; an incomplete load says which items
    // are missing there, and LoadReport() has the counts.
    void Load(const QString& instances);
    // Reads the device's component tree again and rebuilds the diagram from it (the notice's
    // reload, and after a step failed halfway).
    void Reload();
    const TLoadReport& LoadReport() const { return m_report; }
    // "图表不完整: 3/8 组件, 0/6 连接" for an incomplete load ("?" for a link list that could not
    // be read), "" for a complete one.
    static QString IncompleteText(const TLoadReport& report);

    // --- selection -------------------------------------------------------------------------
    const TDiagramSelection& Selection() const { return m_selection; }
    // A press at p: the item painted on top there becomes the selection (brought to the top),
    // with the part of a box and the control point the press hit; nothing there clears it.
    TPress SelectAt(TPoint p);
    // Selects the item or box part of that name, leaving it where it is painted. False when
    // it is the current selection's name already (nothing changes) or there is none.
    bool SelectByName(const QString& name);
    void ClearSelection();
    // How the selection shows on an item.
    TItemLook LookOf(const CBaseTrace& item) const;
    // The item being dragged (the controller's drag changes its points directly).
    CBaseTrace* DragItem(const QString& name) { return m_items.Find(name); }

    // --- link making -----------------------------------------------------------------------
    LinkMaking LinkState() const { return m_linkState; }
    const QString& LinkFrom() const { return m_linkFrom; }
    const QString& LinkTo() const { return m_linkTo; }
    void ChooseSend(const QString& slot);
    // The receive slot: the link is made when a send slot is chosen and no link touches slot.
    LinkOutcome ChooseReceive(const QString& slot);
    // Escape: no slot chosen any more.
    void CancelLink();
    // The next gesture after a link was made: the marks go.
    void EndLinkMarks();

    // --- edits -----------------------------------------------------------------------------
    // A component of type dropped at diagram point at.
    DropOutcome Drop(const QString& type, TPoint at);
    // Deletes an item from the device and the diagram (a box with every link at its slots).
    // False when there is none or the device did not confirm every step.
    bool Delete(const QString& name);
    // After a press on an item, once its drag is over: a box's new rectangle (before: its
    // corners when the press began; moved: the drag passed the threshold) is written with the
    // routes that follow it; a link's new route is written when it moved.
    void CommitDrag(const QString& name, const TPoints& before, int count, bool moved);
    // Runs now the follow-ups that wait for the event loop.
    void Settle();

    // --- history ---------------------------------------------------------------------------
    // Every drop, delete, link, move and route change is a step. Undo and Redo make the next
    // step's writes on the device (see CReplayEdit): false when there is none or it could not
    // be made, which the output pane explains; the diagram then shows what the device holds
    // and the steps that relied on it are dropped. Everything forgotten starts a new history.
    const CUndoStack& History() const { return m_history; }
    bool Undo();
    bool Redo();

  signals:
    // Items were added, removed, moved or rebuilt.
    void ItemsChanged();
    void SelectionChanged();
    void LinkMakingChanged();
    // An edit created or deleted components on the device.
    void ComponentsChanged();
    // Every edit, once made (whether or not all its writes were done).
    void EditMade(const CDiagramEdit& edit);
    // A step was added, undone, redone or dropped, or a new history began.
    void HistoryChanged();

  private:
    // step: the edit is one of the user's, kept in the history.
    bool Execute(CDiagramEdit& edit, bool step = false);
    bool Replay(bool undo);
    void OnForgotten();
    void OnAttributesChanged(const QString& component, const QStringList& attributes);
    void OnSlotsChanged(const QString& component);
    void OnComponentRemoved(const QString& component);
    // Drops from the selection and the link being made what the diagram no longer has.
    void ForgetMissing();
    void SetSelection(const TDiagramSelection& selection);
    void SetLinkState(LinkMaking state, const QString& from, const QString& to);
    // A follow-up of a change made elsewhere: the box's routes follow, and the links at the
    // gone slots are removed.
    void Schedule(const QString& box, const QStringList& goneSlots);

    CDeviceModel& m_device;
    CDiagramItems m_items;
    TLoadReport m_report{0, 0, 0, 0, {}};
    TDiagramSelection m_selection;
    LinkMaking m_linkState = LinkMaking::Idle;
    QString m_linkFrom;
    QString m_linkTo;
    int m_editing = 0;      // an edit is running: the notifications it causes need no follow-up
    QStringList m_pending;  // boxes waiting for a follow-up, in order
    QHash<QString, QStringList> m_gone;  // of those rebuilt: the slots that are gone
    bool m_settleQueued = false;
    CUndoStack m_history;
};
