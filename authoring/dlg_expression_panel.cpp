/*
 * A dialog that lets the user pick an expression prototype for one component from a catalog XML
 * tree, then writes the input count, expression and alias back to the device. Load builds the
 * tree, reads the component's current comment and expression, and preselects the matching
 * prototype. Each selection fills the edit boxes and the BMP picture from the catalog entry. The
 * catalog document m_xml is state shared by these methods, so BuildTree must run before any
 * lookup. Add writes the three attributes, tells the notifier and closes the dialog.
 */
#include "authoring/dlg_expression_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "authoring/data_paths.h"
#include "authoring/expression_catalog.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"
#include "ui/frame_notifier.h"
#include "ui/icons.h"

namespace {
// Relative to the data root that FindDataRoot picks; the same root also prefixes picture paths.
const QString kCatalogFile = QStringLiteral("expression/expcfg.xml");
const QString kRootText = QStringLiteral("运算表达式");
const QString kAttrInputs = QStringLiteral(KVS_ATTR_INPUT_COUNT);
const QString kAttrExpression = QStringLiteral(KVS_ATTR_EXPRESSION);
const QString kAttrComment = QStringLiteral(KVS_ATTR_COMMENT);
}  // namespace

CExpressionPicture::CExpressionPicture(QWidget* parent) : QWidget(parent) {}

// The image is reloaded only when the path changes, so picking the same prototype again does not
// reread the file. An empty path clears the picture, and a repaint is queued either way.
void CExpressionPicture::SetPath(const QString& path) {
    if (path != m_path) {
        m_path = path;
        m_image = path.isEmpty() ? QImage() : QImage(path, "BMP");
    }
    update();
}

// A null image (empty path or unreadable BMP) draws nothing; a larger image is clipped to the
// widget, not scaled.
void CExpressionPicture::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter p(this);
    p.setClipRect(rect());
    p.drawImage(QPoint(0, 0), m_image);
}

