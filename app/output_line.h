// One line of the output pane, and the filter that chooses which lines the pane shows. Plain
// values: the pane's history, its filter and its exports work on them without any widget.
#pragma once

#include <QString>
#include <QtGlobal>

struct OutputLine {
    quint64 seq = 0;     // arrival number, from 1, over the pane's whole life: gaps show drops
    unsigned level = 0;  // 1 error, 2 normal, 3 debug; any other shows no icon
    QString time;        // "HH:MM:SS", as the library stamped the line
    QString text;
    QString component;  // the component a monitor event names; empty for other lines
};

// Which lines the pane shows. An empty field admits every line.
struct OutputFilter {
    QString text;        // contained in the line's text, ignoring case
    unsigned level = 0;  // exactly this level; 0: any
    QString component;   // exactly this component

    bool IsEmpty() const { return text.isEmpty() && level == 0 && component.isEmpty(); }
    bool Matches(const OutputLine& line) const {
        return (level == 0 || line.level == level) &&
               (component.isEmpty() || line.component == component) &&
               (text.isEmpty() || line.text.contains(text, Qt::CaseInsensitive));
    }
    bool operator==(const OutputFilter&) const = default;
};
