/*
 * Builds the slot list dialog and keeps OK enabled only while a row is selected. Load() asks the
 * device for its stored settings, lists six slots with the boot slot marked and preselected, and
 * leaves m_slot at -1 when the read fails or the boot slot is out of range; accept() then takes
 * the current row as the result.
 */
#include "maintenance/dlg_slot_sel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "device/device.h"
#include "kvsh_vocab.h"
#include "ui/dialog_buttons.h"
#include "ui/message_service.h"

CDlgSlotSel::CDlgSlotSel(CDevice& device, QWidget* parent) : QDialog(parent), m_device(device) {
    setObjectName(QStringLiteral("CDlgSlotSel"));
    setWindowTitle(QStringLiteral("槽位选择"));
    m_slotList = new QListWidget(this);
    m_slotList->setObjectName(QStringLiteral("slotList"));
    QDialogButtonBox* buttons = OkCancelButtons(this);
    m_ok = OkButton(buttons);
    // Every change of row, including the one caused by clear() in Load(), re-evaluates OK.
    connect(m_slotList, &QListWidget::currentRowChanged, this, [this](int) { UpdateOk(); });
    // A double-click goes through accept(), so it passes the same row check as OK.
    connect(m_slotList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("请选择目标槽位:"), this));
    lay->addWidget(m_slotList);
    lay->addWidget(buttons);
    resize(285, 225);
    UpdateOk();
}

bool CDlgSlotSel::Load() {
    m_slotList->clear();
    m_slot = -1;
    uint8_t boot = 0, device = 0, serial = 0;
    bool read =
        m_device.ConfigFileOperate(KVS_CONFIG_READ_SETTINGS, &boot, &device, &serial, nullptr).Ok();
    if (!read) {
        QWidget* owner = parentWidget() ? parentWidget() : this;
        CMessageService::Get().Inform(owner, QStringLiteral("读取全局配置错误!"));
    } else {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            // With boot 2, row 2 reads "配置文件槽位2  (启动槽位)" and the other rows carry only their
            // number.
            QString text = slot == boot ? QStringLiteral("配置文件槽位%1  (启动槽位)").arg(slot)
                                        : QStringLiteral("配置文件槽位%1  ").arg(slot);
            m_slotList->addItem(text);
        }
        // A boot slot outside 0-5 selects no line: the user must choose one.
        if (boot < kSlotCount) {
            m_slotList->setCurrentRow(boot);
            m_slot = boot;
        }
    }
    UpdateOk();
    return read;
}

void CDlgSlotSel::UpdateOk() {
    // Nothing selected, nothing to save into: OK stays disabled.
    m_ok->setEnabled(m_slotList->currentRow() >= 0);
}

void CDlgSlotSel::accept() {
    m_slot = m_slotList->currentRow();
    // With no row selected the dialog stays open and m_slot stays -1.
    if (m_slot < 0) return;
    QDialog::accept();
}
