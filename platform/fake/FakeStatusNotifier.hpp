#pragma once

#include "platform/StatusNotifier.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace welmo::platform::fake {

// A host that keeps what each item shows; a test plays the host's part through the items' events.
class FakeStatusNotifier final : public StatusNotifier {
  public:
    struct Shown {
        std::string id;
        int order = 0;
        StatusEvents events;
        StatusLook look;
        std::vector<StatusMenuEntry> menu;
        int menus = 0; // how often the menu was given
    };

    bool watcher = true;

    bool available() override { return watcher; }
    void onAvailabilityChange(std::function<void()> changed) override { changed_ = std::move(changed); }
    std::unique_ptr<StatusItem> makeItem(const std::string& id, int order, StatusEvents events) override {
        auto shown = std::make_shared<Shown>(Shown{id, order, std::move(events), {}, {}, 0});
        items_->push_back(shown);
        return std::make_unique<Item>(shown, items_);
    }

    // The items there now, in the order they were made.
    std::vector<std::shared_ptr<Shown>> items() const { return *items_; }
    // A watcher starts or stops.
    void setWatcher(bool running) {
        watcher = running;
        if (changed_) {
            changed_();
        }
    }

  private:
    class Item final : public StatusItem {
      public:
        Item(std::shared_ptr<Shown> shown, std::shared_ptr<std::vector<std::shared_ptr<Shown>>> all)
            : shown_(std::move(shown)), all_(std::move(all)) {}
        ~Item() override { all_->erase(std::remove(all_->begin(), all_->end(), shown_), all_->end()); }
        void show(const StatusLook& look) override { shown_->look = look; }
        void setMenu(const std::vector<StatusMenuEntry>& menu) override {
            shown_->menu = menu;
            ++shown_->menus;
        }

      private:
        std::shared_ptr<Shown> shown_;
        std::shared_ptr<std::vector<std::shared_ptr<Shown>>> all_;
    };

    std::shared_ptr<std::vector<std::shared_ptr<Shown>>> items_ =
        std::make_shared<std::vector<std::shared_ptr<Shown>>>();
    std::function<void()> changed_;
};

} // namespace welmo::platform::fake
