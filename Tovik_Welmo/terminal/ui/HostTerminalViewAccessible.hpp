#pragma once
// A pane as screen readers meet it (through Qt's accessibility interfaces, which reach them over
// AT-SPI): one text area named after the shell's title, whose text is the visible screen and whose
// caret is the terminal's cursor.

#include <QAccessibleWidget>

namespace welmo {

class HostTerminalView;

class HostTerminalViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit HostTerminalViewAccessible(HostTerminalView* view);

    // Makes panes answer with this interface; once per process.
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

  private:
    HostTerminalView* view() const;
};

} // namespace welmo
