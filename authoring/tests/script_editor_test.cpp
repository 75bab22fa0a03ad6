// The script editor against a scripted device: the editor's colouring and folding, opening,
// the running guard, what a compile sends and shows, and a dialog without editor.
#include <Qsci/qsciscintillabase.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "authoring/dlg_script_editor.h"
#include "device/fake_device.h"
#include "frame_recorder.h"
#include "model/device_model.h"
#include "ui/tests/test_support.h"

namespace {
using Sci = QsciScintillaBase;
// The component that init() fills with a script and a successful compile report before each test.
const QString kComp = QStringLiteral("用户自定义组件-1");

// Reads the whole document through Scintilla messages: SCI_GETTEXT gets n+1 bytes of room for its
// terminating NUL, and the buffer is then cut back to n and decoded as UTF-8.
QString EditorText(Sci* e) {
    long n = e->SendScintilla(Sci::SCI_GETTEXTLENGTH);
    QByteArray text(n + 1, '\0');
    e->SendScintilla(Sci::SCI_GETTEXT, (unsigned long)(n + 1), static_cast<void*>(text.data()));
    text.resize(n);
    return QString::fromUtf8(text);
}

// Colours the whole document at once (end -1), so style queries made right after see the lexer's
// result without waiting for idle styling.
void SetText(Sci* e, const QString& text) {
    e->SendScintilla(Sci::SCI_SETTEXT, text.toUtf8().constData());
    e->SendScintilla(Sci::SCI_COLOURISE, 0UL, -1L);
}

// Scintilla positions are byte offsets, so the word is found in the UTF-8 bytes: in "// 注释\nif
// ..." the "if" is at byte 10, not at character 6.
int StyleAt(Sci* e, const QString& text, const QString& word) {
    return int(
        e->SendScintilla(Sci::SCI_GETSTYLEAT, (unsigned long)text.toUtf8().indexOf(word.toUtf8())));
}

// Only attribute writes count, so the reads a dialog makes never change what the tests compare.
QStringList Writes(const CFakeDevice& d) {
    QStringList out;
    for (const QString& l : d.m_log)
        if (l.startsWith("SetAttributeVal")) out << l;
    return out;
}
}  // namespace

// The device, model and frame recorder are shared by all test slots; init() puts them back into a
// known state before each one.
class ScriptEditorTest : public QObject {
    Q_OBJECT
    CFakeDevice device;
    CDeviceModel model{device};
    CFrameRecorder frame;

  private slots:
    // Restores the script, a successful report and a stopped device, clears the device log and
    // drains the frame recorder, so no test sees another's writes or notifications.
    void init() {
        device.m_log.clear();
        device.SetValue(kComp, "脚本代码", "input a\noutput y\ny = a * 2\n");
        device.SetValue(kComp, "编译信息", "编译成功: 输入1个, 输出1个, 属性0个, 引用0个");
        device.SetValue("组件管理器", "运行状态", "false");
        frame.Take();
    }

    void theEditorColoursKeywordsCommentsAndNumbers() {
        CDlgScriptEditor dlg(model, kComp, &frame);
        Sci* e = dlg.Editor();
        QVERIFY(e);
        const QString text = "// 注释\nif x > 10 then y = 1 end\n";
        SetText(e, text);
        QCOMPARE(StyleAt(e, text, "//"), 2);  // line comment
        QCOMPARE(StyleAt(e, text, "if"), 5);  // keyword
        QCOMPARE(StyleAt(e, text, "end"), 5);
        QCOMPARE(StyleAt(e, text, "10"), 4);  // number
        QCOMPARE(StyleAt(e, text, ">"), 10);  // operator
        // Scintilla colours are 0xBBGGRR, so 128 << 16 is a dark blue foreground for the keyword
        // style, and the default style's background below is red 255, green 255, blue 225.
        QCOMPARE(e->SendScintilla(Sci::SCI_STYLEGETFORE, 5UL), 128L << 16);
        QCOMPARE(e->SendScintilla(Sci::SCI_STYLEGETBOLD, 5UL), 1L);
        QCOMPARE(e->SendScintilla(Sci::SCI_STYLEGETBACK, 32UL), 255L | 255L << 8 | 225L << 16);
        QCOMPARE(uint32_t(e->SendScintilla(Sci::SCI_GETMARGINMASKN, 2UL)),
                 uint32_t(Sci::SC_MASK_FOLDERS));
        QCOMPARE(e->SendScintilla(Sci::SCI_GETMARGINTYPEN, 1UL), long(Sci::SC_MARGIN_NUMBER));
        QCOMPARE(e->SendScintilla(Sci::SCI_GETTABWIDTH), 4L);
    }

