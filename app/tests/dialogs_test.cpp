// The connection dialog on a scripted device: defaults, what each way enables, the link text
// it builds, the key check, the choice remembered in the settings and the address entry's keys.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "device/fake_device.h"
#include "maintenance/dlg_dev_sel.h"
#include "maintenance/link_choice.h"
#include "ui/ip_address_edit.h"
#include "ui/tests/test_support.h"

// Each test builds its own CDlgDevSel over the device made in init and calls Load before looking
// at the lists, since the USB list stays empty until Load asks the device.
class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs before every test function, so the device's key and USB indexes never carry over from
    // one test to the next.
    void init() { dev = std::make_unique<CFakeDevice>(); }

    // With no USB indexes on the device the dialog opens on the serial way, and the defaults are
    // compared by the text each list shows.
    void opensOnSerialWithTheDefaultsWhenNoUsbControllerIsAttached() {
        CDlgDevSel dlg(*dev);
        dlg.Load();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("请选择通讯方式"));
        QCOMPARE(dlg.Way(), LinkWay::Serial);
        QVERIFY(dlg.WayButton(LinkWay::Serial)->isChecked());
        QCOMPARE(dlg.BaudList()->currentText(), QStringLiteral("115200"));
        QCOMPARE(dlg.DataBitsList()->currentText(), QStringLiteral("8"));
        QCOMPARE(dlg.StopBitsList()->currentText(), QStringLiteral("1"));
        QCOMPARE(dlg.ParityList()->currentText(), QStringLiteral("无校验"));
        QCOMPARE(dlg.KeyEdit()->text(), QStringLiteral("62719405"));
        QCOMPARE(dlg.UsbList()->count(), 0);
    }

    // Clicking each way's radio button enables only that way's controls; the key edit stays
    // enabled for all three.
    void eachWayEnablesOnlyItsOwnControls() {
        CDlgDevSel dlg(*dev);
        dlg.Load();
        struct Case {
            LinkWay way;
            bool serial, usb, address;
        } cases[] = {{LinkWay::Serial, true, false, false},
                     {LinkWay::Usb, false, true, false},
                     {LinkWay::Udp, false, false, true}};
        for (const Case& c : cases) {
            dlg.WayButton(c.way)->click();
            QCOMPARE(dlg.Way(), c.way);
            // The port, baud, data bits, stop bits and parity lists switch together as the serial
            // group.
            for (QComboBox* box : {dlg.PortList(), dlg.BaudList(), dlg.DataBitsList(),
                                   dlg.StopBitsList(), dlg.ParityList()})
                QCOMPARE(box->isEnabled(), c.serial);
            QCOMPARE(dlg.UsbList()->isEnabled(), c.usb);
            QCOMPARE(dlg.AddressControl()->isEnabled(), c.address);
            QVERIFY(dlg.KeyEdit()->isEnabled());
        }
    }

    // The link text is port, ':', then baud, data bits, stop bits and parity joined by '-'; with
    // the typed /dev/pts/7, 9600, the default 8, 2 and the chosen parity, that gives
    // /dev/pts/7:9600-8-2- followed by the parity text, and no inform is shown.
    void serialOkBuildsTheLinkTextFromTheListsAndATypedPath() {
        CRecordingService service;
        CDlgDevSel dlg(*dev);
        dlg.Load();
        dlg.SelectWay(LinkWay::Serial);
        dlg.PortList()->setEditText(QStringLiteral("/dev/pts/7"));
        dlg.BaudList()->setCurrentText(QStringLiteral("9600"));
        dlg.ParityList()->setCurrentText(QStringLiteral("偶校验"));
        dlg.StopBitsList()->setCurrentText(QStringLiteral("2"));
        dlg.accept();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.LinkText(), QStringLiteral("/dev/pts/7:9600-8-2-偶校验"));
        QVERIFY(service.informs.isEmpty());
    }

    // All four address bytes come back as set, 255 included, and the default key is what Key
    // returns.
    void udpOkKeepsTheAddressBytes() {
        CRecordingService service;
        CDlgDevSel dlg(*dev);
        dlg.Load();
        dlg.SelectWay(LinkWay::Udp);
        dlg.SetAddress({10, 0, 200, 255});
        dlg.accept();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Way(), LinkWay::Udp);
        QVERIFY((dlg.Address() == std::array<uint8_t, 4>{10, 0, 200, 255}));
        QCOMPARE(dlg.Key(), QStringLiteral("62719405"));
    }

    // An empty USB list yields -1 rather than 0.
    void usbWithoutControllerYieldsNoDeviceIndex() {
        CRecordingService service;
        CDlgDevSel dlg(*dev);
        dlg.Load();
        QCOMPARE(dlg.UsbList()->count(), 0);
        dlg.SelectWay(LinkWay::Usb);
        dlg.accept();
        // Not index 0 of a list that is empty: opening it fails instead of reaching some device.
        QCOMPARE(dlg.DeviceIndex(), -1);
    }

    // Lengths 7, 9 and 0 are refused, and so is the last key: it has eight characters, so the
    // check is not a count of characters alone. Every refusal shows one inform, leaves Key empty
    // and leaves the device's key untouched.
    void aKeyOfAnyOtherLengthKeepsTheDialogOpen() {
        for (QString key : {QStringLiteral("1234567"), QStringLiteral("123456789"), QString(),
                            QStringLiteral("密钥密钥密钥密钥")}) {
            CRecordingService service;
            CDlgDevSel dlg(*dev);
            dlg.Load();
            dlg.SelectWay(LinkWay::Udp);
            dlg.KeyEdit()->setText(key);
            // The dialog is shown first so that isVisible can tell whether accept closed it.
            dlg.show();
            dlg.accept();
            QVERIFY2(dlg.isVisible(), qPrintable(key));
            QCOMPARE(service.informs, QStringList({QStringLiteral("秘钥应该为8位")}));
            QCOMPARE(dlg.Key(), QString());
            QCOMPARE(dev->m_key, QString());  // the key byte is left as it was
        }
    }

    // With a controller at index 2 attached, Load lists it as "Index 2" and picks the USB way on
    // its own; accepting writes the dialog's key to the device.
    void okSetsTheKeyAndAUsbControllerIsProposed() {
        CRecordingService service;
        dev->m_usbIndexes = {2};
        CDlgDevSel dlg(*dev);
        QCOMPARE(dlg.UsbList()->count(), 0);  // nothing is asked before Load
        dlg.Load();
        QCOMPARE(dlg.UsbList()->itemText(0), QStringLiteral("Index 2"));
        QCOMPARE(dlg.Way(), LinkWay::Usb);
        dlg.accept();
        QCOMPARE(dlg.DeviceIndex(), 2);
        QCOMPARE(dev->m_key, QStringLiteral("62719405"));
    }

    // Each case is chosen in a first dialog, saved with SaveLinkChoice, loaded back and preset
    // into a second dialog, which must then yield the same way, link text, address, key and
    // keep-key box.
    void aConnectionComesBackAsItWasChosen() {
        struct Case {
            const char* name;
            std::function<void(CDlgDevSel&)> choose;
        };
        const Case cases[] = {
            {"a typed serial path with its settings",
             [](CDlgDevSel& d) {
                 d.SelectWay(LinkWay::Serial);
                 d.PortList()->setEditText(QStringLiteral("/tmp/kvs-tty"));
                 d.BaudList()->setCurrentText(QStringLiteral("9600"));
                 d.DataBitsList()->setCurrentText(QStringLiteral("7"));
                 d.StopBitsList()->setCurrentText(QStringLiteral("2"));
                 d.ParityList()->setCurrentText(QStringLiteral("偶校验"));
             }},
            {"an address and a kept key",
             [](CDlgDevSel& d) {
                 d.SelectWay(LinkWay::Udp);
                 d.SetAddress({10, 1, 2, 254});
                 d.KeyEdit()->setText(QStringLiteral("11223344"));
                 d.KeepKeyBox()->setChecked(true);
             }},
        };
        for (const Case& c : cases) {
            // A new temporary directory for each case gives an empty settings file, so
            // LoadLinkChoice has nothing to return before the first save.
            QTemporaryDir dir;
            QSettings settings(dir.filePath("k.conf"), QSettings::IniFormat);
            QVERIFY(!LoadLinkChoice(settings));  // nothing before the first connection
            CRecordingService service;
            CDlgDevSel first(*dev);
            first.Load();
            c.choose(first);
            first.accept();
            QVERIFY(SaveLinkChoice(settings, first.Choice()));

            CDlgDevSel again(*dev);
            again.Load();
            const std::optional<TLinkChoice> kept = LoadLinkChoice(settings);
            QVERIFY2(kept, c.name);
            QVERIFY2(*kept == first.Choice(), c.name);
            again.Preset(*kept);
            again.accept();
            QVERIFY(again.Way() == first.Way());
            QCOMPARE(again.LinkText(), first.LinkText());
            QVERIFY2(again.Address() == first.Address(), c.name);
            QCOMPARE(again.Key(), first.Key());
            QCOMPARE(again.KeepKeyBox()->isChecked(), first.KeepKeyBox()->isChecked());
        }
    }

    // When keepKey is false the key is written nowhere in the file and loads back empty; when it
    // is true the key is in the file, and the file has no read or write permission for group or
    // others.
    void theKeyIsKeptOnlyWhenAskedAndOnlyForItsOwner() {
        QTemporaryDir dir;
        const QString file = dir.filePath("k.conf");
        QSettings settings(file, QSettings::IniFormat);
        TLinkChoice choice;
        choice.way = LinkWay::Udp;
        choice.key = QStringLiteral("11223344");
        choice.keepKey = false;
        QVERIFY(SaveLinkChoice(settings, choice));
        auto fileHoldsKey = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("11223344");
        };
        QVERIFY(!fileHoldsKey());
        QVERIFY(LoadLinkChoice(settings)->key.isEmpty());

        choice.keepKey = true;
        QVERIFY(SaveLinkChoice(settings, choice));
        QVERIFY(fileHoldsKey());
        const QFile::Permissions others =
            QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QVERIFY(!(QFile::permissions(file) & others));
        // Written again by someone else (the layout at exit), the file stays the owner's.
        {
            QSettings other(file, QSettings::IniFormat);
            other.setValue("MainFrame/Geometry", QByteArray("x"));
        }
        QVERIFY(!(QFile::permissions(file) & others));
        QCOMPARE(LoadLinkChoice(settings)->key, choice.key);

        // Unticked next time: the kept key goes.
        choice.keepKey = false;
        // Saving again with keepKey false takes the key that was kept out of the file.
        QVERIFY(SaveLinkChoice(settings, choice));
        QVERIFY(!fileHoldsKey());
    }

    // When the remembered USB index 3 is not attached, Preset falls back to serial; with indexes 1
    // and 3 attached it selects the entry "Index 3", which is the second one, so the match is by
    // index, not by position.
    void aRememberedUsbControllerThatIsGoneLeavesTheDialogOnSerial() {
        TLinkChoice choice;
        choice.way = LinkWay::Usb;
        choice.usbIndex = 3;
        CDlgDevSel dlg(*dev);
        dlg.Load();
        dlg.Preset(choice);
        QVERIFY(dlg.Way() == LinkWay::Serial);

        dev->m_usbIndexes = {1, 3};
        CDlgDevSel attached(*dev);
        attached.Load();
        attached.Preset(choice);
        QVERIFY(attached.Way() == LinkWay::Usb);
        QCOMPARE(attached.UsbList()->currentText(), QStringLiteral("Index 3"));
    }

    void addressEntryTypesLikeAnAddressControl_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address");
        QTest::newRow("dots move on") << "127.0.0.9"
                                      << "127.0.0.9";
        // Three digits fill a field and move to the next: 192, 168, then 001 shown as 1, then 010
        // shown as 10.
        QTest::newRow("a third digit moves on") << "192168001010"
                                                << "192.168.1.10";
        QTest::newRow("a dot after a full field is not a second move") << "10.255.1.2"
                                                                       << "10.255.1.2";
        // A field's value is clamped, so 300 and 999 both become 255.
        QTest::newRow("values above 255 are clamped") << "300.1.2.999"
                                                      << "255.1.2.255";
        QTest::newRow("letters are dropped") << "1a.b2.3.4"
                                             << "1.2.3.4";
        QTest::newRow("a lone dot stays in its field") << ".5.6.7.8"
                                                       << "5.6.7.8";
    }

    void addressEntryTypesLikeAnAddressControl() {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        CIpAddressEdit edit;
        edit.show();
        QApplication::setActiveWindow(&edit);
        QVERIFY(QTest::qWaitForWindowActive(&edit));
        edit.Field(0)->setFocus();
        // Each key goes to whichever field holds the focus at that moment, so the test follows the
        // edit's own moves between fields.
        for (QChar c : typed) {
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            QTest::keyClick(focus, c.toLatin1());
        }
        QCOMPARE(edit.Text(), address);
    }

    void addressEntryTakesAPastedAddressAndBackspaceGoesBack() {
        CIpAddressEdit edit;
        edit.show();
        QApplication::setActiveWindow(&edit);
        QVERIFY(QTest::qWaitForWindowActive(&edit));
        edit.Field(0)->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("10.20.30.40"));
        QTest::keySequence(edit.Field(0), QKeySequence::Paste);
        QCOMPARE(edit.Text(), QStringLiteral("10.20.30.40"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit.Field(3)));
        // Backspace through the last field and on into the one before it.
        for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        // After the paste the focus is in the last field. Two backspaces empty it, and the third
        // moves back into field 2 and deletes its last digit; the empty field reads as 0, so the
        // text becomes 10.20.3.0.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit.Field(2)));
        QCOMPARE(edit.Text(), QStringLiteral("10.20.3.0"));
    }

  private:
    std::unique_ptr<CFakeDevice> dev;
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
