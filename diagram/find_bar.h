// CDiagramFindBar: the find bar over the diagram (Ctrl+F). A text field, the position among
// the matches ("2/5", "无匹配"), previous and next buttons and a close button. Enter steps to
// the next match, Shift+Enter to the previous one, Escape closes the bar. It only reports what
// the user does; the view finds, selects and scrolls.
#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;

class CDiagramFindBar : public QFrame {
    Q_OBJECT
  public:
    explicit CDiagramFindBar(QWidget* parent);

    QLineEdit* Field() const { return m_field; }
    // Shows where the current match is: index 0-based, -1 with count 0 for none.
    void ShowPosition(int index, int count);
    // Shows the bar with its text selected and the focus in it.
    void Open();

  signals:
    // The text changed (direction 0), or the user asked for the next (1) or previous (-1)
    // match.
    void Step(const QString& text, int direction);
    void Closed();

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QLineEdit* m_field;
    QLabel* m_position;
};
