/*
 * Builds the script dialog around a Scintilla editor, or around a disabled placeholder when the
 * editor factory yields none, and runs the download-and-compile cycle against the device model.
 * Load fills the editor from the component's script attribute. Compile checks the run state, cuts
 * the text to the device's byte limit, writes it, reads the compile report back and hands it to
 * MarkFailingLine, which parses it with FailingLine and moves the error markers. Configure sets up
 * styles, margins and fold markers once, right after the editor is created, and later calls rely
 * on that setup. Editor calls are guarded by a null check, except in EditorText and OnMarginClick,
 * which are reached only when an editor exists.
 */
#include "authoring/dlg_script_editor.h"

#include <Qsci/qsciscintillabase.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "device/gbk_text.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"
#include "ui/frame_notifier.h"
#include "ui/message_service.h"

namespace {
using Sci = QsciScintillaBase;

// The attribute names come from the vocabulary header's macros. The script attribute is read by
// Load and written by Compile; the report attribute is only read.
const QString kAttrScript = QStringLiteral(KVS_ATTR_SCRIPT);
const QString kAttrReport = QStringLiteral(KVS_ATTR_COMPILE_REPORT);

// Packs a colour the way Scintilla expects it, with red in the lowest byte: Rgb(255, 0, 0) is 0xFF
// and Rgb(0, 0, 255) is 0xFF0000.
constexpr long Rgb(int r, int g, int b) { return long(r) | long(g) << 8 | long(b) << 16; }

// Tints the whole failing line; it sits in no margin's mask.
constexpr int kErrorLineMarker = 1;

// One factory is shared by the whole program through a function-local static. It starts empty, so
// the constructor falls back to a plain QsciScintillaBase until SetEditorFactory installs one.
CDlgScriptEditor::EditorFactory& Factory() {
    static CDlgScriptEditor::EditorFactory factory;
    return factory;
}
}  // namespace

// This affects only dialogs constructed afterwards, because each constructor reads the factory
// once.
void CDlgScriptEditor::SetEditorFactory(EditorFactory factory) { Factory() = std::move(factory); }

// Returns the input unchanged when its GBK form already fits. Otherwise it walks the bytes one
// character at a time and keeps the longest prefix that fits. Example: two ASCII letters followed
// by one two-byte character make 4 bytes; with maxBytes 3 the walk reaches end 2, the next
// character would end at 4, which is more than 3, so the result is the two letters.
QString CDlgScriptEditor::CutToBytes(const QString& script, int maxBytes) {
    QByteArray gbk = ToGbk(script);
    if (gbk.size() <= maxBytes) return script;
    // GBK characters are one byte below 0x80 and two bytes from a lead byte 0x81..0xFE on.
    qsizetype end = 0;
    while (end < gbk.size()) {
        qsizetype width = (uchar(gbk[end]) >= 0x81 && uchar(gbk[end]) <= 0xFE) ? 2 : 1;
        // Stopping before a character that would cross the limit keeps a lead byte from being sent
        // without its second byte.
        if (end + width > maxBytes) break;
        end += width;
    }
    return FromGbk(gbk.constData(), end);
}

