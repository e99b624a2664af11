/*
 * Test windows that own a real split tree of FakePanes and sit in frames, where a frame is a
 * vector of window pointers in tab order. FramedWindows hands out each new window in a frame of
 * its own, and addTab moves a window out of its frame to just after its anchor. A TreeWindow takes
 * its panes, focus and splits from its tree and finds its tab index by searching its frame.
 * Removing its last pane closes it, and a closed window reports itself neither shown nor key.
 */
#pragma once
// Windows with a real pane tree that live in frames as tabs, for the layout and the hot-key window:
// a frame is a list of windows in tab order; a window knows whether it is shown and key.

#include "tests/terminal/TerminalFakes.hpp"

#include <algorithm>
#include <list>

namespace welmo::test_terminal {

// Declared early because FakeFrame holds pointers to windows before the class is complete.
class TreeWindow;
using FakeFrame = std::vector<TreeWindow*>;

class TreeWindow final : public TerminalWindowSide {
  public:
    TreeWindow(bool hotkey, FakeFrame* frame) : hotkey(hotkey), frame(frame), tree(addPane()) {}

    std::vector<TerminalPane*> panes() const override { return tree.panes(); }
    TerminalPane* focusedPane() const override {
        auto all = tree.panes();
        // Focus is always the first pane in tree order, or null once the tree is empty.
        return all.empty() ? nullptr : all.front();
    }
    void removePane(TerminalPane& pane) override {
        tree.remove(&pane);
        if (tree.empty()) {
            open = false;
        }
    }
    void setTitle(const std::string&) override {}
    void setRepresentedPath(const std::string*) override {}
    bool broadcast() const override { return false; }
    void show() override {
        shown = true;
        key = true;
        // shows counts every show call; hiding never lowers it.
        ++shows;
    }
    bool isOpen() const override { return open; }
    bool isHotkey() const override { return hotkey; }
    bool isShown() const override { return open && shown; }
    bool isKey() const override { return open && shown && key; }
    void hideWindow() override {
        shown = false;
        key = false;
    }
    std::optional<TerminalRect> frameRect() const override { return rect; }
    void setFrameRect(const TerminalRect& r) override { rect = r; }
    std::optional<TerminalTabPlace> tabPlace() const override {
        if (frame == nullptr) {
            return std::nullopt;
        }
        // The index is the window's position in its frame's vector, which is its tab order.
        auto it = std::find(frame->begin(), frame->end(), this);
        return TerminalTabPlace{frame, size_t(it - frame->begin())};
    }
    const TerminalSplitTree* splitTree() const override { return &tree; }
    TerminalPane* splitPane(TerminalPane& pane, bool vertical, double ratio) override {
        FakePane* added = addPane();
        // A refused split returns null and leaves the tree and its ratios untouched.
        if (!tree.split(&pane, vertical, added)) {
            return nullptr;
        }
        // The ratio goes on the split node right above the new pane, which is the one just made by
        // this split.
        tree.setRatio(tree.splitAbove(added), ratio);
        return added;
    }

    // i counts panes in tree order; at() throws when i is out of range.
    FakePane& pane(size_t i) { return *static_cast<FakePane*>(tree.panes().at(i)); }

    bool hotkey;
    FakeFrame* frame;
    // A list keeps each pane's address fixed as more are added, so the tree's pointers stay valid.
    std::list<FakePane> owned;
    // tree is built with addPane(), which uses owned and this, so owned must stay declared before
    // tree.
    TerminalSplitTree tree;
    TerminalRect rect{10, 20, 700, 400};
    bool open = true;
    bool shown = false;
    bool key = false;
    int shows = 0;

  private:
    FakePane* addPane() {
        owned.emplace_back();
        owned.back().window = this;
        return &owned.back();
    }
};

class FramedWindows final : public TerminalWindowFactory {
  public:
    // Each window gets a fresh frame; the index in windows is its creation order, which tabs()
    // reports.
    TerminalWindowSide* makeWindow(bool hotkey) override {
        frames.push_back(std::make_unique<FakeFrame>());
        windows.push_back(std::make_unique<TreeWindow>(hotkey, frames.back().get()));
        frames.back()->push_back(windows.back().get());
        return windows.back().get();
    }
    // Only the message is kept; the second argument is dropped.
    void alert(const std::string& message, const std::string&) override { alerts.push_back(message); }
    void setRegularApplication(bool on) override { regular = on; }
    void addTab(TerminalWindowSide& anchor, TerminalWindowSide& window) override {
        auto& a = static_cast<TreeWindow&>(anchor);
        auto& w = static_cast<TreeWindow&>(window);
        // Nothing moves when the anchor is the hot-key window or both already share a frame.
        if (a.hotkey || a.frame == w.frame) {
            return;
        }
        // The old frame may be left empty; it stays in frames, and tabs() skips it.
        w.frame->erase(std::find(w.frame->begin(), w.frame->end(), &w));
        auto at = std::find(a.frame->begin(), a.frame->end(), &a);
        // The window lands right after its anchor: [a, b] with w added at a becomes [a, w, b].
        a.frame->insert(at + 1, &w);
        w.frame = a.frame;
    }

    TreeWindow& window(size_t i) { return *windows.at(i); }
    // The frames that still hold windows, each as its windows' indices in tab order.
    std::vector<std::vector<size_t>> tabs() const {
        std::vector<std::vector<size_t>> out;
        for (const auto& f : frames) {
            if (f->empty()) {
                continue;
            }
            std::vector<size_t> indices;
            for (TreeWindow* w : *f) {
                // Each pointer is mapped back to its creation index by a linear scan over all
                // windows.
                for (size_t i = 0; i < windows.size(); ++i) {
                    if (windows[i].get() == w) {
                        indices.push_back(i);
                    }
                }
            }
            out.push_back(indices);
        }
        return out;
    }

    std::vector<std::unique_ptr<FakeFrame>> frames;
    std::vector<std::unique_ptr<TreeWindow>> windows;
    std::vector<std::string> alerts;
    bool regular = false;
};

} // namespace welmo::test_terminal
