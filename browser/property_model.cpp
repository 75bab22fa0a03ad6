/*
 * Holds the pane's property rows as a flat two-column table, names in column 0 and values in
 * column 1. SetRows replaces all rows at once, and ResetValue refreshes a single value from the
 * device. User edits arrive through setData, which filters them and reports real changes with
 * ValueChanged. The delegate picks a combo box or a line edit for each row, commits combo picks at
 * once, and records which row is being edited.
 */
#include "browser/property_model.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>

CPropertyModel::CPropertyModel(QObject* parent) : QAbstractTableModel(parent) {}

CPropertyModel::~CPropertyModel() = default;

void CPropertyModel::SetRows(PropRows rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

CBaseProp* CPropertyModel::Row(int row) const {
    // Out-of-range rows, including the -1 that RowOf returns, give null, and every caller below
    // checks for it.
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].get() : nullptr;
}

int CPropertyModel::RowOf(const QString& name) const {
    // Linear search; when names repeat, the first row wins.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->Name() == name) return int(i);
    return -1;
}

void CPropertyModel::ResetValue(int row, const QString& value) {
    CBaseProp* p = Row(row);
    // A same value on an unmodified row needs no repaint. A modified row is reset even when the
    // value is the same, so that its bold mark goes away.
    if (!p || (p->Value() == value && !p->IsModified())) return;
    p->Reset(value);
    emit dataChanged(index(row, kValueColumn), index(row, kValueColumn));
}

int CPropertyModel::rowCount(const QModelIndex& parent) const {
    // Items have no children, so any valid parent has zero rows and zero columns.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CPropertyModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant CPropertyModel::data(const QModelIndex& index, int role) const {
    const CBaseProp* row = Row(index.row());
    if (!row) return {};
    const bool value = index.column() == kValueColumn;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            if (!value) return row->Name();
            // Command rows show an empty value cell, though EditRole still returns their value.
            return row->IsCommand() ? QVariant() : QVariant(row->Value());
        case Qt::EditRole:
            return value ? row->Value() : row->Name();
        case Qt::FontRole:
            if (value && row->IsModified()) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        default:
            return {};
    }
}

QVariant CPropertyModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == kNameColumn ? QStringLiteral("属性名") : QStringLiteral("属性值");
}

Qt::ItemFlags CPropertyModel::flags(const QModelIndex& index) const {
    const CBaseProp* row = Row(index.row());
    // A disabled row gets no flags at all, so it can be neither selected nor edited.
    if (!row || !row->IsEnabled()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kValueColumn && !row->IsCommand()) f |= Qt::ItemIsEditable;
    return f;
}

bool CPropertyModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    CBaseProp* row = Row(index.row());
    if (role != Qt::EditRole || index.column() != kValueColumn || !row || row->IsCommand() ||
        !row->IsEnabled())
        return false;
    const QString text = value.toString();
    // Only an option can be chosen where free typing is refused.
    if (!row->AllowEdit() && !row->Options().contains(text)) return false;
    // An unchanged value counts as accepted but emits nothing, so ValueChanged fires only for a
    // real change.
    if (text == row->Value()) return true;
    row->SetValue(text);
    emit dataChanged(index, index);
    emit ValueChanged(index.row());
    return true;
}

// --- delegate ------------------------------------------------------------------------------

void CPropertyDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    if (index.column() != CPropertyModel::kNameColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The name follows an empty square as wide as the row is high.
    const int side = option.rect.height();
    // Example: a 20-pixel-high row gets a 20×20 square at its left edge, and its name is painted
    // from 20 pixels further right. The -1 adjustment keeps the square's outline inside the row.
    QRect square(option.rect.left(), option.rect.top(), side, side);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->setBrush(option.palette.color(QPalette::Button));
    painter->drawRect(square.adjusted(0, 0, -1, -1));
    painter->restore();
    QStyleOptionViewItem rest(option);
    rest.rect.setLeft(option.rect.left() + side);
    QStyledItemDelegate::paint(painter, rest, index);
}

QWidget* CPropertyDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const auto* model = qobject_cast<const CPropertyModel*>(index.model());
    const CBaseProp* row = model ? model->Row(index.row()) : nullptr;
    // Command rows get no editor at all.
    if (!row || row->IsCommand()) return nullptr;
    if (!row->AllowEdit()) {
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("propertyOptions"));
        combo->addItems(row->Options());
        combo->setFrame(false);
        // Recorded only when an editor is actually made, so EditingRow names a row that is really
        // open for editing.
        m_editingRow = index.row();
        // A pick is a finished edit: it is written at once.
        connect(combo, &QComboBox::activated, this, [this, combo] {
            auto* self = const_cast<CPropertyDelegate*>(this);
            emit self->commitData(combo);
            emit self->closeEditor(combo);
        });
        return combo;
    }
    auto* edit = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    if (edit) edit->setObjectName(QStringLiteral("propertyEdit"));
    if (edit) m_editingRow = index.row();
    return edit;
}

void CPropertyDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    QStyledItemDelegate::destroyEditor(editor, index);
    // The row is cleared before the signal, so a receiver handling EditorClosed already sees
    // EditingRow() as -1.
    const int row = m_editingRow;
    m_editingRow = -1;
    emit const_cast<CPropertyDelegate*>(this)->EditorClosed(row);
}

void CPropertyDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A value that is not among the options makes findText return -1, leaving the combo box
        // with nothing selected.
        combo->setCurrentIndex(combo->findText(index.data(Qt::EditRole).toString()));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void CPropertyDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // With nothing selected, no value is written, so an untouched combo box cannot blank the
        // row.
        if (combo->currentIndex() >= 0) model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}
