#pragma once
// The pane's find bar: a field for the text, previous and next, and a close button. It shows at
// the pane's top trailing corner; Enter finds the next match, Shift+Enter the previous, Escape
// closes it.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace welmo {

class FindBar final : public QWidget {
    Q_OBJECT

  public:
    explicit FindBar(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Shows the bar with its field focused and its text selected.
    void open();
    QLineEdit* field() const { return field_; }

  signals:
    void findNext();
    void findPrevious();
    void closed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* field_;
    QToolButton* previous_;
    QToolButton* next_;
    QToolButton* close_;
};

} // namespace welmo