CDlgScriptEditor::CDlgScriptEditor(CDeviceModel& model, const QString& component,
                                   CFrameNotifier* notifier, QWidget* parent)
    : QDialog(parent), m_model(model), m_component(component), m_notifier(notifier) {
    setObjectName(QStringLiteral("CDlgScriptEditor"));
    setWindowTitle(QStringLiteral("脚本编辑窗口"));
    resize(760, 620);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("脚本编辑窗口"), this));
    // An installed factory may return null, while the default path always yields an editor.
    // Configure and the margin-click connection need an editor, so they run only in this branch.
    m_editor = Factory() ? Factory()(this) : new QsciScintillaBase(this);
    if (m_editor) {
        m_editor->setObjectName(QStringLiteral("scriptEditor"));
        m_editor->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(m_editor, 1);
        Configure();
        // The clicked margin's number is dropped, so a click in the line-number margin toggles
        // folding just as a click in the fold margin does.
        connect(m_editor, &QsciScintillaBase::SCN_MARGINCLICK, this,
                [this](int position, int, int) { OnMarginClick(position); });
    } else {
        // Without an editor the dialog shows a disabled placeholder where it would be.
        auto* placeholder = new QPlainTextEdit(this);
        placeholder->setEnabled(false);
        layout->addWidget(placeholder, 1);
    }
    layout->addWidget(new QLabel(QStringLiteral("编译结果"), this));
    m_result = new QPlainTextEdit(this);
    m_result->setObjectName(QStringLiteral("resultEdit"));
    m_result->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_result->setFixedHeight(90);
    layout->addWidget(m_result);

    m_compile = new QPushButton(QStringLiteral("下载并编译"), this);
    m_compile->setObjectName(QStringLiteral("compileButton"));
    m_compile->setDefault(true);
    m_compile->setEnabled(m_editor != nullptr);  // nothing to send without an editor
    auto* quit = new QPushButton(QStringLiteral("退  出"), this);
    quit->setObjectName(QStringLiteral("exitButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_compile);
    buttons->addWidget(quit);
    layout->addLayout(buttons);

    connect(m_compile, &QPushButton::clicked, this, &CDlgScriptEditor::Compile);
    // Exit only closes the dialog; nothing is written on the way out.
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgScriptEditor::Configure() {
    Sci* e = m_editor;
    e->SendScintilla(Sci::SCI_SETLEXER, Sci::SCLEX_CPP);
    e->SendScintilla(Sci::SCI_SETKEYWORDS, 0UL, "if then else end do while input output ref attr ");
    e->SendScintilla(Sci::SCI_SETTABWIDTH, 4);

    e->SendScintilla(Sci::SCI_STYLESETFORE, Sci::STYLE_DEFAULT, Rgb(0, 0, 0));
    e->SendScintilla(Sci::SCI_STYLESETBACK, Sci::STYLE_DEFAULT, Rgb(255, 255, 225));
    e->SendScintilla(Sci::SCI_STYLESETSIZE, Sci::STYLE_DEFAULT, 11);
    e->SendScintilla(Sci::SCI_STYLESETFONT, Sci::STYLE_DEFAULT, "Verdana");
    // SCI_STYLECLEARALL copies the default style into every style, so the per-style settings below
    // must follow it or they would be overwritten. After it every style has the cream background
    // until the loop gives the listed ones white.
    e->SendScintilla(Sci::SCI_STYLECLEARALL);

    struct Style {
        int style;
        long fore;
        bool bold;
    };
    // These are foreground colours for the C++ lexer's style numbers. Any style not listed keeps
    // the default black on cream.
    const Style styles[] = {
        {0, Rgb(0, 0, 0), false},      {1, Rgb(255, 0, 0), false},   {2, Rgb(128, 128, 128), false},
        {3, Rgb(0, 128, 0), false},    {15, Rgb(0, 128, 0), false},  {17, Rgb(0, 128, 0), false},
        {18, Rgb(0, 128, 0), false},   {4, Rgb(0, 128, 128), false}, {5, Rgb(0, 0, 128), true},
        {6, Rgb(128, 0, 128), false},  {11, Rgb(0, 0, 0), false},    {9, Rgb(128, 0, 0), false},
        {10, Rgb(128, 128, 0), false},
    };
    for (const Style& s : styles) {
        e->SendScintilla(Sci::SCI_STYLESETFORE, s.style, s.fore);
        e->SendScintilla(Sci::SCI_STYLESETBACK, s.style, Rgb(255, 255, 255));
        // Bold is only ever switched on. Styles marked false keep what STYLECLEARALL copied from
        // the default style, and no bold was set there.
        if (s.bold) e->SendScintilla(Sci::SCI_STYLESETBOLD, s.style, 1L);
    }

    // Margin 2 holds the fold markers and margin 1 the line numbers. Both are click-sensitive,
    // which is what lets SCN_MARGINCLICK reach OnMarginClick.
    e->SendScintilla(Sci::SCI_SETMARGINWIDTHN, 2, 16L);
    e->SendScintilla(Sci::SCI_SETMARGINSENSITIVEN, 2, 1L);
    e->SendScintilla(Sci::SCI_SETMARGINTYPEN, 2, long(Sci::SC_MARGIN_SYMBOL));
    e->SendScintilla(Sci::SCI_SETMARGINMASKN, 2, long(Sci::SC_MASK_FOLDERS));
    e->SendScintilla(Sci::SCI_SETMARGINWIDTHN, 1, 32L);
    e->SendScintilla(Sci::SCI_SETMARGINSENSITIVEN, 1, 1L);
    e->SendScintilla(Sci::SCI_SETMARGINTYPEN, 1, long(Sci::SC_MARGIN_NUMBER));

    // The lexer computes fold levels only with "fold" set; the next property adds comment folding
    // on top of it.
    e->SendScintilla(Sci::SCI_SETPROPERTY, "fold", "1");
    // The script language has no braces: comment blocks, and the regions between "//{" and
    // "//}", are what folds.
    e->SendScintilla(Sci::SCI_SETPROPERTY, "fold.comment", "1");

    struct Marker {
        int number, symbol;
        long fore, back;
    };
    const long white = Rgb(255, 255, 255), black = Rgb(0, 0, 0);
    // Only the open header gets a blue background, which sets it apart from the black closed one.
    // The sub, tail, end and mid markers are SC_MARK_EMPTY, so the fold margin shows plus and
    // minus boxes on header lines and nothing on the lines in between.
    const Marker markers[] = {
        {Sci::SC_MARKNUM_FOLDEROPEN, Sci::SC_MARK_MINUS, white, Rgb(0, 0, 255)},
        {Sci::SC_MARKNUM_FOLDER, Sci::SC_MARK_PLUS, white, black},
        {Sci::SC_MARKNUM_FOLDERSUB, Sci::SC_MARK_EMPTY, white, black},
        {Sci::SC_MARKNUM_FOLDERTAIL, Sci::SC_MARK_EMPTY, white, black},
        {Sci::SC_MARKNUM_FOLDEREND, Sci::SC_MARK_EMPTY, white, black},
        {Sci::SC_MARKNUM_FOLDEROPENMID, Sci::SC_MARK_EMPTY, white, black},
        {Sci::SC_MARKNUM_FOLDERMIDTAIL, Sci::SC_MARK_EMPTY, white, black},
    };
    for (const Marker& m : markers) {
        e->SendScintilla(Sci::SCI_MARKERDEFINE, m.number, long(m.symbol));
        e->SendScintilla(Sci::SCI_MARKERSETFORE, m.number, m.fore);
        e->SendScintilla(Sci::SCI_MARKERSETBACK, m.number, m.back);
    }

    // Margin 0 shows the failing line of the last compile: a red circle, the line tinted.
    e->SendScintilla(Sci::SCI_SETMARGINTYPEN, 0, long(Sci::SC_MARGIN_SYMBOL));
    e->SendScintilla(Sci::SCI_SETMARGINWIDTHN, 0, 14L);
    // The mask lets only kErrorMarker (bit 0) into margin 0. kErrorLineMarker, bit 1, is drawn as
    // the line's background instead.
    e->SendScintilla(Sci::SCI_SETMARGINMASKN, 0, long(1 << kErrorMarker));
    e->SendScintilla(Sci::SCI_MARKERDEFINE, kErrorMarker, long(Sci::SC_MARK_CIRCLE));
    e->SendScintilla(Sci::SCI_MARKERSETFORE, kErrorMarker, Rgb(128, 0, 0));
    e->SendScintilla(Sci::SCI_MARKERSETBACK, kErrorMarker, Rgb(230, 0, 0));
    e->SendScintilla(Sci::SCI_MARKERDEFINE, kErrorLineMarker, long(Sci::SC_MARK_BACKGROUND));
    e->SendScintilla(Sci::SCI_MARKERSETBACK, kErrorLineMarker, Rgb(255, 215, 215));

    e->SendScintilla(Sci::SCI_AUTOCSETSEPARATOR, 10);
    e->SendScintilla(Sci::SCI_SETMOUSEDWELLTIME, 1000);
    e->SendScintilla(Sci::SCI_SETMULTIPLESELECTION, 1);
    // The program's texts are Unicode; the editor holds them as UTF-8.
    e->SendScintilla(Sci::SCI_SETCODEPAGE, long(Sci::SC_CP_UTF8));
}

// Reads through the model. On failure the user is told, and the editor keeps what it held, which
// right after construction is nothing.
bool CDlgScriptEditor::Load() {
    DeviceResult<QString> script = m_model.ReadValue(m_component, kAttrScript);
    if (!script.Ok()) {
        CMessageService::Get().Inform(this, QStringLiteral("通讯异常，无法获取源代码!"));
        return false;
    }
    if (m_editor) {
        m_editor->SendScintilla(Sci::SCI_SETTEXT, script.value.toUtf8().constData());
        // Emptying the undo history stops undo from taking the editor back to its empty state
        // before the load.
        m_editor->SendScintilla(Sci::SCI_EMPTYUNDOBUFFER);
    }
    return true;
}

// Scintilla's GETTEXT takes the buffer size including the terminating NUL. One extra byte is
// therefore allocated and cut off again before the UTF-8 is decoded.
QString CDlgScriptEditor::EditorText() const {
    long length = m_editor->SendScintilla(Sci::SCI_GETTEXTLENGTH);
    QByteArray utf8(length + 1, '\0');
    m_editor->SendScintilla(Sci::SCI_GETTEXT, (unsigned long)(length + 1),
                            static_cast<void*>(utf8.data()));
    utf8.resize(length);
    return QString::fromUtf8(utf8);
}

void CDlgScriptEditor::Compile() {
    if (!m_editor) return;
    // The operation object lives until Compile returns. The run-state read, the write and the
    // report read all happen within its scope, and so does the early return for a running project.
    CDeviceOperation operation(m_model.Device(), QStringLiteral("下载并编译"));
    // Without an answer the state known before counts.
    m_model.ReadRunState();
    // A running project stops the download before anything is written, so the device's script
    // stays as it was.
    if (m_model.IsRunning()) {
        CMessageService::Get().Inform(this, QStringLiteral("请停止工程，然后再修改程序!"));
        return;
    }
    // The mark belongs to the last download: this one may have mended the line.
    MarkFailingLine(QString());
    const QString whole = EditorText();
    const QString script = CutToBytes(whole, kMaxScriptBytes);
    // Character counts are compared here. A cut always drops at least one character, so a changed
    // count means exactly that bytes were left out.
    if (script.size() != whole.size())
        m_model.Device().Log(
            LogLevel::Error,
            QStringLiteral("脚本超过%1字节，只下载了前%1字节").arg(kMaxScriptBytes));
    // The possibly shortened text is what gets written. Compile goes on to read the report
    // whatever the write did.
    m_model.WriteValue(m_component, kAttrScript, script, true);
    DeviceResult<QString> report = m_model.ReadValue(m_component, kAttrReport);
    // An unanswered report read leaves an empty report. That clears the result box and, through
    // MarkFailingLine, every mark.
    m_report = report.Ok() ? report.value : QString();
    m_result->setPlainText(m_report);
    MarkFailingLine(m_report);
    // The notification goes out after every download that got past the run-state check, whether
    // the compile succeeded or not.
    if (m_notifier) m_notifier->ReportComponentChanged(m_component);
}

void CDlgScriptEditor::OnMarginClick(int position) {
    // The click position is converted to a line number, and that line's fold is toggled.
    long line = m_editor->SendScintilla(Sci::SCI_LINEFROMPOSITION, (unsigned long)position);
    m_editor->SendScintilla(Sci::SCI_TOGGLEFOLD, (unsigned long)line);
}

// Example: "编译失败\n第12行: ..." gives 12. A report starting "编译成功" gives 0 because of the prefix
// check, and so does a failure report with no "第N行" line.
int CDlgScriptEditor::FailingLine(const QString& report) {
    // The controller reports a failure as "编译失败" and, on a line of its own, "第N行: why".
    if (!report.startsWith(QStringLiteral("编译失败"))) return 0;
    // MultilineOption lets ^ match after each newline, so the line number may stand on any line of
    // the report. Nine digits at most always fit in an int.
    static const QRegularExpression line(QStringLiteral("^第(\\d{1,9})行"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(report);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

void CDlgScriptEditor::MarkFailingLine(const QString& report) {
    if (!m_editor) return;
    // Both markers are cleared first, so an empty or successful report leaves no mark at all.
    m_editor->SendScintilla(Sci::SCI_MARKERDELETEALL, kErrorMarker);
    m_editor->SendScintilla(Sci::SCI_MARKERDELETEALL, kErrorLineMarker);
    const int number = FailingLine(report);
    if (number <= 0) return;
    // A line past the end (an unfinished statement at the end of the text) is the last one.
    const long lines = m_editor->SendScintilla(Sci::SCI_GETLINECOUNT);
    const long line = std::min<long>(number, lines) - 1;
    m_editor->SendScintilla(Sci::SCI_MARKERADD, (unsigned long)line, long(kErrorMarker));
    m_editor->SendScintilla(Sci::SCI_MARKERADD, (unsigned long)line, long(kErrorLineMarker));
    // Unfolded if it was folded away, then scrolled to with the caret on it.
    m_editor->SendScintilla(Sci::SCI_ENSUREVISIBLEENFORCEPOLICY, (unsigned long)line);
    m_editor->SendScintilla(Sci::SCI_GOTOLINE, (unsigned long)line);
}
