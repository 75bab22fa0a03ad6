/*
 * Builds the main window that joins one device link, the device model, the project document, its
 * snapshots and the panes. The constructor makes an action for each command-table entry, registers
 * handlers in m_commands, and builds the menus, toolbar, status bar and docks. It then attaches
 * the grid, diagram view and sampling strip through the frame coordinator, and finally creates the
 * start-up document. Triggered actions go through Execute, and UpdateCommandUI re-evaluates the
 * enable rules when the model's connection or run state changes or the edit history moves. The
 * frame is also the document's IDocumentFrame: it reloads or clears the panes after the document's
 * own device step. Look, layout, toolbar buttons, live values and link choice persist in
 * QSettings.
 */
#include "app/main_frame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "analyzer/dialog_waveform.h"
#include "app/frame_coordinator.h"
#include "app/looks.h"
#include "app/output_bar.h"
#include "app/xlog.h"
#include "authoring/authoring_hooks.h"
#include "browser/component_tree.h"
#include "browser/event_monitor.h"
#include "browser/property_view_bar.h"
#include "device/device.h"
#include "device/unsolicited_lines.h"
#include "diagram/korvessa_view.h"
#include "kvs_version.h"
#include "kvsh_vocab.h"
#include "maintenance/dlg_dev_sel.h"
#include "maintenance/dlg_slot_sel.h"
#include "maintenance/link_choice.h"
#include "maintenance/maintenance_commands.h"
#include "model/device_model.h"
#include "model/live_values.h"
#include "snapview/project_snapshots.h"
#include "snapview/snapshot_files.h"
#include "traffic/traffic_pane.h"
#include "ui/busy_hook.h"
#include "ui/commands.h"
#include "ui/dialog_buttons.h"
#include "ui/frame_notifier.h"
#include "ui/icons.h"
#include "ui/message_service.h"
#include "ui/user_settings.h"

namespace {
// Names the component whose attributes carry the run state and the restart request.
const QString kManager = QStringLiteral(KVS_COMPONENT_MANAGER);

// Flipped by OnTest on every run and read by TestToggle.
std::atomic<bool> g_testToggle{false};

// Each call opens the same store by organization and application name, so the frame and the
// document share one set of keys.
QSettings Settings() {
    return QSettings(QString::fromUtf8(SettingsKey::kOrganization),
                     QString::fromUtf8(SettingsKey::kApplication));
}

}  // namespace

