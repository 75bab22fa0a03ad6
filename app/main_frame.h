// CMainFrame: the main window. It owns the device-call layer (the program's one CDevice, with
// the busy-cursor hook) and beside it the device model (CDeviceModel), the one place that
// knows what the program has read of the device, whether a device is connected and whether its
// work loop runs; every command's enable rule follows from those two. The frame hands the model
// to the panes and dialogs (the device itself to the dialogs that do not touch components),
// opens and closes the link, drives the device through the component manager, prints
// unsolicited device messages and lets monitor events update the model. Project files are the
// document's (CKorvessaDoc); the panes' requests (CFrameNotifier) are carried out by the
// coordinator (CFrameCoordinator); commands are a registry that later modules attach to.
//
// Attach points for later modules: AttachView (the central widget and IDiagramView),
// AttachGrid (the "属性" pane's content and IPropertyGrid), AttachStrip (the "逻辑分析仪"
// pane's content and ISamplingStrip), Commands() (handlers and enable rules), Document() (the
// view's IDiagramDocument), Model(), Notifier() and Device().
//
// Threads: everything runs on the user-interface thread except OnDeviceMessage, which the
// device layer calls on the library's receive thread; it reads no frame state, logs through
// the device (whose lines reach the output pane in batches, COutputIntake) and queues a
// monitor event's value to the model.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/korvessa_doc.h"
#include "app/settings_keys.h"
#include "device/device.h"
#include "model/device_model.h"
#include "ui/command_registry.h"
#include "ui/pane_hooks.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QToolBar;
class CAuthoringHooks;
class CBusyCursorHook;
class CComponentTree;
class CDiagramModel;
class CFrameCoordinator;
class CFrameNotifier;
class CKVSWorkBar;
class COutputBar;
class CProjectSnapshots;
class CTrafficPane;

class CLiveValues;
class CKorvessaView;
class CPropertyViewBar;

// How to reach the device: the connection dialog's result.
struct LinkParams {
    LinkWay way = LinkWay::Udp;
    QString linkText;                              // serial initialisation text
    int deviceIndex = 0;                           // USB device index
    std::array<uint8_t, 4> address{127, 0, 0, 1};  // UDP address
};

class CMainFrame : public QMainWindow, public IDocumentFrame {
    Q_OBJECT
  public:
    // 2: the analyzer moved from the right column to the bottom; older layouts are not restored.
    static constexpr int kLayoutVersion = 2;
    // How long the status bar says why a connect found no device (ms).
    static constexpr int kNoAnswerNoticeMs = 5000;
    // The longest wait for the first request of a connection (ms). A controller that is there
    // answers a small read at once: the simulator's round trip is under 0.4 ms over UDP and a
    // few tens of ms through a pseudo terminal, and at 9600 baud the request and its reply
    // spend about 0.1 s on the line. Later requests wait RequestWait().
    static constexpr int kFirstRequestWaitMs = 1500;
    // What a connect says when nothing answered its first request over a way whose frames
    // carry the key: a controller drops frames made with another key without a word.
    static constexpr const char* kNoAnswerKeyHint = "下位机无应答 (秘钥是否正确?)";

    // device: the device-call layer to use (tests pass a scripted one); by default the
    // library's global connection.
    explicit CMainFrame(QWidget* parent = nullptr, std::unique_ptr<CDevice> device = nullptr);
    ~CMainFrame() override;

    bool IsConnected() const { return m_model->Connected(); }
    bool IsRunning() const { return m_model->IsRunning(); }
    FrameState State() const { return {IsConnected(), IsRunning()}; }
    const LinkParams& Link() const { return m_link; }
    CDevice& Device() const { return *m_device; }
    CDeviceModel& Model() const { return *m_model; }
    // Where the panes make their requests of the frame.
    CFrameNotifier& Notifier() const { return *m_notifier; }
    CKorvessaDoc* Document() const { return m_doc.get(); }
    // The snapshot commands, and the snapshot steps of saving, opening and connecting.
    CProjectSnapshots& Snapshots() const { return *m_snapshots; }
    CBusyCursorHook* BusyHook() const { return m_busyHook; }

    // --- commands ------------------------------------------------------------------------------
    // The action of a command id (menus and toolbar share it), or nullptr.
    QAction* Action(int id) const;
    // Carries out a command as its menu entry would (only when it is enabled).
    void Execute(int id);
    // Where modules attach their commands; call UpdateCommandUI after changing a rule.
    CCommandRegistry& Commands() { return m_commands; }
    // Replaces or adds the handler of a command (Commands().Register without a rule).
    void SetCommandHandler(int id, std::function<void()> handler);
    // Re-applies every command's enable rule to its action.
    void UpdateCommandUI();

    void OnConnect();  // the dialog, then ConnectWith
    // Opens the link and reads the device (tree, diagram, strip, running state); when that
    // worked and the open project has a snapshot, says in the output pane whether the device
    // differs from it. Loaded follows, whatever the outcome.
    bool ConnectWith(const LinkParams& params);
    // The pause between opening the link and the first request (100 ms).
    void SetSettleDelay(int ms) { m_settleMs = ms; }
    void OnDisconnect();
    void OnRun();
    void OnStop();
    void OnRestart();
    void OnSaveFlash();
    void OnTest();
    void OnAbout();
    void OnCustomizeToolbar();
    // Reload after a configuration download; false when the tree read failed.
    bool ReloadAfterDownload() override;
    // Clears the device's running project; false on failure (message shown).
    bool ClearProject() override;

