/*
 * Offers two ways for an attribute event to fire, on any change or only when the value equals a
 * typed target, and Condition() turns the chosen way into a suffix starting with "@". The target
 * field can be used only while the second way is checked.
 */
#include "browser/dialog_event_set.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialog_buttons.h"

CDialogEventSet::CDialogEventSet(QWidget* parent)
    : QDialog(parent),
      m_onChange(new QRadioButton(QStringLiteral("当属性值变化时产生事件"))),
      m_equals(new QRadioButton(QStringLiteral("当属性值等于目标值时产生事件"))),
      m_target(new QLineEdit) {
    setObjectName(QStringLiteral("CDialogEventSet"));
    setWindowTitle(QStringLiteral("选择事件发生机制"));
    m_onChange->setObjectName(QStringLiteral("onChange"));
    m_equals->setObjectName(QStringLiteral("equalsTarget"));
    m_target->setObjectName(QStringLiteral("targetValue"));

    auto* group = new QGroupBox(QStringLiteral("事件类型选择"), this);
    auto* groupLay = new QVBoxLayout(group);
    groupLay->addWidget(m_onChange);
    groupLay->addWidget(m_equals);
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(new QLabel(QStringLiteral("目标值："), this));
    targetRow->addWidget(m_target, 1);
    groupLay->addLayout(targetRow);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(group);
    lay->addWidget(OkCancelButtons(this));

    // Starting on "change" with the field disabled agrees with the toggled connection below, which
    // keeps the field enabled exactly while the second button is checked.
    m_onChange->setChecked(true);
    m_target->setEnabled(false);
    connect(m_equals, &QRadioButton::toggled, m_target, &QLineEdit::setEnabled);
}

QString CDialogEventSet::Condition() const {
    if (m_onChange->isChecked()) return QStringLiteral("@change");
    // The target is taken as typed: "5" gives "@5", and an empty field gives "@".
    return QStringLiteral("@") + m_target->text();
}