// Without a device, a CKvsDevice is made. m_model binds to *m_device, so the device must already
// exist when the model is built.
CMainFrame::CMainFrame(QWidget* parent, std::unique_ptr<CDevice> device)
    : QMainWindow(parent),
      m_device(device ? std::move(device) : std::make_unique<CKvsDevice>()),
      m_model(std::make_unique<CDeviceModel>(*m_device)),
      m_notifier(new CFrameNotifier(this)) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowIcon(ApplicationIcon());
    // Every command's enable rule follows the model's two states.
    connect(m_model.get(), &CDeviceModel::ConnectionChanged, this, [this] { UpdateCommandUI(); });
    connect(m_model.get(), &CDeviceModel::RunStateChanged, this, [this] { UpdateCommandUI(); });

    // Every request shows the busy cursor, and the input given while it waited is dropped.
    m_busyHook = new CBusyCursorHook(this);
    // Every device request now shows the busy cursor through this hook. The destructor removes the
    // hook again before the frame goes away.
    m_device->SetBusyHook(m_busyHook);
    m_device->SetMessageHandler([this](const QByteArray& message) { OnDeviceMessage(message); });

    // A stored id outside the look range falls back to kDefaultLook before it is applied and
    // before CreateActions checks its menu entry.
    m_look = Settings().value(SettingsKey::kLook, kDefaultLook).toInt();
    if (!IsLookId(m_look)) m_look = kDefaultLook;
    ApplyLook(m_look);

    // The snapshots are created before the document so that SetSnapshots can point at them. The
    // document receives this frame as its IDocumentFrame and as the parent of its dialogs.
    m_snapshots = std::make_unique<CProjectSnapshots>(*m_device, this);
    m_doc = std::make_unique<CKorvessaDoc>(*m_model, *this, this);
    m_doc->SetSnapshots(m_snapshots.get());
    connect(m_doc.get(), &CKorvessaDoc::TitleChanged, this, [this](const QString& title) {
        // For a new document the caption reads "无标题 - Korvessa".
        setWindowTitle(title + QStringLiteral(" - Korvessa"));
    });
    connect(m_doc.get(), &CKorvessaDoc::RecentFilesChanged, this, [this] { UpdateRecentMenu(); });

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                   QMainWindow::AllowTabbedDocks);
    // The order is needed. RegisterCommands and CreateMenus index m_actions, which CreateActions
    // fills. CreateDocks inserts into m_viewMenu, which CreateMenus sets. The coordinator below
    // takes *Tree() from CreateDocks, and the zoom connection needs m_zoomLabel from
    // CreateStatusBar.
    CreateActions();
    RegisterCommands();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreateDocks();
    // The hooks let the coordinator show a message box, bring up the analyzer pane and reset the
    // property pane's title, without knowing the frame.
    m_coordinator = std::make_unique<CFrameCoordinator>(
        *m_model, *Tree(), *m_notifier,
        CFrameCoordinator::FrameHooks{
            [this](const QString& text) { CMessageService::Get().Inform(this, text); },
            [this] { m_analyzerBar->show(); },
            [this] { m_propertyBar->setWindowTitle(QStringLiteral("属性    ")); }});
    // The property grid fills the "属性" pane; the monitoring command edits the device's table.
    auto* grid = new CPropertyViewBar(*m_model, m_propertyBar);
    // The grid reports through the shared notifier and renames m_propertyBar as its component
    // changes. AttachGrid then registers it with the coordinator and puts it in the pane.
    grid->SetNotifier(m_notifier);
    grid->SetTitleTarget(m_propertyBar);
    AttachGrid(grid, grid);
    m_grid = grid;
    m_commands.Register(ID_EVENT_MONITOR, [this] { RunEventMonitorSettings(*m_model, this); });
    // The work area: the diagram view, coordinated through IDiagramView.
    auto* view = new CKorvessaView(*m_model, this);
    view->SetNotifier(m_notifier);
    view->SetDocument(m_doc.get());
    // This replaces the placeholder work area that CreateDocks set as the central widget.
    AttachView(view, view);
    // The view's own commands: the diagram's export under "文件", zoom and find under "视图",
    // and its zoom in the status bar.
    m_fileMenu->insertAction(m_actions[ID_OPEN_WAVE], view->ExportAction());
    m_viewMenu->addSeparator();
    m_viewMenu->addActions(view->ZoomActions());
    m_viewMenu->addAction(view->FindAction());
    connect(view, &CKorvessaView::ZoomChanged, m_zoomLabel,
            [this](int percent) { m_zoomLabel->setText(QStringLiteral("%1%").arg(percent)); });
    m_view = view;
    // The view's double clicks and F1, and the help command, open the authoring module's
    // dialogs and the manual.
    m_authoring = std::make_unique<CAuthoringHooks>(*m_model, m_notifier);
    // The view calls the authoring hooks for double clicks and F1. The hooks must outlive the
    // view's use of them, so they are held in a member.
    view->SetEditors(m_authoring.get());
    // Registering undo and redo here, before UpdateCommandUI below, means their enable rules are
    // in place for the first evaluation.
    AttachHistory(view->Model());
    m_commands.Register(ID_HELP_DOC, [this] { m_authoring->OpenHelpHome(); });
    // The logic analyzer's sampling strip fills the "逻辑分析仪" pane, which starts as tall as
    // the strip needs beside the output pane; "打开波形…" shows a VCD there without a device.
    auto* strip = new CDialogWaveform(*m_model);
    AttachStrip(strip, strip->PaneContent());
    // The analyzer pane starts at the strip's preferred height. RestoreLayout below may override
    // this with the stored dock state.
    resizeDocks({m_analyzerBar}, {m_analyzerBar->sizeHint().height()}, Qt::Vertical);
    m_commands.Register(ID_OPEN_WAVE, [this, strip] {
        m_analyzerBar->show();
        m_analyzerBar->raise();
        strip->OpenWaveFile();
    });
    // UpdateCommandUI runs only after every handler above is registered, so each action gets its
    // real enable rule. RestoreLayout comes after all docks and toolbars exist, because
    // restoreState matches them by object name.
    UpdateCommandUI();
    RestoreLayout();

    // Live values: the diagram's visible slots and the grid's component, refreshed at the pace
    // the link allows; held back while a dialog is open or the pointer drags.
    m_live = new CLiveValues(*m_model, this);
    // Refreshing waits while a modal dialog or popup is active or any mouse button is held, so
    // values do not change under an open dialog or a drag.
    m_live->SetGate([] {
        return !QApplication::activeModalWidget() && !QApplication::activePopupWidget() &&
               QApplication::mouseButtons() == Qt::NoButton;
    });
    // Adds the grid's current component to the refreshed names. For a component "定时器-5" with an
    // attribute "启用定时器", the name is "定时器-5.启用定时器". Command attributes are skipped, and no names
    // are added when no component is selected or its attributes are unknown.
    m_live->SetExtraNames([this] {
        QStringList names;
        const QString component = m_grid ? m_grid->CurrentComponent() : QString();
        if (const TComponentAttributes* known =
                component.isEmpty() ? nullptr : m_model->Attributes(component))
            for (const TAttributeInfo& a : known->attributes)
                if (a.type != AttrType::kCommand) names << component + QLatin1Char('.') + a.name;
        return names;
    });
    connect(m_live, &CLiveValues::SilenceChanged, this, &CMainFrame::OnLiveSilence);
    // A connection change re-evaluates whether live values run, because they need both the menu
    // switch and a connected model.
    connect(m_model.get(), &CDeviceModel::ConnectionChanged, this, [this] { UpdateLiveValues(); });
    UpdateLiveValues();

    // From now on every line the library logs reaches the output pane, and the day's log file.
    m_outputBar->AttachLog(*m_device, &CxLog::Instance());
    // The document's first New skips the save offer and any device clearing, so starting the
    // program leaves the device untouched.
    m_doc->New();  // the start-up document: touches no device
}

CMainFrame::~CMainFrame() {
    // The live values go first, so no refresh is attempted while the link below is being closed.
    delete m_live;  // no refresh on a link being closed
    m_live = nullptr;
    // The traffic pane outlives the device (a child widget): it stops observing now.
    m_trafficPane->SetObserving(false);
    // The link goes first: its receive thread must not log into panes being destroyed.
    m_device->SetMessageHandler(nullptr);
    m_device->Close();
    m_outputBar->DetachLog();
    // The busy hook is a child of this frame, so the device drops its pointer before the hook is
    // destroyed with the frame.
    m_device->SetBusyHook(nullptr);
}

// --- construction ----------------------------------------------------------------------------

