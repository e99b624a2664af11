/*
 * Tests platform::Slot, which calls makeService on its first get, and ScopedOverride, which puts
 * an instance (or null) in a slot for its scope and then puts back what was there, the
 * not-yet-made state included. The made counter shows how often the maker ran.
 */
#include "platform/Folders.hpp"
#include "platform/Slot.hpp"
#include "platform/fake/FakeFolders.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace welmo;

namespace {

struct Service {
    explicit Service(int v) : value(v) {}
    int value;
};

// Shared by both tests, so the first test resets it before counting.
std::atomic<int> made{0};

std::shared_ptr<Service> makeService() {
    // fetch_add returns the old count, so the first Service made has the value 100 and the second
    // 101.
    return std::make_shared<Service>(100 + made.fetch_add(1));
}

} // namespace

TEST(ServiceSlot, MakesOnFirstUseOnlyAndOverridesRestoreExactlyWhatWasThere) {
    made = 0;
    platform::Slot<Service> slot(&makeService);
    {
        // Replaced before anything was made: afterwards the slot makes its own on first use.
        platform::ScopedOverride over(slot, std::make_shared<Service>(1));
        EXPECT_EQ(slot.get()->value, 1);
        {
            // An empty service is a service too (a machine without a controller).
            platform::ScopedOverride none(slot, nullptr);
            EXPECT_EQ(slot.get(), nullptr);
        }
        EXPECT_EQ(slot.get()->value, 1);
    }
    // Overrides alone never run the maker.
    EXPECT_EQ(made.load(), 0);
    auto first = slot.get();
    EXPECT_EQ(first->value, 100);
    // A second get returns the same instance without making another.
    EXPECT_EQ(slot.get(), first);
    EXPECT_EQ(made.load(), 1);
    {
        platform::ScopedOverride over(slot, std::make_shared<Service>(2));
        EXPECT_EQ(slot.get()->value, 2);
    }
    EXPECT_EQ(slot.get(), first);
    EXPECT_EQ(made.load(), 1);
}

// A reader keeps the instance it got, however often the slot is refilled meanwhile.
TEST(ServiceSlot, AReaderKeepsItsInstanceWhileTheSlotIsRefilled) {
    platform::Slot<Service> slot(&makeService);
    std::atomic<bool> stop{false};
    std::thread refill([&] {
        for (int i = 0; !stop; ++i) {
            // Each exchange drops the slot's hold on the previous instance.
            slot.exchange(std::make_shared<Service>(i));
        }
    });
    for (int i = 0; i < 5000; ++i) {
        // The shared_ptr keeps this instance alive and unchanged, however often the slot is
        // refilled meanwhile.
        auto held = slot.get();
        int before = held->value;
        std::this_thread::yield();
        ASSERT_EQ(held->value, before);
    }
    stop = true;
    refill.join();
}

TEST(ServiceSlot, TheFoldersOfATestAreGoneWithItsScope) {
    // Whatever the real folders give, read before the override so it can be compared after.
    auto real = platform::folders()->home();
    {
        platform::ScopedOverride over(platform::foldersSlot(),
                                      std::make_shared<platform::fake::FakeFolders>("/fixture"));
        EXPECT_EQ(platform::folders()->home(), "/fixture/home");
    }
    EXPECT_EQ(platform::folders()->home(), real);
}
