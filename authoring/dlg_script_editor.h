// CDlgScriptEditor ("脚本编辑窗口"): the script of one user-defined component in a colouring,
// folding code editor. "下载并编译" writes the script through the device model (the device
// compiles it), shows the device's compile report ("编译信息"), which every pane showing the
// component then shows too, and tells the frame that the component's box may have changed (a
// script declares the component's slots). When the report names the failing line, that line
// is marked in the editor's margin and scrolled into view until the next download. The dialog
// stays open for the next compile.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

#include "ui/frame_notifier.h"

class CDeviceModel;

class QPlainTextEdit;
class QPushButton;
class QsciScintillaBase;

class CDlgScriptEditor : public QDialog {
    Q_OBJECT
  public:
    // The device takes at most this many bytes (GBK) of script.
    static constexpr int kMaxScriptBytes = 8191;

    // component: the user-defined component's full name; notifier hears that the component
    // changed (nobody when null).
    CDlgScriptEditor(CDeviceModel& model, const QString& component, CFrameNotifier* notifier,
                     QWidget* parent = nullptr);

    // Reads "脚本代码" into the editor; false (after the message "通讯异常，无法获取源代码!") when
    // no value came, the editor then stays empty.
    bool Load();

    // "下载并编译".
    void Compile();

    // The editor, or null when it could not be created.
    QsciScintillaBase* Editor() const { return m_editor; }
    QString Result() const { return m_report; }

    // The editor factory used by later dialogs; a factory that returns null stands for an
    // editor component that cannot be created. An empty function restores the default.
    using EditorFactory = std::function<QsciScintillaBase*(QWidget* parent)>;
    static void SetEditorFactory(EditorFactory factory);

    // The script as sent: at most maxBytes bytes of its GBK form, never half a character.
    static QString CutToBytes(const QString& script, int maxBytes);

    // The marker of the line a compile report names as failing (margin 0).
    static constexpr int kErrorMarker = 0;
    // The failing line (1 for the first) named by a compile report such as "编译失败\n第3行:
    // ...", or 0 when the report names none (a successful compile, an unknown format).
    static int FailingLine(const QString& report);

  private:
    void Configure();
    void OnMarginClick(int position);
    // Marks the failing line named by the report (clearing any earlier mark) and shows it.
    void MarkFailingLine(const QString& report);
    QString EditorText() const;

    CDeviceModel& m_model;
    QString m_component;
    QPointer<CFrameNotifier> m_notifier;
    QsciScintillaBase* m_editor = nullptr;
    QString m_report;
    QPlainTextEdit* m_result;
    QPushButton* m_compile;
};