void CMainFrame::CreateActions() {
    // Recent-file entries get bare actions that CreateMenus fills in later. Every other command
    // gets its text, shortcut, prompt, tooltip and icon from the command table, and its action
    // routes through Execute by id.
    for (const CommandInfo& info : CommandTable()) {
        if (info.id >= ID_FILE_MRU_FIRST && info.id < ID_FILE_MRU_FIRST + kRecentFileCount) {
            auto* a = new QAction(this);
            int index = info.id - ID_FILE_MRU_FIRST;
            connect(a, &QAction::triggered, this, [this, index] {
                // The recent list can be shorter than the number of menu slots, so the index is
                // checked against its current size when the action fires.
                if (index < m_doc->RecentFiles().size()) m_doc->Open(m_doc->RecentFiles()[index]);
            });
            m_actions[info.id] = a;
            continue;
        }
        auto* a = new QAction(MenuText(info), this);
        // The object name is "cmd" followed by the id, and the id is also stored as the action's
        // data.
        a->setObjectName(QStringLiteral("cmd%1").arg(info.id));
        a->setData(info.id);
        QString accel = AcceleratorText(info);
        if (!accel.isEmpty()) a->setShortcut(QKeySequence(accel));
        a->setStatusTip(PromptText(info));
        if (!TooltipText(info).isEmpty()) a->setToolTip(TooltipText(info));
        a->setIcon(CommandIcon(info.id));
        // Icons show on the toolbar only, not in menus.
        a->setIconVisibleInMenu(false);
        int id = info.id;
        connect(a, &QAction::triggered, this, [this, id] { Execute(id); });
        m_actions[info.id] = a;
    }

    // The exclusive group keeps exactly one look checked. SetLook checks the chosen look's action,
    // and the group unchecks the others.
    m_lookGroup = new QActionGroup(this);
    m_lookGroup->setExclusive(true);
    for (int id = ID_LOOK_WIN2000; id <= ID_LOOK_OFF2007_AQUA; ++id) {
        QAction* a = m_actions[id];
        a->setCheckable(true);
        a->setChecked(id == m_look);
        m_lookGroup->addAction(a);
    }
    m_actions[ID_VIEW_STATUS_BAR]->setCheckable(true);
    m_actions[ID_VIEW_STATUS_BAR]->setChecked(true);
    m_actions[ID_SNAPSHOT_BESIDE]->setCheckable(true);
    // The snapshot-beside-project switch starts from the stored user setting.
    m_actions[ID_SNAPSHOT_BESIDE]->setChecked(SnapshotBesideProject());
}

void CMainFrame::RegisterCommands() {
    // Every handler here is registered without an enable rule; the enable rules come only where a
    // rule is passed, as AttachHistory does.
    auto add = [this](int id, std::function<void()> handler) {
        m_commands.Register(id, std::move(handler));
    };
    add(ID_CONNECT, [this] { OnConnect(); });
    add(ID_DISCONNECT, [this] { OnDisconnect(); });
    add(ID_RUN, [this] { OnRun(); });
    add(ID_STOP, [this] { OnStop(); });
    add(ID_RESTART, [this] { OnRestart(); });
    add(ID_SAVE_FLASH, [this] { OnSaveFlash(); });
    add(ID_TEST, [this] { OnTest(); });
    add(ID_APP_ABOUT, [this] { OnAbout(); });
    add(ID_CUSTOMIZE, [this] { OnCustomizeToolbar(); });
    // Exit goes through close(), so closeEvent still offers to save changes and stores the layout.
    add(ID_APP_EXIT, [this] { close(); });
    add(ID_VIEW_STATUS_BAR,
        [this] { statusBar()->setVisible(m_actions[ID_VIEW_STATUS_BAR]->isChecked()); });
    // One handler per look id, over the same contiguous range IsLookId accepts.
    for (int id = ID_LOOK_WIN2000; id <= ID_LOOK_OFF2007_AQUA; ++id)
        add(id, [this, id] { SetLook(id); });
    add(ID_FILE_NEW, [this] { m_doc->New(); });
    // A cancelled file dialog returns an empty path, and then nothing is opened.
    add(ID_FILE_OPEN, [this] {
        QString path = CMessageService::Get().AskOpenFileOf(this, CKorvessaDoc::FileFilter(),
                                                            FileKind::kProject);
        if (!path.isEmpty()) m_doc->Open(path);
    });
    add(ID_FILE_SAVE, [this] { m_doc->Save(); });
    add(ID_FILE_SAVE_AS, [this] { m_doc->SaveAs(); });
    add(ID_EXPORT_SNAPSHOT, [this] { m_snapshots->ExportSnapshot(); });
    // The comparison uses the document's current path, which is empty for a document that was
    // never saved.
    add(ID_COMPARE_SNAPSHOT, [this] { m_snapshots->CompareWithDevice(m_doc->Path()); });
    add(ID_SNAPSHOT_BESIDE,
        [this] { SetSnapshotBesideProject(m_actions[ID_SNAPSHOT_BESIDE]->isChecked()); });
    // "启动参数设置", "boot操作", "固件操作"; the firmware records go to the file log.
    RegisterMaintenanceCommands(
        add, *m_device, this,
        [](kvs::fw::FirmwareLogLevel level, const char* file, const char* function, int line,
           const std::string& text) {
            int l = level == kvs::fw::FirmwareLogLevel::Error ? CxLog::Error : CxLog::Message;
            CxLog::Instance().LogWrite(file, function, line, l, "%s", text.c_str());
        });
}

