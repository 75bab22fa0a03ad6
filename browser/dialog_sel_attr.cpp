/*
 * Builds a picker with three parts: the user chooses a component on the left, sees its admitted
 * attributes in the middle, and moves "component.attribute" entries into the result list on the
 * right. Load fills the result from the initial text and the tree from the device model. Each
 * component choice re-reads that component's attributes and slots. Add and Remove edit the result,
 * and Result joins it back into the same ";"-ended text that SplitEntries takes apart.
 */
#include "browser/dialog_sel_attr.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "browser/dialog_event_set.h"
#include "kvsh_records.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"
#include "ui/dialog_buttons.h"
#include "ui/icons.h"
#include "ui/message_service.h"

namespace {
const QString kManager = QStringLiteral(KVS_COMPONENT_MANAGER);
const QString kLinkType = QStringLiteral(KVS_LINK_TYPE);

QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}
}  // namespace

CDialogSelAttr::CDialogSelAttr(CDeviceModel& model, const QString& initial, uint32_t typeMask,
                               int maximum, bool askCondition, QWidget* parent)
    : QDialog(parent),
      m_model(model),
      m_initial(initial),
      m_mask(typeMask),
      m_maximum(maximum),
      m_askCondition(askCondition),
      m_tree(new QTreeWidget(this)),
      m_attributes(new QListWidget(this)),
      m_result(new QListWidget(this)) {
    setObjectName(QStringLiteral("CDialogSelAttr"));
    setWindowTitle(QStringLiteral("选择属性"));
    m_tree->setObjectName(QStringLiteral("componentTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(16, 16));
    m_attributes->setObjectName(QStringLiteral("attributeList"));
    m_result->setObjectName(QStringLiteral("resultList"));

    QPushButton* add = Button(QStringLiteral("=>"), "addButton", this);
    QPushButton* remove = Button(QStringLiteral("<="), "removeButton", this);

    auto* moves = new QVBoxLayout;
    moves->addStretch();
    moves->addWidget(add);
    moves->addWidget(remove);
    moves->addStretch();

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("选择组件："), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("选择属性:"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("选择结果："), this), 0, 3);
    grid->addWidget(m_tree, 1, 0);
    grid->addWidget(m_attributes, 1, 1);
    grid->addLayout(moves, 1, 2);
    grid->addWidget(m_result, 1, 3);

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(grid, 1);
    lay->addWidget(OkCancelButtons(this));
    resize(640, 400);

    connect(add, &QPushButton::clicked, this, &CDialogSelAttr::Add);
    connect(remove, &QPushButton::clicked, this, &CDialogSelAttr::Remove);
    // Every change of the current component refills the middle list, including a change to none,
    // so each choice costs device reads.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { ShowAttributes(current); });
}

bool CDialogSelAttr::Admits(uint32_t mask, int type) {
    // Types beyond the mask's bits pass only a mask that admits everything.
    if (type < 0 || type >= 32) return mask == kAllTypes;
    // Bit test: mask 0b101 admits types 0 and 2 and refuses type 1.
    return mask & (1u << type);
}

QStringList CDialogSelAttr::SplitEntries(const QString& list) {
    // QString::split always yields at least one piece, so removeLast has something to drop. "a;b;"
    // splits into "a", "b", "" and keeps "a", "b", while "a;b" keeps only "a".
    QStringList entries = list.split(';');
    entries.removeLast();  // the text after the last ";" (often empty)
    return entries;
}

bool CDialogSelAttr::Load() {
    m_tree->clear();
    m_result->clear();
    // The result is filled before the device read, so it shows the initial entries even when no
    // tree arrives.
    m_result->addItems(SplitEntries(m_initial));

    if (!m_model.ReadTree().Ok()) return false;
    auto* root = new QTreeWidgetItem(QStringList(kManager));
    root->setIcon(0, TreeIcon(IMG_ROOT));
    // Only instance records become items, all placed directly under the manager root; the record's
    // flag chooses between the two instance images.
    for (const TTreeEntry& entry : m_model.Tree().entries) {
        if (entry.kind != KVS_KIND_INSTANCE) continue;
        if (entry.name.contains(kLinkType))
            continue;  // slot links are components too, never offered
        auto* item = new QTreeWidgetItem(root, QStringList(entry.name));
        item->setIcon(0, TreeIcon(entry.flag ? IMG_INSTANCE_ALT : IMG_INSTANCE));
    }
    m_tree->addTopLevelItem(root);
    root->setExpanded(true);
    return true;
}

void CDialogSelAttr::ShowAttributes(QTreeWidgetItem* item) {
    m_attributes->clear();
    if (!item) return;
    const QString component = item->text(0);
    // The operation object lives until the function returns, so it spans both the attribute read
    // and the slot read.
    CDeviceOperation operation(m_model.Device(), QStringLiteral("读取属性"));
    auto addAdmitted = [this](const std::vector<TAttributeInfo>& attributes) {
        for (const TAttributeInfo& a : attributes)
            if (Admits(m_mask, a.type)) m_attributes->addItem(a.name);
    };
    // When the attribute read fails, no slots are asked for and the list stays empty; a failed
    // slot read keeps the attributes already listed.
    if (!m_model.ReadAttributes(component).Ok()) return;
    addAdmitted(m_model.Attributes(component)->attributes);
    DeviceResult<QByteArray> slotInfo = m_model.ReadSlots(component);
    if (slotInfo.Ok()) addAdmitted(ParseAttributes(slotInfo.value).attributes);
}

void CDialogSelAttr::Add() {
    // The limit is checked first: with a maximum of ten, an eleventh add is refused with a message
    // even when nothing is selected.
    if (m_result->count() >= m_maximum) {
        CMessageService::Get().Inform(this, QStringLiteral("属性项超过最高限定!"));
        return;
    }
    QTreeWidgetItem* component = m_tree->currentItem();
    QListWidgetItem* attribute = m_attributes->currentItem();
    if (!component || !attribute) return;
    // Example: component "Motor1" and attribute "speed" give "Motor1.speed", and with a condition
    // "Motor1.speed@change".
    QString entry = component->text(0) + '.' + attribute->text();
    if (m_askCondition) {
        CDialogEventSet condition(this);
        // Cancelling the condition dialog adds nothing.
        if (CMessageService::Get().Run(condition) != QDialog::Accepted) return;
        entry += condition.Condition();
    }
    m_result->addItem(entry);  // duplicates are allowed
}

void CDialogSelAttr::Remove() {
    // Deleting a QListWidgetItem takes it out of its list; with no current item nothing happens.
    if (QListWidgetItem* item = m_result->currentItem()) delete item;
}

QStringList CDialogSelAttr::Entries() const {
    QStringList entries;
    for (int i = 0; i < m_result->count(); ++i) entries << m_result->item(i)->text();
    return entries;
}

QString CDialogSelAttr::Result() const {
    QString result;
    // Each entry gets its own ";", so two entries give "a;b;" and an empty list gives "", the form
    // SplitEntries reads back.
    for (const QString& e : Entries()) result += e + ';';
    return result;
}
