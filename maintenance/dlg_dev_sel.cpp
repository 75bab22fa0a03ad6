/*
 * Lets the user choose how to reach the device (serial, USB or UDP), along with the settings for
 * each way and the frame key. Load fills the USB list and selects USB when a controller is
 * attached; Preset can then restore an earlier TLinkChoice. SelectWay enables only the controls of
 * the chosen way. accept turns the chosen way into a device index, link text or address, checks
 * that the key encodes to eight bytes and hands it to the device with SetKey. Choice packs the
 * current controls back into a TLinkChoice and includes the key only when it is to be remembered.
 */
#include "maintenance/dlg_dev_sel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSerialPortInfo>

#include "device/device.h"
#include "device/gbk_text.h"
#include "ui/dialog_buttons.h"
#include "ui/ip_address_edit.h"
#include "ui/message_service.h"

namespace {
QComboBox* MakeList(const QStringList& items, const QString& selected, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->addItems(items);
    // A missing default (indexOf returns -1) falls back to the first item.
    box->setCurrentIndex(qMax(0, items.indexOf(selected)));
    return box;
}
}  // namespace

CDlgDevSel::CDlgDevSel(CDevice& device, QWidget* parent) : QDialog(parent), m_device(device) {
    setObjectName(QStringLiteral("CDlgDevSel"));
    setWindowTitle(QStringLiteral("请选择通讯方式"));

    auto* grid = new QGridLayout;
    int row = 0;
    auto* ways = new QButtonGroup(this);
    const QString wayTexts[3] = {QStringLiteral("串口通讯方式(仅点对点)："),
                                 QStringLiteral("USB通讯方式(仅点对点)："),
                                 QStringLiteral("网口通讯(UDP)：")};
    for (int i = 0; i < 3; ++i) {
        m_wayButtons[size_t(i)] = new QRadioButton(wayTexts[i], this);
        // Button ids equal LinkWay values, so both m_wayButtons[size_t(way)] and LinkWay(id) rely
        // on Serial, Usb and Udp being 0, 1 and 2.
        ways->addButton(m_wayButtons[size_t(i)], i);  // the id is the LinkWay
    }

    // Serial: the ports present on this machine; a path or "COMn" may be typed as well.
    QStringList ports;
    // systemLocation gives the full device path or COM name, the same form a user may type.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports << info.systemLocation();
    m_port = new QComboBox(this);
    m_port->setEditable(true);
    m_port->addItems(ports);
    m_port->setCurrentIndex(ports.isEmpty() ? -1 : 0);
    m_port->setMinimumContentsLength(14);
    m_baud = MakeList({"9600", "19200", "38400", "115200"}, "115200", this);
    m_dataBits = MakeList({"6", "7", "8"}, "8", this);
    m_stopBits = MakeList({"1", "2"}, "1", this);
    m_parity =
        MakeList({QStringLiteral("无校验"), QStringLiteral("奇校验"), QStringLiteral("偶校验")},
                 QStringLiteral("无校验"), this);

    // Each way's radio button spans both columns above its own rows, and row counts down the grid.
    grid->addWidget(m_wayButtons[0], row++, 0, 1, 2);
    const std::pair<const char*, QComboBox*> serialRows[] = {{"串口设备选择：", m_port},
                                                             {"串口波特率：", m_baud},
                                                             {"数据位：", m_dataBits},
                                                             {"停止位：", m_stopBits},
                                                             {"校验位：", m_parity}};
    for (const auto& [label, box] : serialRows) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0, Qt::AlignRight);
        grid->addWidget(box, row++, 1);
    }

    m_usb = new QComboBox(this);
    grid->addWidget(m_wayButtons[1], row++, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("USB设备选择："), this), row, 0, Qt::AlignRight);
    grid->addWidget(m_usb, row++, 1);

    m_addressBox = new CIpAddressEdit(this);
    m_addressBox->setObjectName(QStringLiteral("addressControl"));
    grid->addWidget(m_wayButtons[2], row++, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("IP地址："), this), row, 0, Qt::AlignRight);
    grid->addWidget(m_addressBox, row++, 1);

    // The edit starts with kDefaultKey until Preset restores a remembered key.
    m_keyEdit = new QLineEdit(QString::fromLatin1(kDefaultKey), this);
    grid->addWidget(new QLabel(QStringLiteral("秘钥"), this), row, 0, Qt::AlignRight);
    grid->addWidget(m_keyEdit, row++, 1);
    m_keepKey = new QCheckBox(QStringLiteral("记住秘钥"), this);
    m_keepKey->setObjectName(QStringLiteral("keepKey"));
    m_keepKey->setToolTip(QStringLiteral("秘钥保存在只有当前用户可读的设置文件中"));
    grid->addWidget(m_keepKey, row++, 1);

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addWidget(OkCancelButtons(this));

    // This default address stands until Preset or the user replaces it.
    SetAddress(kDefaultAddress);
    connect(ways, &QButtonGroup::idClicked, this, [this](int id) { SelectWay(LinkWay(id)); });
    SelectWay(LinkWay::Serial);
}