void CMainFrame::CreateMenus() {
    // at() throws when an id is missing from m_actions, so a menu entry whose command is not in
    // the table fails at once.
    auto add = [this](QMenu* menu, int id) { menu->addAction(m_actions.at(id)); };

    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    m_fileMenu = file;
    add(file, ID_CONNECT);
    add(file, ID_DISCONNECT);
    file->addSeparator();
    add(file, ID_FILE_NEW);
    add(file, ID_FILE_OPEN);
    add(file, ID_FILE_SAVE);
    add(file, ID_FILE_SAVE_AS);
    add(file, ID_OPEN_WAVE);
    file->addSeparator();
    add(file, ID_EXPORT_SNAPSHOT);
    add(file, ID_COMPARE_SNAPSHOT);
    add(file, ID_SNAPSHOT_BESIDE);
    file->addSeparator();
    // The recent submenu always holds kRecentFileCount slots. UpdateRecentMenu shows only the
    // slots in use and disables the submenu when the list is empty.
    m_recentMenu = file->addMenu(QStringLiteral("最近的文件"));
    for (int i = 0; i < kRecentFileCount; ++i)
        m_recentMenu->addAction(m_actions[ID_FILE_MRU_FIRST + i]);
    UpdateRecentMenu();
    file->addSeparator();
    add(file, ID_APP_EXIT);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("编辑(&E)"));
    add(edit, ID_EDIT_UNDO);
    add(edit, ID_EDIT_REDO);

    QMenu* kvs = menuBar()->addMenu(QStringLiteral("KVS设置"));
    add(kvs, ID_SAVE_FLASH);
    add(kvs, ID_GLOBAL_SET);
    add(kvs, ID_RESTART);
    kvs->addSeparator();
    add(kvs, ID_RUN);
    add(kvs, ID_STOP);
    add(kvs, ID_EVENT_MONITOR);
    add(kvs, ID_FIRMWARE);
    add(kvs, ID_BOOT);

    QMenu* view = menuBar()->addMenu(QStringLiteral("视图(&V)"));
    m_viewMenu = view;
    QMenu* bars = view->addMenu(QStringLiteral("工具栏和停靠窗口(&T)"));
    // The toolbar and dock list is rebuilt each time the menu opens, so it reflects docks added
    // after construction. The temporary popup is parented to bars so that it is destroyed with the
    // menu.
    connect(bars, &QMenu::aboutToShow, this, [this, bars] {
        bars->clear();
        if (QMenu* list = createPopupMenu()) {
            for (QAction* a : list->actions()) bars->addAction(a);
            list->setParent(bars);
        }
        bars->addSeparator();
        bars->addAction(m_actions[ID_CUSTOMIZE]);
    });
    add(view, ID_VIEW_STATUS_BAR);
    m_liveAction = view->addAction(QStringLiteral("实时数值"));
    m_liveAction->setObjectName(QStringLiteral("liveValuesAction"));
    m_liveAction->setCheckable(true);
    // The live-values switch defaults to off. Each toggle is stored and then re-applied through
    // UpdateLiveValues.
    m_liveAction->setChecked(Settings().value(SettingsKey::kLiveValues, false).toBool());
    connect(m_liveAction, &QAction::toggled, this, [this](bool on) {
        Settings().setValue(SettingsKey::kLiveValues, on);
        UpdateLiveValues();
    });
    QMenu* looks = view->addMenu(QStringLiteral("应用程序外观(&A)"));
    // This relies on the four plain looks having ids from ID_LOOK_WIN2000 to ID_LOOK_VS2005, and
    // the Office 2007 looks following them from ID_LOOK_OFF2007_BLUE.
    for (int id = ID_LOOK_WIN2000; id <= ID_LOOK_VS2005; ++id) add(looks, id);
    QMenu* office2007 = looks->addMenu(QStringLiteral("Office 2007(&7)"));
    for (int id = ID_LOOK_OFF2007_BLUE; id <= ID_LOOK_OFF2007_AQUA; ++id) add(office2007, id);

    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    add(help, ID_APP_ABOUT);
    add(help, ID_HELP_DOC);
    add(help, ID_TEST);
}

// Gives the fixed order of the standard toolbar, where 0 marks a group boundary. The settings only
// choose which buttons show; they never reorder them.
const std::vector<int>& CMainFrame::ToolbarLayout() {
    static const std::vector<int> layout = {ID_CONNECT,  ID_DISCONNECT, 0,
                                            ID_FILE_NEW, ID_FILE_OPEN,  ID_FILE_SAVE,
                                            0,           ID_EDIT_UNDO,  ID_EDIT_REDO,
                                            0,           ID_APP_ABOUT,  0,
                                            ID_RUN,      ID_STOP,       ID_EVENT_MONITOR};
    return layout;
}

// Without a stored choice, every button in the layout shows. A stored list replaces that default,
// keeping only nonzero ids that appear in the layout. A stored empty list therefore shows no
// buttons.
void CMainFrame::CreateToolBar() {
    m_toolBar = addToolBar(QStringLiteral("标准"));
    m_toolBar->setObjectName(QStringLiteral("standardToolBar"));
    m_toolBar->setIconSize(QSize(16, 16));
    std::vector<int> ids;
    for (int id : ToolbarLayout())
        if (id) ids.push_back(id);
    QSettings s = Settings();
    if (s.contains(SettingsKey::kToolbarButtons)) {
        ids.clear();
        for (const QVariant& v : s.value(SettingsKey::kToolbarButtons).toList())
            if (std::count(ToolbarLayout().begin(), ToolbarLayout().end(), v.toInt()) && v.toInt())
                ids.push_back(v.toInt());
    }
    RebuildToolBar(ids);
}

// A separator is added only between two groups that both show a button. For example, with ids
// {ID_FILE_OPEN, ID_RUN}: Open is added after the first 0 (nothing shown yet, so no separator).
// Each later 0 sets the pending flag, and Run then gets one separator before it, giving "Open |
// Run". The order of ids does not matter, and ids not in the layout are ignored.
void CMainFrame::RebuildToolBar(const std::vector<int>& ids) {
    m_toolBar->clear();
    m_toolbarButtons.clear();
    bool pendingSeparator = false;
    for (int id : ToolbarLayout()) {
        if (id == 0) {
            pendingSeparator = !m_toolbarButtons.empty();
            continue;
        }
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
        if (pendingSeparator) m_toolBar->addSeparator();
        pendingSeparator = false;
        m_toolBar->addAction(m_actions[id]);
        m_toolbarButtons.push_back(id);
    }
}

std::vector<int> CMainFrame::VisibleToolbarButtons() const { return m_toolbarButtons; }

// The stored list is what RebuildToolBar actually kept, in layout order, not the ids as passed in.
void CMainFrame::SetVisibleToolbarButtons(const std::vector<int>& ids) {
    RebuildToolBar(ids);
    QVariantList list;
    for (int id : m_toolbarButtons) list << id;
    Settings().setValue(SettingsKey::kToolbarButtons, list);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    // Takes the stretch of the status bar. The zoom label and lock indicators are permanent
    // widgets on its right.
    m_readyLabel = new QLabel(QStringLiteral("就绪"), bar);
    m_readyLabel->setObjectName(QStringLiteral("readyMessage"));
    bar->addWidget(m_readyLabel, 1);
    m_zoomLabel = new QLabel(QStringLiteral("100%"), bar);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLevel"));
    m_zoomLabel->setToolTip(QStringLiteral("图表缩放 (Ctrl+滚轮, Ctrl+=, Ctrl+-, Ctrl+0)"));
    bar->addPermanentWidget(m_zoomLabel);
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(QString::fromLatin1(indicator), bar);
        label->setObjectName(QStringLiteral("indicator%1").arg(QString::fromLatin1(indicator)));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setEnabled(false);  // lock states are not read on this platform
        bar->addPermanentWidget(label);
    }
}

