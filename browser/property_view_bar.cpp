/*
 * Wires the property grid to the device model: a selection builds rows from a fresh device read,
 * edits and execute presses are written back, and model signals keep the rows current. The grid's
 * model emits ValueChanged, which WriteRow turns into a device write. During that write
 * m_writingRow blocks ShowKnownValue and any rebuild, so the model's echo cannot overwrite the
 * typed value. A rebuild asked for while an editor is open or a write runs only sets
 * m_rebuildPending, and OnEditorClosed or the end of WriteRow carries it out. An empty m_slot
 * means the component view.
 */
#include "browser/property_view_bar.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include "device/device.h"
#include "device/gbk_text.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"
#include "ui/frame_notifier.h"
#include "ui/framed_pane.h"

namespace {
// The trailing spaces separate the title from the component or slot name appended to it.
const QString kComponentTitle = QStringLiteral("属性    ");
const QString kSlotTitle = QStringLiteral("通讯槽位    ");
const QString kComment = QStringLiteral(KVS_ATTR_COMMENT);

// Sets a flag for the lifetime of a scope.
class CFlagScope {
  public:
    // The old value is kept and restored on scope exit, also when the guarded call throws, so
    // nested scopes unwind in order.
    CFlagScope(int& flag, int value) : m_flag(flag), m_old(flag) { m_flag = value; }
    ~CFlagScope() { m_flag = m_old; }
    CFlagScope(const CFlagScope&) = delete;
    CFlagScope& operator=(const CFlagScope&) = delete;

  private:
    int& m_flag;
    int m_old;
};
}  // namespace

CExecButton::CExecButton(std::function<void()> execute, QWidget* parent)
    : QPushButton(QStringLiteral("执  行"), parent), m_execute(std::move(execute)) {
    setObjectName(QStringLiteral("execButton"));
}

void CExecButton::mouseReleaseEvent(QMouseEvent* e) {
    // The command runs only when the release ends a press that is still over the button, so
    // dragging off cancels it; the base handler runs afterwards to complete the click.
    if (e->button() == Qt::LeftButton && isDown() && rect().contains(e->position().toPoint()) &&
        m_execute)
        m_execute();
    QPushButton::mouseReleaseEvent(e);
}

