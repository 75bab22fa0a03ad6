// The interfaces between the panes and the frame that composes them. The main frame
// coordinates the diagram view, the property grid and the logic analyzer's sampling strip
// through the first three, holding them as optional pointers and skipping a call when its pane
// does not exist (yet); the diagram view reaches the editors and the project document through
// the last two, so that it depends on neither.
// Items are named, never handed out: a component's full name ("定时器-5") or a slot's
// ("定时器-5:输出"); the view owns its items and nothing outside it holds one.
#pragma once

#include <QString>

class QWidget;

class IDiagramView {
  public:
    virtual ~IDiagramView() = default;
    virtual void ClearDiagram() = 0;
    // Rebuilds the diagram from the device; instances is the tree's instance list ("a;b;").
    virtual void LoadDiagram(const QString& instances) = 0;
    virtual bool SelectItemByName(const QString& name) = 0;
    // Whether the diagram holds an item of that name.
    virtual bool HasItem(const QString& name) = 0;
    // Deletes the named item from the device and the diagram; false when there was none or
    // the device refused.
    virtual bool DeleteItem(const QString& name) = 0;
};

class IPropertyGrid {
  public:
    virtual ~IPropertyGrid() = default;
    // Shows the attributes of a component or one slot ("comp:slot"); a null name empties it.
    virtual void ShowComponent(const QString& name, bool force) = 0;
    // Removes every row, forgets the component and sets the pane title to "属性    ".
    virtual void Empty() = 0;
};

class ISamplingStrip {
  public:
    virtual ~ISamplingStrip() = default;
    virtual void RefreshSampling() = 0;
};

// What the diagram view opens: the script editor, the expression panel and F1's help topic.
class IDiagramEditors {
  public:
    virtual ~IDiagramEditors() = default;
    // The expression panel of an "表达式运算" component, modal over parent.
    virtual void OpenExpressionPanel(QWidget* parent, const QString& component) = 0;
    // The script editor of a "用户自定义组件" component, modal over parent.
    virtual void OpenScriptEditor(QWidget* parent, const QString& component) = 0;
    // The help topic of a part's full name (F1).
    virtual void OpenHelpTopic(const QString& key) = 0;
};

// The project document, as the diagram view sees it.
class IDiagramDocument {
  public:
    virtual ~IDiagramDocument() = default;
    // An item of the diagram was pressed (and maybe dragged): the document is modified.
    virtual void SetModifiedFlag() = 0;
};