CDlgExpressionPanel::CDlgExpressionPanel(CDeviceModel& model, const QString& component,
                                         CFrameNotifier* notifier, QWidget* parent)
    : QDialog(parent),
      m_model(model),
      m_component(component),
      m_notifier(notifier),
      m_workDir(FindDataRoot(kCatalogFile)),
      m_catalogPath(m_workDir + u'/' + kCatalogFile) {
    setObjectName(QStringLiteral("CDlgExpressionPanel"));
    setWindowTitle(QStringLiteral("运算表达式面板"));

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("catalogTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setMinimumWidth(200);
    m_alias = new QLineEdit(this);
    m_alias->setObjectName(QStringLiteral("aliasEdit"));
    m_expression = new QPlainTextEdit(this);
    m_expression->setObjectName(QStringLiteral("expressionEdit"));
    m_expression->setFixedHeight(44);
    m_inputs = new QLineEdit(this);
    m_inputs->setObjectName(QStringLiteral("inputCountEdit"));
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("descriptionEdit"));
    m_description->setReadOnly(true);
    m_description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pictureArea = new CExpressionPicture(this);
    m_pictureArea->setObjectName(QStringLiteral("pictureArea"));
    m_pictureArea->setMinimumSize(440, 380);

    auto* boxes = new QVBoxLayout;
    boxes->addWidget(new QLabel(QStringLiteral("组件别名:"), this));
    boxes->addWidget(m_alias);
    boxes->addWidget(new QLabel(QStringLiteral("运算表达式原型:"), this));
    boxes->addWidget(m_expression);
    boxes->addWidget(new QLabel(QStringLiteral("输入口数目:"), this));
    boxes->addWidget(m_inputs);
    boxes->addWidget(new QLabel(QStringLiteral("组件说明:"), this));
    boxes->addWidget(m_description, 1);

    auto* add = new QPushButton(QStringLiteral("添加"), this);
    add->setObjectName(QStringLiteral("addButton"));
    add->setDefault(true);
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    quit->setObjectName(QStringLiteral("exitButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addStretch(1);
    buttons->addWidget(quit);
    buttons->addStretch(2);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_tree, 0, 0);
    grid->addLayout(boxes, 0, 1);
    grid->addWidget(m_pictureArea, 0, 2);
    grid->addLayout(buttons, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    // The programmatic setCurrentItem calls in SelectMatching also pass through here, not only
    // user clicks.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { OnSelectionChanged(item); });
    connect(add, &QPushButton::clicked, this, &CDlgExpressionPanel::Add);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns true only when the operation heard the device and both reads were answered. Even when
// they were not, the tree is still built and the boxes are filled from whatever values the reads
// carry. The tree must exist before SelectMatching, which searches it.
bool CDlgExpressionPanel::Load() {
    CDeviceOperation operation(m_model.Device(), QStringLiteral("运算表达式面板"));
    BuildTree();
    DeviceResult<QString> comment = m_model.ReadValue(m_component, kAttrComment);
    DeviceResult<QString> expression = m_model.ReadValue(m_component, kAttrExpression);
    m_alias->setText(comment.value);
    SelectMatching(expression.value);
    return !operation.Silent() && comment.Answered() && expression.Answered();
}

// The catalog's picture name is appended to the root with no separator, so it must bring its own
// leading slash: "/p.bmp" under "/data" gives "/data/p.bmp".
QString CDlgExpressionPanel::PicturePath() const {
    return m_picture.isEmpty() ? QString() : m_workDir + m_picture;
}

// Clears the tree and rebuilds it: one root, a level of categories from the catalog's elements,
// and under each category that element's children as prototypes.
void CDlgExpressionPanel::BuildTree() {
    m_xml.LoadFile(m_catalogPath);  // an unreadable file leaves the document empty
    m_xml.Rewind();
    m_tree->clear();
    auto* root = new QTreeWidgetItem(m_tree, QStringList(kRootText));
    root->setIcon(0, TreeIcon(IMG_ROOT));
    while (m_xml.NextElement()) {
        auto* category = new QTreeWidgetItem(root, QStringList(m_xml.ElementName()));
        category->setIcon(0, TreeIcon(IMG_TYPE));
        while (m_xml.NextChild()) {
            auto* prototype = new QTreeWidgetItem(category, QStringList(m_xml.ChildName()));
            prototype->setIcon(0, TreeIcon(IMG_INSTANCE));
        }
        category->setExpanded(true);
    }
    root->setExpanded(true);
}

void CDlgExpressionPanel::OnSelectionChanged(QTreeWidgetItem* item) {
    if (!item) return;
    const QString name = item->text(0);
    // During SelectMatching the alias keeps the device's comment; any later selection replaces it
    // with the item's name.
    if (!m_initialSelection) m_alias->setText(name);
    std::optional<CExpressionPrototype> p = FindExpressionPrototype(m_xml, name);
    if (!p) return;  // the root and the categories change only the alias
    m_picture = p->picture;
    m_inputs->setText(p->inputs);
    m_expression->setPlainText(p->expression);
    m_description->setPlainText(p->description);
    m_pictureArea->SetPath(PicturePath());
}

// The root is made current first. If a prototype name matches, the first item with that text in a
// depth-first walk becomes current; otherwise the root stays current.
void CDlgExpressionPanel::SelectMatching(const QString& expression) {
    const QString match = MatchExpressionPrototype(m_xml, expression);
    // This is set before setCurrentItem because currentItemChanged reaches OnSelectionChanged
    // during that call. It is cleared afterwards so that user clicks update the alias.
    m_initialSelection = true;
    QTreeWidgetItem* root = m_tree->topLevelItem(0);
    m_tree->setCurrentItem(root);
    if (!match.isEmpty()) {
        for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
            if ((*it)->text(0) == match) {
                m_tree->setCurrentItem(*it);
                break;
            }
        }
    }
    m_initialSelection = false;
}

// The inner scope ends the device operation after the three writes and before the notifier is told
// and the dialog is accepted. The write results are not checked.
void CDlgExpressionPanel::Add() {
    {
        CDeviceOperation operation(m_model.Device(), QStringLiteral("运算表达式面板"));
        // The box's text as it stands: the device checks the number itself.
        m_model.WriteValue(m_component, kAttrInputs, m_inputs->text());
        m_model.WriteValue(m_component, kAttrExpression, m_expression->toPlainText());
        m_model.WriteValue(m_component, kAttrComment, m_alias->text());
    }
    if (m_notifier) m_notifier->ReportComponentChanged(m_component);
    accept();
}
