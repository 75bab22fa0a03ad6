/*
 * Keeps undo and redo steps in two deques whose backs hold the next steps, and rewrites every kept
 * step when components get new names. Push and Redone trim the undo side to the limit, while
 * Undone leaves the redo side untrimmed. A caller takes a step, makes it, and then reports the
 * outcome with Undone, Redone, a refusal or a take-back.
 */
#include "diagram/model/undo_stack.h"

#include <QStringList>

#include "kvsh_vocab.h"

namespace {
using TNames = QHash<QString, QString>;

// A component name, or a slot's full name "comp:slot", with its component renamed.
QString RenamePart(const QString& name, const TNames& names) {
    // Only the part before the first colon is looked up, and only once, so {定时器-1→定时器-2,
    // 定时器-2→定时器-3} turns "定时器-1:输出" into "定时器-2:输出", never "定时器-3:输出", and "定时器-10:输出" matches no
    // key and stays.
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    const QString component = colon < 0 ? name : name.left(colon);
    auto it = names.constFind(component);
    return it == names.constEnd() ? name : *it + name.mid(component.size());
}

// Only the link attributes hold slot names; other values (a comment, a route) are text.
bool NamesParts(const QString& attribute) {
    return attribute == QStringLiteral(KVS_ATTR_LINK_SEND) ||
           attribute == QStringLiteral(KVS_ATTR_LINK_RECEIVE);
}

// Which fields are renamed depends on the kind: a Create keeps its component and renames only
// after, and a Value renames before and after only for the two link attributes.
void RenameWrite(TEditWrite& w, const TNames& names) {
    switch (w.kind) {
        case TEditWrite::Kind::Value:
            w.component = RenamePart(w.component, names);
            if (NamesParts(w.attribute)) {
                w.before = RenamePart(w.before, names);
                w.after = RenamePart(w.after, names);
            }
            break;
        case TEditWrite::Kind::Link:
            w.component = RenamePart(w.component, names);
            w.before = RenamePart(w.before, names);
            w.after = RenamePart(w.after, names);
            break;
        case TEditWrite::Kind::Create:
            w.after = RenamePart(w.after, names);  // the name it stands in for
            break;
        case TEditWrite::Kind::Delete:
            w.component = RenamePart(w.component, names);
            break;
    }
    // Kept values follow the same rule, so a kept comment that happens to read like a name stays
    // as it is.
    for (auto& [attribute, value] : w.kept)
        if (NamesParts(attribute)) value = RenamePart(value, names);
}

void RenameStep(TUndoStep& step, const TNames& names) {
    for (TEditWrite& w : step.plan) RenameWrite(w, names);
    // Titles are words separated by spaces ("连接 a:x → b:y").
    QStringList words = step.title.split(QLatin1Char(' '));
    // Each space-separated word is renamed on its own; a word such as "→" or "移动" matches no name
    // and is left unchanged.
    for (QString& word : words) word = RenamePart(word, names);
    step.title = words.join(QLatin1Char(' '));
}
}  // namespace

// A limit below 1 is raised to 1, so the newest step is always kept.
CUndoStack::CUndoStack(int limit) : m_limit(limit < 1 ? 1 : limit) {}

void CUndoStack::Push(TUndoStep step) {
    if (step.plan.empty()) return;
    m_redo.clear();
    m_undo.push_back(std::move(step));
    Trim();
}

QString CUndoStack::UndoText() const {
    return m_undo.empty() ? QStringLiteral("撤销")
                          : QStringLiteral("撤销 %1").arg(m_undo.back().title);
}

QString CUndoStack::RedoText() const {
    return m_redo.empty() ? QStringLiteral("重做")
                          : QStringLiteral("重做 %1").arg(m_redo.back().title);
}

TUndoStep CUndoStack::TakeUndo() {
    TUndoStep step = std::move(m_undo.back());
    m_undo.pop_back();
    return step;
}

TUndoStep CUndoStack::TakeRedo() {
    TUndoStep step = std::move(m_redo.back());
    m_redo.pop_back();
    return step;
}

void CUndoStack::Undone(TUndoStep redo) {
    if (redo.plan.empty()) return;
    m_redo.push_back(std::move(redo));
}

void CUndoStack::Redone(TUndoStep undo) {
    if (undo.plan.empty()) return;
    m_undo.push_back(std::move(undo));
    Trim();
}

void CUndoStack::Rename(const QHash<QString, QString>& names) {
    if (names.isEmpty()) return;
    for (TUndoStep& step : m_undo) RenameStep(step, names);
    for (TUndoStep& step : m_redo) RenameStep(step, names);
}

void CUndoStack::Clear() {
    m_undo.clear();
    m_redo.clear();
}

void CUndoStack::Trim() {
    while (static_cast<int>(m_undo.size()) > m_limit) m_undo.pop_front();
}