void CDlgDevSel::Load() {
    m_usbIndexes.clear();
    m_usb->clear();
    for (int index : m_device.UsbDeviceIndexes()) {
        // The list stops at kMaxUsbDevices entries, so each combo row i maps to m_usbIndexes[i].
        if (int(m_usbIndexes.size()) >= kMaxUsbDevices) break;
        m_usbIndexes.push_back(index);
        m_usb->addItem(QStringLiteral("Index %1").arg(index));
    }
    if (!m_usbIndexes.empty()) m_usb->setCurrentIndex(0);
    // Load picks USB whenever at least one controller is listed, replacing the serial choice made
    // by the constructor.
    SelectWay(m_usbIndexes.empty() ? LinkWay::Serial : LinkWay::Usb);
}

void CDlgDevSel::Preset(const TLinkChoice& choice) {
    if (!choice.port.isEmpty()) {
        // A typed port that is not in the list is kept as edit text rather than added as an item.
        const int listed = m_port->findText(choice.port);
        if (listed >= 0)
            m_port->setCurrentIndex(listed);
        else
            m_port->setEditText(choice.port);
    }
    for (auto [box, text] :
         {std::pair{m_baud, choice.baud}, std::pair{m_dataBits, choice.dataBits},
          std::pair{m_stopBits, choice.stopBits}, std::pair{m_parity, choice.parity}}) {
        // Text that is not in a list, such as a baud of 57600, leaves that list as it was.
        const int i = box->findText(text);
        if (i >= 0) box->setCurrentIndex(i);
    }
    // A saved USB index that is not attached now leaves the current row unchanged.
    for (size_t i = 0; i < m_usbIndexes.size(); ++i)
        if (m_usbIndexes[i] == choice.usbIndex) m_usb->setCurrentIndex(int(i));
    SetAddress(choice.address);
    // The key is restored only when it was saved to be remembered.
    if (choice.keepKey && !choice.key.isEmpty()) {
        m_keyEdit->setText(choice.key);
        m_keepKey->setChecked(true);
    }
    // USB again only while a controller is attached; otherwise Load's choice stands.
    if (choice.way != LinkWay::Usb || !m_usbIndexes.empty()) SelectWay(choice.way);
}

TLinkChoice CDlgDevSel::Choice() const {
    TLinkChoice c;
    c.way = m_way;
    c.port = m_port->currentText().trimmed();
    c.baud = m_baud->currentText();
    c.dataBits = m_dataBits->currentText();
    c.stopBits = m_stopBits->currentText();
    c.parity = m_parity->currentText();
    const int usb = m_usb->currentIndex();
    // usbIndex keeps TLinkChoice's default when no USB row is selected.
    if (usb >= 0 && size_t(usb) < m_usbIndexes.size()) c.usbIndex = m_usbIndexes[size_t(usb)];
    c.address = m_addressBox->Address();
    c.keepKey = m_keepKey->isChecked();
    // m_key is the key accepted last, not the text now in the edit box.
    if (c.keepKey) c.key = m_key;
    return c;
}

void CDlgDevSel::SetAddress(const std::array<uint8_t, 4>& address) {
    m_addressBox->SetAddress(address);
}

void CDlgDevSel::SelectWay(LinkWay way) {
    // Ids outside the three ways are ignored, which keeps the array index in range.
    if (way != LinkWay::Serial && way != LinkWay::Usb && way != LinkWay::Udp) return;
    m_way = way;
    m_wayButtons[size_t(way)]->setChecked(true);
    // The five serial lists, the USB list and the address box are each enabled only for their own
    // way.
    for (QComboBox* box : {m_port, m_baud, m_dataBits, m_stopBits, m_parity})
        box->setEnabled(way == LinkWay::Serial);
    m_usb->setEnabled(way == LinkWay::Usb);
    m_addressBox->setEnabled(way == LinkWay::Udp);
}

void CDlgDevSel::accept() {
    switch (m_way) {
        case LinkWay::Serial:
            // For serial, the device index is the row in the port list, not a device number.
            m_deviceIndex = m_port->currentIndex();
            // For example, COM3 with the defaults gives "COM3:115200-8-1-无校验".
            m_linkText = m_port->currentText().trimmed() + QLatin1Char(':') +
                         m_baud->currentText() + QLatin1Char('-') + m_dataBits->currentText() +
                         QLatin1Char('-') + m_stopBits->currentText() + QLatin1Char('-') +
                         m_parity->currentText();
            break;
        case LinkWay::Usb: {
            int i = m_usb->currentIndex();
            if (i >= 0 && size_t(i) < m_usbIndexes.size()) {
                m_deviceIndex = m_usbIndexes[size_t(i)];
                m_linkText = m_usb->currentText();
            } else {
                m_deviceIndex = -1;  // no controller attached: opening index -1 fails cleanly
                m_linkText.clear();
            }
            break;
        }
        case LinkWay::Udp:
            // UDP records only the address.
            m_address = m_addressBox->Address();
            break;
    }
    // The key is 8 single-byte characters (it salts every frame checksum).
    QString key = m_keyEdit->text();
    // Only the encoded length is checked, so any text that encodes to 8 GBK bytes passes.
    if (ToGbk(key).size() != 8) {
        CMessageService::Get().Inform(this, QStringLiteral("秘钥应该为8位"));
        return;
    }
    // When the key is rejected, execution never reaches this line: m_key and the device keep their
    // old key, and the dialog stays open.
    m_key = key;
    m_device.SetKey(key);
    QDialog::accept();
}