CPropertyViewBar::CPropertyViewBar(CDeviceModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_rows(new CPropertyModel(this)),
      m_delegate(nullptr),
      m_grid(new QTreeView) {
    setObjectName(QStringLiteral("propertyViewBar"));
    m_grid->setObjectName(QStringLiteral("propertyGrid"));
    m_grid->setModel(m_rows);
    // The delegate is parented to the grid, so it must be created after the grid and is destroyed
    // with it.
    m_delegate = new CPropertyDelegate(m_grid);
    m_grid->setItemDelegate(m_delegate);
    m_grid->setHeaderHidden(true);
    m_grid->setRootIsDecorated(false);
    m_grid->setItemsExpandable(false);
    m_grid->setUniformRowHeights(true);
    m_grid->setSortingEnabled(false);
    m_grid->setAllColumnsShowFocus(true);
    m_grid->setFrameShape(QFrame::NoFrame);  // flat; the pane draws the frame
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // With CurrentChanged, moving to a cell opens its editor at once, so a single click or
    // keypress starts editing.
    m_grid->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                            QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_grid->header()->setStretchLastSection(true);
    m_grid->header()->setSectionResizeMode(CPropertyModel::kNameColumn, QHeaderView::Interactive);
    // The name column is 110 pixels wide; the value column takes the rest through the stretched
    // last section.
    m_grid->header()->resizeSection(CPropertyModel::kNameColumn, 110);
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    m_grid->setFont(font);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(new CFramedPane(m_grid, this));

    connect(m_rows, &CPropertyModel::ValueChanged, this, &CPropertyViewBar::WriteRow);
    // The editor closes while the view is still committing: look at the row afterwards.
    connect(m_delegate, &CPropertyDelegate::EditorClosed, this, &CPropertyViewBar::OnEditorClosed,
            Qt::QueuedConnection);
    connect(&m_model, &CDeviceModel::AttributesChanged, this,
            &CPropertyViewBar::OnAttributesChanged);
    connect(&m_model, &CDeviceModel::LinkChanged, this, &CPropertyViewBar::OnLinkChanged);
    connect(&m_model, &CDeviceModel::SlotsChanged, this, &CPropertyViewBar::OnSlotsChanged);
    connect(&m_model, &CDeviceModel::ComponentRemoved, this, &CPropertyViewBar::OnComponentGone);
    connect(&m_model, &CDeviceModel::TreeChanged, this, &CPropertyViewBar::OnTreeChanged);
    SetTitle(kComponentTitle);
}

CPropertyViewBar::~CPropertyViewBar() = default;

void CPropertyViewBar::SetTitleTarget(QWidget* target) {
    // The pane keeps its own title ("属性") until the grid first shows or empties.
    m_titleTarget = target;
}

void CPropertyViewBar::SetTitle(const QString& title) {
    m_title = title;
    // Without a target the title is only kept, for PaneTitle.
    if (m_titleTarget) m_titleTarget->setWindowTitle(title);
}

CExecButton* CPropertyViewBar::ExecButton(int row) const {
    // qobject_cast gives nullptr for a cell with no widget or with a widget of another type.
    return qobject_cast<CExecButton*>(
        m_grid->indexWidget(m_rows->index(row, CPropertyModel::kValueColumn)));
}

void CPropertyViewBar::Empty() {
    // The rows are cleared first, so no row outlives the component name it belonged to.
    SetRows({});
    m_component.clear();
    m_slot.clear();
    SetTitle(kComponentTitle);
}

void CPropertyViewBar::SetRows(PropRows rows) {
    // Fresh rows supersede any rebuild that was waiting.
    m_rebuildPending = false;
    m_rows->SetRows(std::move(rows));
    // The reset of the model deletes the buttons of the old command rows with their cells.
    for (int r = 0; r < m_rows->rowCount(); ++r) {
        CBaseProp* row = m_rows->Row(r);
        if (!row->IsCommand()) continue;
        const QString attribute = row->Name();
        // The button captures the attribute name, not the row pointer, because rows are replaced
        // on every rebuild; it writes under whatever m_component holds at press time.
        auto* button = new CExecButton([this, attribute] { Execute(attribute); }, m_grid);
        button->setEnabled(row->IsEnabled());
        m_grid->setIndexWidget(m_rows->index(r, CPropertyModel::kValueColumn), button);
    }
}

void CPropertyViewBar::ShowComponent(const QString& name, bool force) {
    // A null name always passes; a repeated name is skipped unless force is set, so reselecting
    // does not read the device again.
    if (!name.isNull() && !force && name == m_component) return;
    // Clearing first means a refused or failed selection leaves an empty grid, never the previous
    // component's rows.
    SetRows({});
    // A name the pane cannot hold would be written to under a cut name: refuse it whole.
    if (name.isEmpty() || ToGbk(name).size() > kMaxNameBytes) {
        m_component.clear();
        m_slot.clear();
        SetTitle(kComponentTitle);
        return;
    }
    // A colon marks "component:slot"; ShowSlot splits at the last colon, so "a:b:c" gives
    // component "a:b" and slot "c".
    if (name.contains(':')) {
        ShowSlot(name);
        return;
    }
    // The read is used only for its status; the rows come from what the model stored.
    const DeviceStatus read = m_model.ReadAttributes(name);
    const TComponentAttributes* known = m_model.Attributes(name);
    // A reply whose records broke off still shows its whole records; no reply shows nothing,
    // and name and title keep their values.
    if (!known || !(read.Ok() || (read.outcome == DeviceOutcome::Malformed && known->malformed)))
        return;
    ComponentRows built = BuildComponentRows(*known);
    // Clearing the slot makes later model signals be handled as the component view.
    m_slot.clear();
    // The name and title change only when the reply carried a component record; otherwise the old
    // name stays while the rows show the new reply.
    if (built.hasComponent) {
        m_component = built.component;
        SetTitle(kComponentTitle + m_component);
    }
    SetRows(std::move(built.rows));
}

void CPropertyViewBar::ShowSlot(const QString& name) {
    const qsizetype colon = name.lastIndexOf(':');
    const QString component = name.left(colon);
    const QString slot = name.mid(colon + 1);
    // Component and slot are set before the read, so a failed read leaves the pane on this slot
    // with no rows.
    m_component = component;
    m_slot = slot;
    SetTitle(kSlotTitle + name);
    // The operation spans both the attribute read and the link read made inside BuildSlotRows.
    CDeviceOperation operation(m_model.Device(), QStringLiteral("读取槽位"));
    DeviceResult<TAttributeInfo> info = m_model.ReadAttribute(component, slot);
    if (!info.Ok()) return;
    // Capturing by reference works because BuildSlotRows calls the lambda before it returns.
    SetRows(BuildSlotRows(slot, info.value, [&] {
        DeviceResult<QString> link = m_model.ReadLinkSource(component, slot);
        return link.Ok() ? link.value : QString();
    }));
}

void CPropertyViewBar::WriteRow(int index) {
    CBaseProp* row = m_rows->Row(index);
    if (!row) return;
    // Copies are taken because the write's signals may replace the rows, taking row with them.
    const QString component = m_component;
    const QString name = row->Name();
    const bool shapes = row->ShapesBox();
    {
        // The model reports the written attribute back; the typed value stays on screen
        // (drawn bold), also when the device refused it.
        CFlagScope writing(m_writingRow, index);
        CDeviceOperationTag tag(m_model.Device(),
                                QStringLiteral("修改 %1.%2").arg(component, name));
        // m_writingRow holds index only for this call; the notifier reports and the pending
        // rebuild come after it is restored.
        m_model.WriteValue(component, name, row->TextToSend(), true);
    }
    // The write's result is not checked, so a box-shaping attribute or comment is reported even
    // when the device refused it.
    if (m_notifier && shapes) m_notifier->ReportComponentChanged(component);
    if (m_notifier && name == kComment) m_notifier->ReportCommentChanged(component);
    // Runs a rebuild that the write's own signals asked for.
    RebuildIfPending();
}

void CPropertyViewBar::Execute(const QString& attribute) {
    CDeviceOperationTag tag(m_model.Device(),
                            QStringLiteral("执行 %1.%2").arg(m_component, attribute));
    // Every press writes "true"; nothing is compared or confirmed.
    m_model.WriteValue(m_component, attribute, QStringLiteral("true"), true);
}

// --- following the model --------------------------------------------------------------------

void CPropertyViewBar::ShowKnownValue(int row) {
    CBaseProp* p = m_rows->Row(row);
    // Leaving these rows alone is what keeps a typed value, or a refused write, on screen.
    if (!p || p->IsCommand() || row == m_writingRow || row == m_delegate->EditingRow()) return;
    std::optional<TKnownValue> known = m_model.Known(m_component, p->Name());
    // The device text goes through ShownValue, e.g. "true" becomes "True" for a boolean row.
    if (known) m_rows->ResetValue(row, ShownValue(p->ValueType(), known->value));
}

void CPropertyViewBar::OnAttributesChanged(const QString& component,
                                           const QStringList& attributes) {
    // No rows means nothing was shown or the read failed, so signals are ignored until the next
    // selection.
    if (component != m_component || m_rows->rowCount() == 0) return;
    if (!m_slot.isEmpty()) {
        // In the slot view the slot's own row is row 0; the link row follows OnLinkChanged
        // instead.
        if (attributes.contains(m_slot)) ShowKnownValue(0);
        return;
    }
    if (const TComponentAttributes* known = m_model.Attributes(component)) {
        // A changed set of records rebuilds instead of updating values; with no stored records the
        // rows are updated in place.
        if (!RowsMatch(m_rows->Rows(), known->attributes)) {
            RebuildRows();
            return;
        }
    }
    // Only the attributes named by the signal are refreshed.
    for (const QString& attribute : attributes) ShowKnownValue(m_rows->RowOf(attribute));
}

void CPropertyViewBar::OnLinkChanged(const QString& receiveSlot) {
    // The receiving slot is named as "component:slot", the same form ShowComponent accepts.
    if (m_slot.isEmpty() || receiveSlot != m_component + QLatin1Char(':') + m_slot) return;
    const int row = m_rows->RowOf(kLinkRowName);
    if (row < 0) return;
    // Unknown after a failed link write: shown empty until the slot is selected again.
    m_rows->ResetValue(row, m_model.LinkSource(m_component, m_slot).value_or(QString()));
}

void CPropertyViewBar::OnSlotsChanged(const QString& component) {
    if (m_slot.isEmpty() || component != m_component) return;
    // Without a stored slot list nothing is known, so the view stays.
    const QByteArray* slotInfo = m_model.Slots(component);
    if (!slotInfo) return;
    for (const TAttributeInfo& s : ParseAttributes(*slotInfo).attributes)
        if (s.name == m_slot) return;
    Empty();  // the box was rebuilt without this slot
}

void CPropertyViewBar::OnComponentGone(const QString& component) {
    // The emptiness check keeps an empty component name from matching.
    if (!m_component.isEmpty() && component == m_component) Empty();
}

void CPropertyViewBar::OnTreeChanged() {
    // Only a known tree can show that the component is gone; while the tree is unknown the pane
    // stays.
    if (!m_component.isEmpty() && m_model.TreeKnown() && !m_model.HasComponent(m_component))
        Empty();
}

void CPropertyViewBar::OnEditorClosed(int row) {
    // A value that came while the user was editing shows once the editor is gone, unless the
    // user changed it.
    if (m_rebuildPending) {
        // A pending rebuild replaces every row, so the single-row refresh is not needed.
        RebuildIfPending();
        return;
    }
    CBaseProp* p = m_rows->Row(row);
    // A row the user changed keeps the typed value; an unchanged one picks up what arrived
    // meanwhile.
    if (p && !p->IsModified()) ShowKnownValue(row);
}

void CPropertyViewBar::RebuildRows() {
    m_rebuildPending = true;
    // The rebuild waits; the end of WriteRow or OnEditorClosed runs RebuildIfPending.
    if (m_writingRow >= 0 || m_delegate->EditingRow() >= 0) return;
    RebuildIfPending();
}

void CPropertyViewBar::RebuildIfPending() {
    if (!m_rebuildPending || m_writingRow >= 0 || m_delegate->EditingRow() >= 0) return;
    // The flag is cleared before the model is read, so a failed lookup does not leave a rebuild
    // pending.
    m_rebuildPending = false;
    const TComponentAttributes* known = m_model.Attributes(m_component);
    // The slot view is never rebuilt from component records.
    if (!known || !m_slot.isEmpty()) return;
    SetRows(BuildComponentRows(*known).rows);
}
