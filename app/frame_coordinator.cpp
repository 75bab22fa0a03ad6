#include "app/frame_coordinator.h"

#include <QObject>

#include "browser/component_tree.h"
#include "model/device_model.h"
#include "ui/frame_notifier.h"

CFrameCoordinator::CFrameCoordinator(CDeviceModel& model, CComponentTree& tree,
                                     CFrameNotifier& notifier, FrameHooks hooks)
    : m_model(model), m_tree(tree), m_hooks(std::move(hooks)) {
    // The notifier delivers from the event loop already: each request runs at its turn.
    m_connections = {
        QObject::connect(&notifier, &CFrameNotifier::TreeRefreshRequested,
                         [this] { OnTreeRefresh(); }),
        QObject::connect(&notifier, &CFrameNotifier::SelectRequested,
                         [this](const QString& name) { OnSelect(name); }),
        QObject::connect(&notifier, &CFrameNotifier::ComponentChanged,
                         [this](const QString& name) { OnComponentChanged(name); }),
        QObject::connect(&notifier, &CFrameNotifier::DeleteRequested,
                         [this](const QString& name) { OnDelete(name); }),
        // A closed link leaves no component to show or write to (the tree and the diagram
        // empty themselves).
        QObject::connect(&model, &CDeviceModel::ConnectionChanged,
                         [this](bool connected) {
                             if (!connected) EmptyGrid();
                         }),
    };
}

CFrameCoordinator::~CFrameCoordinator() {
    for (const QMetaObject::Connection& c : m_connections) QObject::disconnect(c);
}

bool CFrameCoordinator::RebuildTree() { return m_tree.RefreshFromDevice(); }

void CFrameCoordinator::LoadDiagram() {
    if (m_view) m_view->LoadDiagram(m_tree.InstanceList());
}

void CFrameCoordinator::ClearDiagram() {
    if (m_view) m_view->ClearDiagram();
}

void CFrameCoordinator::EmptyGrid() {
    if (m_grid) m_grid->Empty();
    if (m_hooks.gridEmptied) m_hooks.gridEmptied();
}

void CFrameCoordinator::RefreshSamplingAndShow() {
    if (m_strip) m_strip->RefreshSampling();
    if (m_hooks.showStrip) m_hooks.showStrip();
}

void CFrameCoordinator::OnTreeRefresh() { RebuildTree(); }

void CFrameCoordinator::OnSelect(const QString& name) {
    CDeviceOperationTag tag(m_model.Device(), QStringLiteral("选择 ") + name);
    if (m_grid) m_grid->ShowComponent(name, false);
    if (!name.isNull() && m_view) m_view->SelectItemByName(name);
    // A slot picked in the diagram has no item of its own: the tree shows its component.
    if (!m_tree.SelectByName(name) && name.contains(QLatin1Char(':')))
        m_tree.SelectByName(name.section(QLatin1Char(':'), 0, 0));
}

void CFrameCoordinator::OnComponentChanged(const QString& name) {
    // The diagram follows the device model itself; the strip's sample points may name
    // attributes the component no longer has.
    if (!name.isNull()) RefreshSamplingAndShow();
}

void CFrameCoordinator::OnDelete(const QString& name) {
    // Asked of the device now: a stale "stopped" must not let a running project lose a part.
    m_model.ReadRunState();
    if (m_model.IsRunning()) {
        if (m_hooks.inform) m_hooks.inform(QStringLiteral("请停止工程，然后再删除组件!"));
        return;
    }
    if (!name.isNull() && m_view && m_view->HasItem(name)) m_view->DeleteItem(name);
    RefreshSamplingAndShow();
}
