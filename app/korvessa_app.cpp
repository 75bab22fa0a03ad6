/*
 * Parses the command line into StartOptions and starts the main frame, optionally with an
 * in-process simulated controller on local UDP. The simulator, the connect, opening a project and
 * taking a screenshot are chained through zero-delay timers on the frame, so they run in the order
 * they are queued once the event loop runs. The screenshot waits for the frame's Loaded signal
 * when a connect is pending. The frame is destroyed before the simulator.
 */
#include "app/korvessa_app.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include "app/main_frame.h"
#include "device/device.h"
#include "devsim/device.h"
#include "maintenance/maintenance_commands.h"
#include "ui/message_service.h"

StartOptions ParseCommandLine(const QStringList& args) {
    StartOptions o;
    // Index 0 is the program name. Parsing stops at the first error and returns the options read
    // so far, with error set.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--demo")) {
            o.demo = true;
        } else if (a == QLatin1String("--screenshot")) {
            if (i + 1 >= args.size()) {
                o.error = QStringLiteral("--screenshot needs a file name");
                return o;
            }
            // The next argument is taken as the file name even when it starts with "-".
            o.screenshot = args[++i];
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String(kServiceOption)) {
            o.service = true;
        } else if (a.startsWith(QLatin1String("-"))) {
            o.error = QStringLiteral("unknown option: %1").arg(a);
            return o;
        } else if (o.projectFile.isEmpty()) {
            o.projectFile = a;
        } else {
            o.error = QStringLiteral("only one project file can be opened");
            return o;
        }
    }
    return o;
}

QString UsageText() {
    return QStringLiteral(
        "usage: korvessa [--demo] [--screenshot FILE.png] [--service] [PROJECT.kvs]\n"
        "       korvessa --help | --version\n"
        "  --demo        start the simulated controller in this process (UDP 127.0.0.1:30001)\n"
        "                and connect to it\n"
        "  --screenshot  save the main window as a PNG once it is connected, then quit\n"
        "  --service     show the firmware dialog's endurance test (service staff)\n"
        "  PROJECT.kvs   a project file to open (downloaded to the connected controller)\n");
}

CKorvessaApp::CKorvessaApp() = default;

CKorvessaApp::~CKorvessaApp() {
    // The frame goes first, so its link closes while the simulated controller still exists.
    m_frame.reset();  // closes the link before the controller goes away
    m_device.reset();
}

bool CKorvessaApp::StartSimulator(QString* error) {
    m_device = devsim::Device::CreateDemo();
    std::string why;
    // On failure m_device is cleared, so ConnectToSimulator later returns false; a null CreateDemo
    // leaves the error text empty.
    if (!m_device || !m_device->StartUdp("127.0.0.1", 30001, &why)) {
        if (error) *error = QString::fromStdString(why);
        m_device.reset();
        return false;
    }
    return true;
}

bool CKorvessaApp::ConnectToSimulator() {
    if (!m_device || !m_frame) return false;
    // The frame's device gets the simulator's key before the UDP connect.
    m_frame->Device().SetKey(QString::fromStdString(m_device->Key()));
    LinkParams p;
    p.way = LinkWay::Udp;
    p.address = {127, 0, 0, 1};
    return m_frame->ConnectWith(p);
}

bool CKorvessaApp::Start(const StartOptions& options) {
    CFirmwareCtrl::SetServiceMode(options.service);
    m_frame = std::make_unique<CMainFrame>();
    m_frame->show();

    bool connecting = false;
    if (options.demo) {
        QString error;
        if (!StartSimulator(&error)) {
            CMessageService::Get().Inform(m_frame.get(),
                                          QStringLiteral("无法启动模拟下位机: %1").arg(error));
        } else {
            // Queued, not called, so the connect runs from the event loop after the frame is
            // shown.
            QTimer::singleShot(0, m_frame.get(), [this] { ConnectToSimulator(); });
            connecting = true;
        }
    }
    if (!options.projectFile.isEmpty()) {
        QString path = options.projectFile;
        // After the demo's connect (queued before it), so the file reaches the controller.
        QTimer::singleShot(0, m_frame.get(), [this, path] { m_frame->OpenDocumentFile(path); });
    }
    if (!options.screenshot.isEmpty()) {
        // Once the connect has loaded the panes, and after whatever start-up queued behind it
        // (the project's download), however long that takes.
        const QString file = options.screenshot;
        auto shoot = [this, file] {
            // Queued once more, so the grab comes after whatever was queued behind the Loaded
            // signal.
            QTimer::singleShot(0, m_frame.get(), [this, file] {
                m_frame->grab().save(file);
                QApplication::quit();
            });
        };
        if (connecting)
            QObject::connect(m_frame.get(), &CMainFrame::Loaded, m_frame.get(), shoot,
                             Qt::SingleShotConnection);
        else
            shoot();
    }
    return true;
}
