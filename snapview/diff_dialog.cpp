/*
 * Builds the difference dialog from a SnapshotDiff. DiffRows gives a flat list of rows that the
 * constructor turns into a tree, and Mode decides the set of buttons. The dialog keeps its own
 * copy of the difference so that ExportList can format it later.
 */
#include "snapview/diff_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "snapview/diff_rows.h"
#include "snapview/snapshot_files.h"
#include "ui/message_service.h"

CSnapshotDiffDialog::CSnapshotDiffDialog(const kvs::snap::SnapshotDiff& diff, const QString& title,
                                         const QString& heading, Mode mode, QWidget* parent)
    : QDialog(parent), m_diff(diff) {
    setObjectName(QStringLiteral("snapshotDiffDialog"));
    setWindowTitle(title);
    auto* headingLabel = new QLabel(heading, this);
    headingLabel->setObjectName(QStringLiteral("diffHeading"));
    headingLabel->setWordWrap(true);
    auto* summary = new QLabel(DiffSummary(diff), this);
    summary->setObjectName(QStringLiteral("diffSummary"));

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("diffTree"));
    m_tree->setHeaderLabels(
        {QStringLiteral("项目"), QStringLiteral("快照中"), QStringLiteral("下位机中")});
    // items[k] is the widget for row k. Looking a parent up by index works because DiffRows puts
    // every parent before its children.
    std::vector<QTreeWidgetItem*> items;
    for (const TDiffRow& row : DiffRows(diff)) {
        auto* item = row.parent < 0 ? new QTreeWidgetItem(m_tree)
                                    : new QTreeWidgetItem(items[size_t(row.parent)]);
        item->setText(0, row.text);
        item->setText(1, row.before);
        item->setText(2, row.after);
        // Long values (a link's route) are cut in their column: the whole value on hover.
        item->setToolTip(1, row.before);
        item->setToolTip(2, row.after);
        if (row.level == TDiffRow::Level::Group) {
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
        }
        items.push_back(item);
    }
    // Every level starts expanded, so facts are visible without clicking.
    m_tree->expandAll();
    m_tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_tree->setColumnWidth(0, 220);
    m_tree->setColumnWidth(1, 200);

    auto* buttons = new QDialogButtonBox(this);
    auto* exportButton =
        buttons->addButton(QStringLiteral("导出列表…"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(QStringLiteral("exportList"));
    connect(exportButton, &QPushButton::clicked, this, &CSnapshotDiffDialog::ExportList);
    // Show has only a close button. ConfirmOverwrite offers to go on (accept) or cancel (reject),
    // and the caller reads the choice from the dialog's result.
    if (mode == Mode::Show) {
        auto* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
        close->setObjectName(QStringLiteral("closeDiff"));
    } else {
        auto* go = buttons->addButton(QStringLiteral("仍然打开"), QDialogButtonBox::AcceptRole);
        go->setObjectName(QStringLiteral("overwrite"));
        auto* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelOverwrite"));
        cancel->setDefault(true);  // the safe answer
    }
    // The export button has ActionRole, so it emits neither signal and the dialog stays open after
    // an export.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(headingLabel);
    lay->addWidget(summary);
    // Stretch factor 1 gives the tree all the height that is left over when the dialog is resized.
    lay->addWidget(m_tree, 1);
    lay->addWidget(buttons);
    resize(720, 460);
}

void CSnapshotDiffDialog::ExportList() {
    const QString path =
        CMessageService::Get().AskSaveFile(this, QStringLiteral("文本文件(*.txt)"));
    // An empty path ends here without writing anything or showing a message.
    if (path.isEmpty()) return;
    QString error;
    // The exported text comes from FormatDiff, not from the tree's rows.
    if (!WriteTextFile(path, kvs::snap::FormatDiff(m_diff), &error))
        CMessageService::Get().Inform(this, QStringLiteral("导出差异列表失败: %1").arg(error));
}