// The four main docks are created here with fixed object names, which saveState and restoreState
// use as their keys.
void CMainFrame::CreateDocks() {
    // The work area: the diagram view attaches here; until then a plain grid surface.
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("workArea"));
    area->setAutoFillBackground(true);
    QPalette pal = area->palette();
    pal.setColor(QPalette::Window, Qt::white);
    area->setPalette(pal);
    setCentralWidget(area);

    m_treeBar = new CKVSWorkBar(*m_model, this);
    m_treeBar->Tree()->SetNotifier(m_notifier);
    m_outputBar = new COutputBar(this);
    m_propertyBar = new QDockWidget(QStringLiteral("属性"), this);
    m_propertyBar->setObjectName(QStringLiteral("propertyBar"));
    m_propertyBar->setWidget(new QWidget(m_propertyBar));
    m_analyzerBar = new QDockWidget(QStringLiteral("逻辑分析仪"), this);
    m_analyzerBar->setObjectName(QStringLiteral("analyzerBar"));
    m_analyzerBar->setWidget(new QWidget(m_analyzerBar));

    // Every main dock can be closed, moved, floated and placed in any area.
    for (QDockWidget* d : {static_cast<QDockWidget*>(m_treeBar),
                           static_cast<QDockWidget*>(m_outputBar), m_propertyBar, m_analyzerBar}) {
        d->setAllowedAreas(Qt::AllDockWidgetAreas);
        d->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                       QDockWidget::DockWidgetFloatable);
    }
    addDockWidget(Qt::LeftDockWidgetArea, m_treeBar);
    addDockWidget(Qt::BottomDockWidgetArea, m_outputBar);
    addDockWidget(Qt::RightDockWidgetArea, m_propertyBar);
    // The analyzer along the bottom beside the output pane, where its wave view has room.
    addDockWidget(Qt::BottomDockWidgetArea, m_analyzerBar);
    // The analyzer sits to the right of the output pane in the bottom area, rather than below it.
    splitDockWidget(m_outputBar, m_analyzerBar, Qt::Horizontal);
    resizeDocks({m_treeBar, m_propertyBar}, {200, 200}, Qt::Horizontal);
    // The output and analyzer panes start at 280 and 744 pixels wide, and the output pane at 100
    // pixels tall. Restored state replaces these sizes.
    resizeDocks({m_outputBar, m_analyzerBar}, {280, 744}, Qt::Horizontal);
    resizeDocks({m_outputBar}, {100}, Qt::Vertical);

    // The traffic pane shares the output pane's place, closed until "视图" → "通讯记录"; while
    // open it observes every request of the link.
    m_trafficBar = new QDockWidget(QStringLiteral("通讯记录"), this);
    m_trafficBar->setObjectName(QStringLiteral("trafficBar"));
    m_trafficPane = new CTrafficPane(*m_device, m_trafficBar);
    m_trafficBar->setWidget(m_trafficPane);
    m_trafficBar->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::BottomDockWidgetArea, m_trafficBar);
    // The traffic pane shares a tabbed place with the output pane.
    tabifyDockWidget(m_outputBar, m_trafficBar);
    m_trafficBar->hide();
    QAction* traffic = m_trafficBar->toggleViewAction();
    traffic->setText(QStringLiteral("通讯记录"));
    // The pane is the context: the frame's own members are gone while the docks close.
    CTrafficPane* pane = m_trafficPane;
    QDockWidget* dock = m_trafficBar;
    connect(traffic, &QAction::toggled, pane, [pane, dock](bool open) {
        pane->SetObserving(open);
        // Raised once it is placed: a dock tabbed with the output pane shows its own tab.
        if (open) QTimer::singleShot(0, dock, [dock] { dock->raise(); });
    });
    // The traffic toggle goes into "视图" just above the status-bar entry.
    m_viewMenu->insertAction(m_actions[ID_VIEW_STATUS_BAR], traffic);
    // This is the default size; RestoreLayout in the constructor replaces it with the stored
    // geometry when there is one.
    resize(1024, 700);
}

// --- layout and looks -------------------------------------------------------------------------

void CMainFrame::SaveLayout() const {
    QSettings s = Settings();
    s.setValue(SettingsKey::kGeometry, saveGeometry());
    // The dock state is stamped with kLayoutVersion, so a stored state with another version is
    // refused on restore.
    s.setValue(SettingsKey::kDockState, saveState(kLayoutVersion));
    s.setValue(SettingsKey::kStatusBarShown, m_actions.at(ID_VIEW_STATUS_BAR)->isChecked());
}

void CMainFrame::RestoreLayout() {
    QSettings s = Settings();
    if (s.contains(SettingsKey::kGeometry))
        restoreGeometry(s.value(SettingsKey::kGeometry).toByteArray());
    if (s.contains(SettingsKey::kDockState))
        restoreState(s.value(SettingsKey::kDockState).toByteArray(), kLayoutVersion);
    // The status bar shows unless the store says otherwise. The action's check state and the bar's
    // visibility are set together so they cannot disagree.
    bool statusShown = s.value(SettingsKey::kStatusBarShown, true).toBool();
    m_actions.at(ID_VIEW_STATUS_BAR)->setChecked(statusShown);
    statusBar()->setVisible(statusShown);
}

void CMainFrame::SetLook(int id) {
    // Ids outside the look range are ignored, so neither m_look nor the stored look can hold an
    // invalid id.
    if (!IsLookId(id)) return;
    m_look = id;
    ApplyLook(id);
    if (QAction* a = Action(id)) a->setChecked(true);
    Settings().setValue(SettingsKey::kLook, id);
    update();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // Unsaved changes are offered for saving first; Cancel keeps the program open.
    if (!m_doc->SaveModified()) {
        e->ignore();
        return;
    }
    // The layout is stored only when the close goes ahead.
    SaveLayout();
    QMainWindow::closeEvent(e);
}

