// CFrameCoordinator: how the main frame coordinates its panes. Panes and the view never call
// each other; they make their requests through the frame's CFrameNotifier, and the coordinator
// carries each out on the tree, the grid, the view and the sampling strip in its fixed order:
//
//   tree refresh       rebuild the tree
//   select (name)      grid shows it; view selects it (a name) and scrolls to it; tree
//                      selects it (a slot: its component)
//   component changed  strip refreshes (a name); the view follows the device model itself
//   delete (name)      refused with a message while the device runs; view deletes the item
//                      (when it has one); strip refreshes
//   link closed        grid empties
//
// The steps that connect, reload and clear share (rebuild the tree, load the diagram, empty the
// grid, refresh the strip) live here too; what the device holds and whether it runs is the
// device model's.
//
// Panes other than the tree are optional: a call is skipped while its pane is not attached.
// User-interface thread only.
#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>
#include <vector>

#include "ui/pane_hooks.h"

class CComponentTree;
class CDeviceModel;
class CFrameNotifier;

class CFrameCoordinator {
  public:
    // What the coordinator needs of the frame.
    struct FrameHooks {
        std::function<void(const QString& text)> inform;  // a message box over the frame
        std::function<void()> showStrip;                  // shows the logic analyzer pane
        std::function<void()> gridEmptied;                // the grid pane's title to "属性    "
    };

    // Carries out the requests notifier delivers, for as long as both exist.
    CFrameCoordinator(CDeviceModel& model, CComponentTree& tree, CFrameNotifier& notifier,
                      FrameHooks hooks);
    ~CFrameCoordinator();
    CFrameCoordinator(const CFrameCoordinator&) = delete;
    CFrameCoordinator& operator=(const CFrameCoordinator&) = delete;

    void AttachView(IDiagramView* view) { m_view = view; }
    void AttachGrid(IPropertyGrid* grid) { m_grid = grid; }
    void AttachStrip(ISamplingStrip* strip) { m_strip = strip; }
    IDiagramView* View() const { return m_view; }
    IPropertyGrid* Grid() const { return m_grid; }
    ISamplingStrip* Strip() const { return m_strip; }

    // --- the requests -----------------------------------------------------------------------
    void OnTreeRefresh();
    void OnSelect(const QString& name);
    void OnComponentChanged(const QString& name);
    void OnDelete(const QString& name);

    // --- shared steps ----------------------------------------------------------------------
    bool RebuildTree();
    void LoadDiagram();  // from the tree's instance list
    void ClearDiagram();
    void EmptyGrid();
    void RefreshSamplingAndShow();

  private:
    CDeviceModel& m_model;
    CComponentTree& m_tree;
    FrameHooks m_hooks;
    IDiagramView* m_view = nullptr;
    IPropertyGrid* m_grid = nullptr;
    ISamplingStrip* m_strip = nullptr;
    std::vector<QMetaObject::Connection> m_connections;
};
