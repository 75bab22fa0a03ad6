/*
 * Two dialogs drive a device's boot loader through CDevice::InBoot. BootCtrlDlg opens a serial or
 * USB link and sends request 0 to enter boot or request 1 to leave it. After a successful entry it
 * runs BootConfig modally over the same device, and BootConfig sends request 2 for factory mode or
 * 3 for normal mode when confirmed. Load fills BootCtrlDlg's USB list from the device; without it
 * the list stays empty and a USB entry falls back to device index 0. Both dialogs share the one
 * CDevice reference they are given and report each outcome through the CMessageService singleton.
 */
#include "maintenance/boot_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "device/device.h"
#include "device/unsolicited_lines.h"
#include "maintenance/serial_ports.h"
#include "ui/dialog_buttons.h"
#include "ui/message_service.h"

namespace {}  // namespace

// --- BootConfig ------------------------------------------------------------------------------

BootConfig::BootConfig(CDevice& device, QWidget* parent) : QDialog(parent), m_dev(device) {
    setObjectName(QStringLiteral("BootConfig"));
    setWindowTitle(QStringLiteral("BOOT配置选项"));
    m_factoryButton = new QRadioButton(QStringLiteral("出厂模式"), this);
    m_factoryButton->setObjectName(QStringLiteral("factoryMode"));
    m_normalButton = new QRadioButton(QStringLiteral("正常模式"), this);
    m_normalButton->setObjectName(QStringLiteral("normalMode"));
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_factoryButton, 0);
    modes->addButton(m_normalButton, 1);
    // Button ids 0 and 1 stand for factory and normal; SetNormalMode keeps m_normal and the
    // checked button in step.
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) { SetNormalMode(id == 1); });

    auto* radios = new QHBoxLayout;
    radios->addWidget(m_factoryButton);
    radios->addWidget(m_normalButton);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(radios);
    // OK is wired to Confirm, which sends the chosen mode and reports the result.
    lay->addWidget(OkCancelButtons(this, [this] { Confirm(); }));
    // The dialog opens in factory mode, so confirming without a click sends request 2.
    SetNormalMode(false);
}

void BootConfig::SetNormalMode(bool normal) {
    m_normal = normal;
    (normal ? m_normalButton : m_factoryButton)->setChecked(true);
}

void BootConfig::Confirm() {
    // Any answer counts as done: the boot loader's replies carry no meaningful status.
    bool done = m_dev.InBoot(m_normal ? 3 : 2).Answered();
    // Normal mode (request 3) and factory mode (request 2) each have their own success and failure
    // text.
    QString text;
    if (m_normal)
        text = done ? QStringLiteral("设置普通模式成功 ") : QStringLiteral("设置普通模式失败 ");
    else
        text = done ? QStringLiteral("设置出厂模式成功 ") : QStringLiteral("设置出厂模式失败 ");
    CMessageService::Get().Inform(this, text);
}

// --- BootCtrlDlg -----------------------------------------------------------------------------