    // --- looks and layout ------------------------------------------------------------------------
    int Look() const { return m_look; }
    void SetLook(int id);
    void SaveLayout() const;
    void RestoreLayout();
    // The toolbar's buttons in their order, as command ids (0 = separator).
    static const std::vector<int>& ToolbarLayout();
    std::vector<int> VisibleToolbarButtons() const;
    void SetVisibleToolbarButtons(const std::vector<int>& ids);

    // --- the project document (forwarders kept for the command line and tests) -------------------
    QStringList RecentFiles() const { return m_doc->RecentFiles(); }
    void AddRecentFile(const QString& path) { m_doc->AddRecentFile(path); }
    void OpenDocumentFile(const QString& path) { m_doc->Open(path); }
    void SaveDocumentFile(const QString& path) { m_doc->SaveTo(path); }
    const QString& DocumentPath() const { return m_doc->Path(); }

    // --- panes -----------------------------------------------------------------------------------
    CComponentTree* Tree() const;
    CKVSWorkBar* TreeBar() const { return m_treeBar; }
    COutputBar* OutputBar() const { return m_outputBar; }
    QDockWidget* PropertyBar() const { return m_propertyBar; }
    QDockWidget* AnalyzerBar() const { return m_analyzerBar; }
    // The "通讯记录" pane (closed at first; it observes the link while open) and its dock.
    QDockWidget* TrafficBar() const { return m_trafficBar; }
    CTrafficPane* TrafficPane() const { return m_trafficPane; }
    QToolBar* StandardToolBar() const { return m_toolBar; }
    CFrameCoordinator& Coordinator() const { return *m_coordinator; }
    // The diagram view: its interface, and the widget that becomes the central widget (the
    // frame takes it over; null keeps the current one).
    void AttachView(IDiagramView* view, QWidget* widget = nullptr);
    // The property grid: its interface and the "属性" pane's content.
    void AttachGrid(IPropertyGrid* grid, QWidget* content = nullptr);
    // The sampling strip: its interface and the "逻辑分析仪" pane's content.
    void AttachStrip(ISamplingStrip* strip, QWidget* content = nullptr);

    // "视图" → "实时数值": the values drawn at the slots while connected (kept between runs).
    QAction* LiveValuesAction() const { return m_liveAction; }
    CLiveValues* LiveValues() const { return m_live; }

    // An unsolicited device message (the receive thread calls it through the device layer).
    void OnDeviceMessage(const QByteArray& message);
    // The process-wide toggle of the "test" command (false before its first use).
    static bool TestToggle();

  signals:
    // A connect has ended: the panes show what they read (connected: whether it succeeded).
    void Loaded(bool connected);

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void CreateActions();
    void RegisterCommands();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateDocks();
    void RebuildToolBar(const std::vector<int>& ids);
    // "撤销" and "重做": the diagram's history, named after its next steps.
    void AttachHistory(CDiagramModel& diagram);
    void UpdateRecentMenu();
    // Whether anything answers a first, small request within kFirstRequestWaitMs.
    bool FirstRequestAnswered();
    void WriteManager(const QString& attribute, const QString& value);
    // Starts or stops the live values as the check item and the connection say.
    void UpdateLiveValues();
    void OnLiveSilence(bool silent);

    std::unique_ptr<CDevice> m_device;
    std::unique_ptr<CDeviceModel> m_model;
    CFrameNotifier* m_notifier = nullptr;
    CBusyCursorHook* m_busyHook = nullptr;
    std::unique_ptr<CProjectSnapshots> m_snapshots;
    std::unique_ptr<CKorvessaDoc> m_doc;
    std::unique_ptr<CFrameCoordinator> m_coordinator;
    std::unique_ptr<CAuthoringHooks> m_authoring;
    CCommandRegistry m_commands;

    int m_settleMs = 100;
    LinkParams m_link;
    int m_look = 0;

    std::map<int, QAction*> m_actions;
    QActionGroup* m_lookGroup = nullptr;
    QMenu* m_recentMenu = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QToolBar* m_toolBar = nullptr;
    std::vector<int> m_toolbarButtons;
    QLabel* m_readyLabel = nullptr;
    QLabel* m_zoomLabel = nullptr;  // the diagram's zoom, "100%"

    QAction* m_liveAction = nullptr;
    CLiveValues* m_live = nullptr;
    CKorvessaView* m_view = nullptr;
    CPropertyViewBar* m_grid = nullptr;

    CKVSWorkBar* m_treeBar = nullptr;
    COutputBar* m_outputBar = nullptr;
    QDockWidget* m_propertyBar = nullptr;
    QDockWidget* m_analyzerBar = nullptr;
    QDockWidget* m_trafficBar = nullptr;
    CTrafficPane* m_trafficPane = nullptr;
};