// --- commands ------------------------------------------------------------------------------------

QAction* CMainFrame::Action(int id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::AttachHistory(CDiagramModel& diagram) {
    // Redo answers both Ctrl+Y and Ctrl+Shift+Z, replacing any shortcut the command table gave it.
    m_actions[ID_EDIT_REDO]->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    // An undo or redo changes the device as the edit did: the project counts as modified.
    m_commands.Register(
        ID_EDIT_UNDO,
        [this, &diagram] {
            // The modified flag is set only when the step actually happened, so an undo with an
            // empty history leaves the document unmodified.
            if (diagram.Undo()) m_doc->SetModifiedFlag();
        },
        [&diagram](const FrameState& s) { return s.connected && diagram.History().CanUndo(); });
    m_commands.Register(
        ID_EDIT_REDO,
        [this, &diagram] {
            if (diagram.Redo()) m_doc->SetModifiedFlag();
        },
        [&diagram](const FrameState& s) { return s.connected && diagram.History().CanRedo(); });
    // Runs on every history change and once now, renaming both actions and re-evaluating every
    // enable rule.
    auto update = [this, &diagram] {
        // The menu and the button name the step ("撤销 移动 计数器-1").
        for (auto [id, text] : {std::pair{ID_EDIT_UNDO, diagram.History().UndoText()},
                                std::pair{ID_EDIT_REDO, diagram.History().RedoText()}}) {
            m_actions[id]->setText(text);
            m_actions[id]->setToolTip(text);
        }
        UpdateCommandUI();
    };
    connect(&diagram, &CDiagramModel::HistoryChanged, this, update);
    update();
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler) {
    m_commands.Register(id, std::move(handler));
}

void CMainFrame::Execute(int id) {
    // An id with no registered handler shows a three-second status-bar notice instead of doing
    // nothing silently.
    if (m_commands.Execute(id, State()) == CCommandRegistry::Result::NoHandler)
        statusBar()->showMessage(QStringLiteral("此功能尚未提供"), 3000);  // not attached yet
}

void CMainFrame::UpdateCommandUI() {
    for (auto& [id, action] : m_actions) {
        // Recent-file actions are left out because they have no registered handler. Their
        // visibility is managed by UpdateRecentMenu.
        if (id >= ID_FILE_MRU_FIRST && id < ID_FILE_MRU_FIRST + kRecentFileCount) continue;
        action->setEnabled(m_commands.IsEnabled(id, State()));
    }
}

void CMainFrame::WriteManager(const QString& attribute, const QString& value) {
    m_model->WriteValue(kManager, attribute, value);  // the result is not reported
}

void CMainFrame::OnConnect() {
    // The device selection dialog starts from the last stored link choice when there is one. A
    // cancelled dialog leaves the link untouched.
    CDlgDevSel dlg(*m_device, this);
    dlg.Load();
    QSettings settings = Settings();
    if (const std::optional<TLinkChoice> last = LoadLinkChoice(settings)) dlg.Preset(*last);
    if (CMessageService::Get().Run(dlg) != QDialog::Accepted) return;
    LinkParams p;
    p.way = dlg.Way();
    p.linkText = dlg.LinkText();
    p.deviceIndex = dlg.DeviceIndex();
    p.address = dlg.Address();
    // Only a connection that worked is offered again next time.
    if (ConnectWith(p) && !SaveLinkChoice(settings, dlg.Choice()))
        m_device->Log(LogLevel::Error,
                      QStringLiteral("秘钥未保存: 设置文件不能设为仅当前用户可读"));
}

bool CMainFrame::ConnectWith(const LinkParams& params) {
    // The requested link is recorded even when opening fails. UpdateLiveValues reads it for the
    // link kind and serial baud rate.
    m_link = params;
    bool opened = false;
    QString failure;
    // Whatever the link sends while it opens belongs to the connect too.
    CDeviceOperationTag tag(*m_device, QStringLiteral("连接下位机"));
    {
        // The busy scope ends before the failure message, so the message box is not shown under
        // the busy cursor.
        CDeviceBusy busy(m_busyHook);
        switch (params.way) {
            case LinkWay::Serial:
                opened = m_device->OpenSerial(params.linkText);
                failure = QStringLiteral("初始化串口出错！");
                break;
            case LinkWay::Usb:
                opened = m_device->OpenUsb(params.deviceIndex);
                failure = QStringLiteral("初始化USB口出错！");
                break;
            case LinkWay::Udp:
                opened = m_device->OpenUdp(params.address);
                failure = QStringLiteral("初始化UDP口出错！");
                break;
        }
    }
    // A link that did not open marks the model disconnected, shows the message for the chosen link
    // kind, and reports the load as failed.
    if (!opened) {
        m_model->SetConnected(false);
        CMessageService::Get().Inform(this, failure);
        emit Loaded(false);
        return false;
    }
    // A new link may lead to another device: nothing known of the last one holds.
    m_model->Forget();
    bool loaded = false;
    QString silence = QStringLiteral("下位机无应答");
    {
        // One operation: a device that falls silent halfway costs one wait, reported once.
        CDeviceOperation op(*m_device, QStringLiteral("连接下位机"));
        // An optional pause before the first request, under the busy cursor. It is skipped when
        // m_settleMs is zero or less.
        if (m_settleMs > 0) {
            CDeviceBusy busy(m_busyHook);
            QThread::msleep(ulong(m_settleMs));  // let the controller settle
        }
        // Silence from the start over serial or UDP most likely means another key: say so,
        // once.
        if (!FirstRequestAnswered() && params.way != LinkWay::Usb) {
            silence = QString::fromUtf8(kNoAnswerKeyHint);
            op.SetSilenceText(silence);
        }
        // Without a tree there is nothing to show: the frame stays disconnected, the link open.
        loaded = m_coordinator->RebuildTree();
        if (loaded) {
            m_coordinator->LoadDiagram();
            m_coordinator->RefreshSamplingAndShow();
            m_model->ReadRunState();  // no answer: not running
        }
    }
    // Connected is set only once the tree loaded. A link that opened without a tree leaves the
    // frame disconnected.
    m_model->SetConnected(loaded);
    // The silence notice, which may be the key hint chosen above, appears only when the tree read
    // itself got no answer, and only for kNoAnswerNoticeMs.
    if (!loaded && Tree()->LastRead().NoAnswer())
        statusBar()->showMessage(silence, kNoAnswerNoticeMs);
    // Only after a successful load are the snapshots asked to report how the device differs from
    // the open project's snapshot.
    if (loaded) m_snapshots->ReportDrift(m_doc->Path());
    emit Loaded(loaded);
    return loaded;
}

bool CMainFrame::FirstRequestAnswered() {
    // The first request waits at most kFirstRequestWaitMs, or the ordinary wait when that is
    // shorter. The ordinary wait is restored afterwards whatever the answer, so later requests are
    // not shortened.
    const int ordinary = m_device->RequestWait();
    m_device->SetRequestWait(std::min(kFirstRequestWaitMs, ordinary));
    const DeviceStatus first = m_device->GetAttrVal(kManager, QStringLiteral(KVS_ATTR_RUN_STATE));
    m_device->SetRequestWait(ordinary);
    return !first.NoAnswer();
}

void CMainFrame::UpdateLiveValues() {
    if (!m_live) return;
    // Live values run only when the menu switch is on and the model is connected. The view stops
    // showing them by getting a null pointer.
    const bool on = m_liveAction->isChecked() && m_model->Connected();
    // The baud rate is read from the link text only for a serial link; every other link passes 0.
    m_live->SetLink(m_link.way, m_link.way == LinkWay::Serial ? SerialBaud(m_link.linkText) : 0);
    m_live->SetActive(on);
    if (m_view) m_view->SetLiveValues(on ? m_live : nullptr);
}

void CMainFrame::OnLiveSilence(bool silent) {
    // The silence notice stays until replaced. The recovery notice clears after three seconds.
    if (silent) {
        statusBar()->showMessage(
            QStringLiteral("下位机无应答: 实时数值已停止刷新, 应答后自动继续"));
    } else {
        statusBar()->showMessage(QStringLiteral("下位机已应答: 实时数值继续刷新"), 3000);
    }
}

void CMainFrame::OnDisconnect() {
    if (!CMessageService::Get().Ask(this, QStringLiteral("确信要断开下位机吗？"))) return;
    // The link is closed only after the user confirms.
    m_device->Close();
    // The tree, the diagram and the grid empty (nothing there is live any more); the output
    // pane keeps its lines.
    m_model->SetConnected(false);
}

void CMainFrame::OnRun() {
    CDeviceOperationTag tag(*m_device, QStringLiteral("运行"));
    WriteManager(QStringLiteral(KVS_ATTR_RUN_STATE), QStringLiteral("true"));
    // The model is set to running whatever the device answered; OnStop does the same for stopped.
    m_model->ApplyRunState(CDeviceModel::RunState::Running);  // whatever the device answered
}

void CMainFrame::OnStop() {
    CDeviceOperationTag tag(*m_device, QStringLiteral("停止"));
    WriteManager(QStringLiteral(KVS_ATTR_RUN_STATE), QStringLiteral("false"));
    m_model->ApplyRunState(CDeviceModel::RunState::Stopped);
}

void CMainFrame::OnRestart() {
    if (!CMessageService::Get().Ask(
            this, QStringLiteral("请确信要重启下位机，重启动后，本界面也需要退出!")))
        return;
    CDeviceOperation op(*m_device, QStringLiteral("重新启动"));
    WriteManager(QStringLiteral(KVS_ATTR_RESTART), QStringLiteral("true"));
    // The device comes back with the configuration of its boot slot and its work loop
    // stopped: once it answers again, what was known of it is forgotten and the running state
    // follows it. A device that stays silent leaves both as they were.
    if (!IsConnected()) return;
    // The restart request itself may go unanswered while the device reboots. Only a run-state read
    // that gets an answer leads to forgetting the model.
    if (!m_model->ReadRunState().Answered()) return;
    const CDeviceModel::RunState state = m_model->Running();
    // Forget clears the known run state too, so the state read just before is put back afterwards.
    m_model->Forget();
    m_model->ApplyRunState(state);
}

void CMainFrame::OnSaveFlash() {
    CDlgSlotSel dlg(*m_device, this);
    dlg.Load();
    // A cancelled dialog or a negative slot, meaning none was chosen, writes nothing.
    if (CMessageService::Get().Run(dlg) != QDialog::Accepted || dlg.Slot() < 0) return;
    uint8_t slot = uint8_t(dlg.Slot());
    CDeviceOperationTag tag(*m_device, QStringLiteral("保存配置到Flash"));
    // The chosen slot is passed by address; the other three arguments are null for this operation.
    bool ok =
        m_device->ConfigFileOperate(KVS_CONFIG_SAVE_TO_FLASH, &slot, nullptr, nullptr, nullptr)
            .Ok();
    CMessageService::Get().Inform(this, ok ? QStringLiteral("保存配置文件到下位机Flash成功!")
                                           : QStringLiteral("保存配置文件到下位机Flash失败!"));
}

bool CMainFrame::TestToggle() { return g_testToggle.load(); }

// Each run flips the toggle and writes the matching pair: "true" and "1", or "false" and "2". It
// then reads both names back and logs them joined with ';', for example "读取值:true;1;".
void CMainFrame::OnTest() {
    bool on = !g_testToggle.load();
    g_testToggle.store(on);
    const QStringList names = {QStringLiteral("定时器-5.启用定时器"),
                               QStringLiteral("信号发生器-2.启动频率_KHz")};
    CDeviceOperation op(*m_device, QStringLiteral("test"));
    m_model->WriteValues(names, on ? QStringList{QStringLiteral("true"), QStringLiteral("1")}
                                   : QStringList{QStringLiteral("false"), QStringLiteral("2")});
    DeviceResult<QStringList> values = m_model->ReadValues(names);
    if (values.Ok())
        m_device->Log(LogLevel::Normal, QStringLiteral("读取值:") + values.value.join(';') + ';');
    else
        m_device->Log(LogLevel::Error, QStringLiteral("读取值失败"));
}

void CMainFrame::OnAbout() {
    QDialog box(this);
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setWindowTitle(QStringLiteral("关于 Korvessa"));
    auto* icon = new QLabel(&box);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    // The version shows as its three parts separated by commas, followed by "版".
    auto* text = new QLabel(QStringLiteral("Korvessa  %1,%2,%3版")
                                .arg(KVS_VERSION_MAJOR)
                                .arg(KVS_VERSION_MINOR)
                                .arg(KVS_VERSION_PATCH),
                            &box);
    text->setObjectName(QStringLiteral("aboutText"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    auto* lay = new QVBoxLayout(&box);
    lay->addLayout(row);
    lay->addWidget(buttons);
    CMessageService::Get().Run(box);
}

// Lists every toolbar button in layout order, checked when currently shown. Only OK applies the
// checked set, which is then stored through SetVisibleToolbarButtons.
void CMainFrame::OnCustomizeToolbar() {
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("customizeDialog"));
    dlg.setWindowTitle(QStringLiteral("自定义"));
    auto* list = new QListWidget(&dlg);
    list->setObjectName(QStringLiteral("toolbarButtons"));
    for (int id : ToolbarLayout()) {
        if (!id) continue;
        auto* item = new QListWidgetItem(m_actions[id]->icon(), m_actions[id]->text(), list);
        item->setData(Qt::UserRole, id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        bool shown = std::count(m_toolbarButtons.begin(), m_toolbarButtons.end(), id) > 0;
        item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    }
    auto* lay = new QVBoxLayout(&dlg);
    lay->addWidget(new QLabel(QStringLiteral("工具栏\"标准\"显示的按钮:"), &dlg));
    lay->addWidget(list);
    lay->addWidget(OkCancelButtons(&dlg));
    if (CMessageService::Get().Run(dlg) != QDialog::Accepted) return;
    std::vector<int> ids;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            ids.push_back(list->item(i)->data(Qt::UserRole).toInt());
    SetVisibleToolbarButtons(ids);
}

// Runs after the document's download. The tree is rebuilt first, and without a tree nothing else
// is loaded. The grid is emptied because its component may no longer exist in the new
// configuration.
bool CMainFrame::ReloadAfterDownload() {
    CDeviceOperation op(*m_device, QStringLiteral("装载配置"));
    if (!m_coordinator->RebuildTree()) return false;
    m_coordinator->LoadDiagram();
    m_coordinator->EmptyGrid();
    m_coordinator->RefreshSamplingAndShow();
    m_model->ReadRunState();        // the download forgot it: no answer is not running
    // The success message is shown only when the whole operation got answers; a device that fell
    // silent along the way returns false without it.
    if (op.Silent()) return false;  // the device fell silent halfway: no success to report
    CMessageService::Get().Inform(this, QStringLiteral("下位机载新的配置成功!"));
    return true;
}

// Called by the document's New after the user agreed to clear. On a failed clear the panes keep
// what they showed.
bool CMainFrame::ClearProject() {
    CDeviceOperation op(*m_device, QStringLiteral("清理工程"));
    if (!m_model->ClearConfig().Ok()) {  // on success: forgotten, and stopped
        CMessageService::Get().Inform(this, QStringLiteral("清理当前工程配置失败!"));
        return false;
    }
    // The diagram is cleared directly rather than reloaded, since the device has just dropped its
    // configuration.
    m_coordinator->ClearDiagram();
    m_coordinator->RebuildTree();  // its result is ignored
    m_coordinator->EmptyGrid();
    // A device that left the tree unanswered is not asked again: the scope answers for it.
    m_coordinator->RefreshSamplingAndShow();
    return true;
}

// --- recent files --------------------------------------------------------------------------------

void CMainFrame::UpdateRecentMenu() {
    // Each slot in use shows a number and the file name only, for example "&1 demo.kvs" for a path
    // ending in demo.kvs. Unused slots are hidden.
    const QStringList& recent = m_doc->RecentFiles();
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* a = m_actions[ID_FILE_MRU_FIRST + i];
        bool used = i < recent.size();
        a->setVisible(used);
        if (used)
            a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(recent[i]).fileName()));
    }
    m_recentMenu->setEnabled(!recent.isEmpty());
}