    void aClickInEitherMarginTogglesTheFoldOfItsLine() {
        CDlgScriptEditor dlg(model, kComp, &frame);
        Sci* e = dlg.Editor();
        SetText(e, "//{ 判断\nif a > 1 then\n  y = 1\nend\n//}\ny = 0\n");
        QVERIFY(e->SendScintilla(Sci::SCI_GETFOLDLEVEL, 0UL) & Sci::SC_FOLDLEVELHEADERFLAG);
        long line0 = e->SendScintilla(Sci::SCI_POSITIONFROMLINE, 0UL);
        QCOMPARE(e->SendScintilla(Sci::SCI_GETFOLDEXPANDED, 0UL), 1L);
        emit e->SCN_MARGINCLICK(int(line0) + 2, 0, 2);  // fold margin
        QCOMPARE(e->SendScintilla(Sci::SCI_GETFOLDEXPANDED, 0UL), 0L);
        QCOMPARE(e->SendScintilla(Sci::SCI_GETLINEVISIBLE, 2UL), 0L);
        emit e->SCN_MARGINCLICK(int(line0), 0, 1);  // line-number margin
        QCOMPARE(e->SendScintilla(Sci::SCI_GETFOLDEXPANDED, 0UL), 1L);
        QCOMPARE(e->SendScintilla(Sci::SCI_GETLINEVISIBLE, 2UL), 1L);
    }

    // A component whose script can be read loads it and leaves the result pane empty; "-9" has no
    // script, so Load returns false, says so once and leaves the editor empty.
    void openingShowsTheScriptOrSaysItCouldNotBeRead() {
        CRecordingService service;
        CDlgScriptEditor dlg(model, kComp, &frame);
        QVERIFY(dlg.Load());
        QCOMPARE(EditorText(dlg.Editor()), QStringLiteral("input a\noutput y\ny = a * 2\n"));
        QVERIFY(service.informs.isEmpty());
        QVERIFY(dlg.findChild<QPlainTextEdit*>("resultEdit")->toPlainText().isEmpty());

        CDlgScriptEditor other(model, "用户自定义组件-9", &frame);
        QVERIFY(!other.Load());
        QCOMPARE(service.informs, QStringList({"通讯异常，无法获取源代码!"}));
        QCOMPARE(EditorText(other.Editor()), QString());
    }

    // With the device running, a compile only shows the stop-the-project message: nothing is
    // written and the frame is not told.
    void aRunningDeviceRefusesTheCompile() {
        CRecordingService service;
        device.SetValue("组件管理器", "运行状态", "true");
        CDlgScriptEditor dlg(model, kComp, &frame);
        dlg.Load();
        dlg.findChild<QPushButton*>("compileButton")->click();
        QCOMPARE(service.informs, QStringList({"请停止工程，然后再修改程序!"}));
        QVERIFY(Writes(device).isEmpty());
        QVERIFY(frame.Take().isEmpty());
    }

    // A device that refuses the run-state read is treated as stopped, so the script is written
    // without a message.
    void anUnreadableRunningStateCountsAsStopped() {
        CRecordingService service;
        CFakeDevice d;  // no "运行状态": the read is refused
        d.SetValue(kComp, "脚本代码", "x = 1");
        CDeviceModel m(d);
        CDlgScriptEditor dlg(m, kComp, &frame);
        dlg.Load();
        dlg.Compile();
        QCOMPARE(Writes(d), QStringList({"SetAttributeVal 用户自定义组件-1.脚本代码=x = 1"}));
        QVERIFY(service.informs.isEmpty());
        QCOMPARE(dlg.Result(), QString());  // no "编译信息": the report is emptied
    }

    // Each compile writes the editor's current text and tells the frame once, and the pane shows
    // whatever report the device holds at that moment, here the newer failure.
    void twoCompilesWriteTwiceAndShowTheNewerReport() {
        CRecordingService service;
        CDlgScriptEditor dlg(model, kComp, &frame);
        dlg.Load();
        dlg.Compile();
        QCOMPARE(dlg.findChild<QPlainTextEdit*>("resultEdit")->toPlainText(),
                 QStringLiteral("编译成功: 输入1个, 输出1个, 属性0个, 引用0个"));
        SetText(dlg.Editor(), "y = (");
        device.SetValue(kComp, "编译信息", "编译失败\n第1行: 缺少 )");
        dlg.findChild<QPushButton*>("compileButton")->click();
        QCOMPARE(
            Writes(device),
            QStringList({"SetAttributeVal 用户自定义组件-1.脚本代码=input a\noutput y\ny = a * 2\n",
                         "SetAttributeVal 用户自定义组件-1.脚本代码=y = ("}));
        QCOMPARE(dlg.findChild<QPlainTextEdit*>("resultEdit")->toPlainText(),
                 QStringLiteral("编译失败\n第1行: 缺少 )"));
        QCOMPARE(frame.Take(),
                 QStringList({"changed 用户自定义组件-1", "changed 用户自定义组件-1"}));
        QVERIFY(service.informs.isEmpty());
    }

