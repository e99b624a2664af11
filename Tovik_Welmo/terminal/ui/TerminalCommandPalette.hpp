#pragma once
// The command palette: a small floating panel over the current terminal window with a search field
// and the ranked list of the terminal's commands, profiles, detached sessions and colour schemes.
// The arrow keys move the highlight, Return or a click runs the command, Escape or leaving the
// panel closes it; each choice is counted so that frequent and recent commands rise.

#include "Tovik_Welmo/terminal/model/TerminalPaletteState.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;

namespace welmo {

class TerminalWindowController;

class TerminalCommandPalette final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 380;

    static TerminalCommandPalette& shared();

    // Opens (or opens afresh) over the window; none: over the current terminal window.
    void show(TerminalWindowController* target = nullptr);
    // Opens with a given table, for the label grabs and tests.
    void showWith(std::vector<PaletteCommand> commands, TerminalWindowController* target);
    // Counts the use, closes the panel, brings the window back and runs the command afterwards.
    void choose(const PaletteCommand& command);

    const TerminalPaletteState* state() const { return state_.get(); }
    QLineEdit* field() const { return field_; }
    QListWidget* list() const { return list_; }
    // The time of usage records; tests move it.
    void setClock(std::function<CommandPalette::Date()> clock) { clock_ = std::move(clock); }

    // The table for the current profiles, sessions and schemes.
    static std::vector<PaletteCommand> makeCommands(QPointer<TerminalWindowController> target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    TerminalCommandPalette();
    void refill();
    void place();

    std::unique_ptr<TerminalPaletteState> state_;
    QPointer<TerminalWindowController> target_;
    QLineEdit* field_;
    QListWidget* list_;
    QLabel* empty_;
    std::function<CommandPalette::Date()> clock_;
};

} // namespace welmo