// --- panes and messages -------------------------------------------------------------------------

CComponentTree* CMainFrame::Tree() const { return m_treeBar->Tree(); }

void CMainFrame::AttachView(IDiagramView* view, QWidget* widget) {
    m_coordinator->AttachView(view);
    // A null widget registers the view without changing the central widget.
    if (widget) setCentralWidget(widget);
}

void CMainFrame::AttachGrid(IPropertyGrid* grid, QWidget* content) {
    m_coordinator->AttachGrid(grid);
    // AttachGrid and AttachStrip follow the same rule: a null content widget leaves the pane's
    // current widget in place.
    if (content) m_propertyBar->setWidget(content);
}

void CMainFrame::AttachStrip(ISamplingStrip* strip, QWidget* content) {
    m_coordinator->AttachStrip(strip);
    if (content) m_analyzerBar->setWidget(content);
}

// Each unsolicited line is logged at its own level, then the message is checked for a monitor
// event.
void CMainFrame::OnDeviceMessage(const QByteArray& message) {
    for (const auto& [level, text] : UnsolicitedLines(message))
        m_device->Log(LogLevel(level), text);
    // A monitored value is what the device holds now: the model learns it on the user-interface
    // thread, and the panes showing it follow.
    if (std::optional<TMonitorEvent> event = MonitorEvent(message))
        QMetaObject::invokeMethod(
            this, [this, e = *event] { m_model->ApplyValue(e.component, e.attribute, e.value); },
            Qt::QueuedConnection);
}
