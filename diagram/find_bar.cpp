/*
 * Builds the find bar and turns its text edits, button clicks and Enter/Escape keys into Step and
 * Closed signals, without searching anything itself. Each edit emits Step with direction 0, and
 * the buttons and Enter emit 1 or -1. The view answers through ShowPosition, which writes the
 * label. The bar starts hidden and appears through Open.
 */
#include "diagram/find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

CDiagramFindBar::CDiagramFindBar(QWidget* parent)
    : QFrame(parent), m_field(new QLineEdit(this)), m_position(new QLabel(this)) {
    setObjectName(QStringLiteral("diagramFindBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    m_field->setObjectName(QStringLiteral("diagramFindField"));
    m_field->setPlaceholderText(QStringLiteral("查找组件名、类型或注释"));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(200);
    // The filter lets eventFilter take Enter and Escape before the line edit handles them.
    m_field->installEventFilter(this);
    m_position->setObjectName(QStringLiteral("diagramFindPosition"));
    m_position->setMinimumWidth(60);
    auto button = [this](const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    QToolButton* previous = button(QStringLiteral("▲"), QStringLiteral("上一个 (Shift+Enter)"));
    QToolButton* next = button(QStringLiteral("▼"), QStringLiteral("下一个 (Enter)"));
    QToolButton* close = button(QStringLiteral("✕"), QStringLiteral("关闭 (Esc)"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    layout->addWidget(m_field);
    layout->addWidget(m_position);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(close);
    // Every edit restarts the search at the first match (direction 0).
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& t) { emit Step(t, 0); });
    connect(previous, &QToolButton::clicked, this, [this] { emit Step(m_field->text(), -1); });
    connect(next, &QToolButton::clicked, this, [this] { emit Step(m_field->text(), 1); });
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        emit Closed();
    });
    // Hidden until Open is called.
    hide();
}

void CDiagramFindBar::ShowPosition(int index, int count) {
    // Blank or all-space text clears the label whatever count is passed.
    if (m_field->text().trimmed().isEmpty()) {
        m_position->clear();
    } else if (count == 0) {
        m_position->setText(QStringLiteral("无匹配"));
    } else {
        // The index is 0-based but shown 1-based: index 1 of 5 reads "2/5".
        m_position->setText(QStringLiteral("%1/%2").arg(index + 1).arg(count));
    }
}

void CDiagramFindBar::Open() {
    show();
    raise();
    m_field->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old text lets new typing replace it at once.
    m_field->selectAll();
}

bool CDiagramFindBar::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_field && e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift picks -1; without Shift the bar steps forward, whatever other modifiers are
            // held.
            emit Step(m_field->text(), key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            // Returning true keeps the key from reaching the line edit.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hide();
            emit Closed();
            return true;
        }
    }
    return QFrame::eventFilter(watched, e);
}