BootCtrlDlg::BootCtrlDlg(CDevice& device, QWidget* parent) : QDialog(parent), m_dev(device) {
    setObjectName(QStringLiteral("BootCtrlDlg"));
    setWindowTitle(QStringLiteral("选择通信模式进入boot"));

    m_usbButton = new QRadioButton(QStringLiteral("USB"), this);
    m_usbButton->setObjectName(QStringLiteral("usbWay"));
    m_serialButton = new QRadioButton(QStringLiteral("串口"), this);
    m_serialButton->setObjectName(QStringLiteral("serialWay"));
    auto* ways = new QButtonGroup(this);
    ways->addButton(m_serialButton, kSerial);
    ways->addButton(m_usbButton, kUsb);
    // SelectWay ignores any id other than kSerial and kUsb, so the group ids must stay those two
    // constants.
    connect(ways, &QButtonGroup::idClicked, this, &BootCtrlDlg::SelectWay);

    m_usb = new QComboBox(this);
    m_usb->setObjectName(QStringLiteral("usbList"));
    // The ports of this machine; a path or "COMn" may be typed as well.
    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("portList"));
    m_port->setEditable(true);
    m_port->setMinimumContentsLength(14);
    m_port->addItems(SerialPortNames());
    // With no ports found, the editable box starts blank (index -1) so the user can type one.
    m_port->setCurrentIndex(m_port->count() ? 0 : -1);

    m_enter = new QPushButton(QStringLiteral("进入boot"), this);
    m_enter->setObjectName(QStringLiteral("enterBoot"));
    m_enter->setDefault(true);
    m_leave = new QPushButton(QStringLiteral("退出boot"), this);
    m_leave->setObjectName(QStringLiteral("leaveBoot"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_enter, &QPushButton::clicked, this, [this] { EnterBoot(); });
    connect(m_leave, &QPushButton::clicked, this, [this] { LeaveBoot(); });
    connect(cancel, &QPushButton::clicked, this, &BootCtrlDlg::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(m_usbButton, 0, 0);
    grid->addWidget(m_usb, 0, 1);
    grid->addWidget(m_serialButton, 1, 0);
    grid->addWidget(m_port, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_enter);
    buttons->addWidget(m_leave);
    buttons->addStretch();
    buttons->addWidget(cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addLayout(buttons);
    // Serial starts checked; Load switches to USB when a controller is attached.
    SelectWay(kSerial);
}

void BootCtrlDlg::Load() {
    // At most kMaxUsbDevices indexes are kept, and m_usbIndexes[i] is the device index behind
    // combo row i; for example, indexes {3, 7} give the rows "Index 3" and "Index 7".
    m_usbIndexes = m_dev.UsbDeviceIndexes();
    if (m_usbIndexes.size() > size_t(kMaxUsbDevices)) m_usbIndexes.resize(kMaxUsbDevices);
    m_usb->clear();
    for (int index : m_usbIndexes) m_usb->addItem(QStringLiteral("Index %1").arg(index));
    if (!m_usbIndexes.empty()) {
        m_usb->setCurrentIndex(0);
        SelectWay(kUsb);
    } else {
        SelectWay(kSerial);
    }
}

void BootCtrlDlg::SelectWay(int way) {
    if (way != kSerial && way != kUsb) return;
    m_way = way;
    // WayButton maps the way to its radio button; checking it in code does not emit idClicked
    // again.
    WayButton(way)->setChecked(true);
}

QString BootCtrlDlg::SerialInitText(const QString& port) {
    // Fixed link settings are appended to the trimmed port, so " COM3 " becomes
    // "COM3:115200-8-1-0", in the same port:baud-data-stop-parity shape that CDlgDevSel builds.
    return port.trimmed() + QStringLiteral(":115200-8-1-0");
}

std::vector<std::pair<int, QString>> BootCtrlDlg::MessageLines(const QByteArray& message) {
    return UnsolicitedLines(message);
}

bool BootCtrlDlg::EnterBoot() {
    CMessageService& service = CMessageService::Get();
    if (m_way == kSerial) {
        if (!m_dev.OpenSerial(SerialInitText(m_port->currentText()))) {
            service.Inform(this, QStringLiteral("初始化串口出错！"));
            return false;
        }
    } else {
        int i = m_usb->currentIndex();
        // A row outside the list, such as -1 when no controller was listed, falls back to device
        // index 0.
        int index = i >= 0 && size_t(i) < m_usbIndexes.size() ? m_usbIndexes[size_t(i)] : 0;
        if (!m_dev.OpenUsb(index)) {
            service.Inform(this, QStringLiteral("初始化USB口出错！"));
            return false;
        }
    }
    // Unsolicited messages from the device are split into level and text pairs and logged through
    // the same device, which the lambda reaches by a raw pointer.
    CDevice* device = &m_dev;
    m_dev.SetMessageHandler([device](const QByteArray& message) {
        for (const auto& [level, text] : MessageLines(message)) device->Log(LogLevel(level), text);
    });
    // Any answer counts: the boot loader's replies carry no meaningful status.
    if (!m_dev.InBoot(0).Answered()) {
        service.Inform(this, QStringLiteral("进入boot失败 "));
        return false;
    }
    // Entering boot opens the mode dialog modally through the message service; EnterBoot returns
    // true whatever the user does there.
    BootConfig config(m_dev, this);
    service.Run(config);
    return true;
}

bool BootCtrlDlg::LeaveBoot() {
    CMessageService& service = CMessageService::Get();
    // Request 1 leaves boot, and only a missing answer counts as failure.
    if (!m_dev.InBoot(1).Answered()) {
        service.Inform(
            this, QStringLiteral("退出Boot模式失败,请确认设备是否处于BOOT模式或通讯是否有故障"));
        return false;
    }
    service.Inform(this, QStringLiteral("退出Boot模式成功"));
    // Only a successful leave closes this dialog; entering boot leaves it open.
    accept();
    return true;
}