    // The script is all ASCII, so the characters after '=' in the logged write equal the bytes
    // sent: 9000 become kMaxScriptBytes.
    void aLongScriptIsCutToTheDevicesLimit() {
        CDlgScriptEditor dlg(model, kComp, &frame);
        SetText(dlg.Editor(), QString(9000, 'a'));
        dlg.Compile();
        QStringList writes = Writes(device);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].size() - writes[0].indexOf('=') - 1, CDlgScriptEditor::kMaxScriptBytes);
    }

    // The rows count each of these Chinese characters as two bytes: "定时器" in 5 bytes keeps "定时" (4
    // bytes), since a third character would need 6, and "a定b" in 2 keeps only "a", because 定 would
    // end at byte 3.
    void theCutKeepsWholeCharacters_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("sent");
        QTest::newRow("fits") << "abc" << 3 << "abc";
        QTest::newRow("ascii") << "abcd" << 3 << "abc";
        QTest::newRow("two-byte characters") << "定时器" << 5 << "定时";
        QTest::newRow("mixed") << "a定b" << 2 << "a";
        QTest::newRow("exactly") << "a定" << 3 << "a定";
    }
    void theCutKeepsWholeCharacters() {
        QFETCH(QString, script);
        QFETCH(int, bytes);
        QFETCH(QString, sent);
        QCOMPARE(CDlgScriptEditor::CutToBytes(script, bytes), sent);
    }

    // Only a "第N行" at the start of the report's second line counts, and its first number wins;
    // anything else, including a number too large for int, gives 0.
    void theReportNamesTheFailingLine_data() {
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("line");
        QTest::newRow("failed") << "编译失败\n第3行: 缺少 )" << 3;
        QTest::newRow("a second line named in the reason")
            << "编译失败\n第12行: 缺少 end (第4行的 if 没有结束)" << 12;
        QTest::newRow("compiled") << "编译成功: 输入1个, 输出1个, 属性0个, 引用0个" << 0;
        QTest::newRow("failed without a line") << "编译失败" << 0;
        QTest::newRow("a line not at the start") << "编译失败\n参见 第5行" << 0;
        QTest::newRow("no number that fits") << "编译失败\n第99999999999行: x" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void theReportNamesTheFailingLine() {
        QFETCH(QString, report);
        QFETCH(int, line);
        QCOMPARE(CDlgScriptEditor::FailingLine(report), line);
    }

    void aFailedCompileMarksItsLineInViewUntilTheNextDownload() {
        CDlgScriptEditor dlg(model, kComp, &frame);
        dlg.resize(600, 400);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        Sci* e = dlg.Editor();
        QString script;
        for (int i = 1; i <= 80; ++i) script += QStringLiteral("x%1 = %1\n").arg(i);
        SetText(e, script);
        device.SetValue(kComp, "编译信息", "编译失败\n第70行: 缺少 )");
        dlg.Compile();
        // Marker numbers are bit indexes in the mask that SCI_MARKERNEXT searches.
        const unsigned long mask = 1UL << CDlgScriptEditor::kErrorMarker;
        QCOMPARE(e->SendScintilla(Sci::SCI_MARKERNEXT, 0UL, mask), 69L);
        QCOMPARE(e->SendScintilla(Sci::SCI_MARKERNEXT, 70UL, mask), -1L);
        const long first = e->SendScintilla(Sci::SCI_GETFIRSTVISIBLELINE);
        const long shown = e->SendScintilla(Sci::SCI_LINESONSCREEN);
        QVERIFY2(first <= 69 && 69 < first + shown, qPrintable(QString::number(first)));

        // A line past the end of the text is the last line.
        SetText(e, "y = (\n");
        device.SetValue(kComp, "编译信息", "编译失败\n第3行: 缺少 )");
        dlg.Compile();
        QCOMPARE(e->SendScintilla(Sci::SCI_MARKERNEXT, 0UL, mask), 1L);

        device.SetValue(kComp, "编译信息", "编译成功: 输入0个, 输出0个, 属性0个, 引用0个");
        dlg.Compile();
        // A successful compile removes the old marker.
        QCOMPARE(e->SendScintilla(Sci::SCI_MARKERNEXT, 0UL, mask), -1L);
    }

    // A factory that gives no editor leaves the compile button disabled, and Load and Compile send
    // nothing; the factory is reset right after construction so the later tests get a real editor.
    void withoutAnEditorNothingIsSent() {
        CDlgScriptEditor::SetEditorFactory([](QWidget*) -> QsciScintillaBase* { return nullptr; });
        CDlgScriptEditor dlg(model, kComp, &frame);
        CDlgScriptEditor::SetEditorFactory({});
        QVERIFY(!dlg.Editor());
        QVERIFY(!dlg.findChild<QPushButton*>("compileButton")->isEnabled());
        dlg.Load();
        dlg.Compile();
        QVERIFY(Writes(device).isEmpty());
        QVERIFY(frame.Take().isEmpty());
    }
};

QTEST_MAIN(ScriptEditorTest)
#include "script_editor_test.moc"
