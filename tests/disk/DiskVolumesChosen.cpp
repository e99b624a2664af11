/*
 * Checks how the disk volumes shown to the owner are chosen and described. DiskUsage::volume turns
 * one VolumeValues record into a Volume or rejects it, deriving free and purgeable bytes, name,
 * startup and internal flags. DiskUsage::volumes builds the list from a FakeSystemInfo's paths and
 * values. volumeContaining finds the volume that holds a path. protectedFolders gives the fixed
 * list of protected folders under a home.
 */
#include "core/disk/DiskVolumes.hpp"
#include "platform/fake/FakeSystemInfo.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::VolumeValues;

namespace {

// 2^30 bytes.
constexpr int64_t GiB = 1073741824;

// Only name and total capacity are set, so every other field stays empty unless a test sets it;
// that lets each test show the fallback for whatever it leaves unset.
VolumeValues values(std::optional<std::string> name, std::optional<int64_t> total) {
    VolumeValues v;
    v.name = std::move(name);
    v.totalCapacity = total;
    return v;
}

// The name copies the path before the path is moved; totalBytes is 1 just so the volume is not
// empty, since only path and isStartup matter to volumeContaining.
DiskUsage::Volume vol(std::string path, bool startup) {
    DiskUsage::Volume v;
    v.name = path;
    v.path = std::move(path);
    v.isStartup = startup;
    v.totalBytes = 1;
    return v;
}

} // namespace

TEST(DiskVolumesChosen, FactsOfOneVolume) {
    // Free bytes come from the capacity for important usage (120), and purgeable is that minus
    // plain available capacity: 120 - 100 = 20.
    auto v = values("Data", 500 * GiB);
    v.availableCapacityForImportantUsage = 120;
    v.availableCapacity = 100;
    auto d = DiskUsage::volume("/Volumes/Data", v);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->freeBytes, 120);
    EXPECT_EQ(d->purgeableBytes, 20);
    EXPECT_FALSE(d->isStartup);
    // With no flags given, a volume outside "/" is neither startup nor internal, and the format is
    // empty.
    EXPECT_FALSE(d->isInternal) << "unknown: as isStartup";
    EXPECT_EQ(d->format, "");

    // Important 90 below available 100 would give -10, which is clamped to 0 purgeable.
    v.availableCapacityForImportantUsage = 90;
    EXPECT_EQ(DiskUsage::volume("/Volumes/Data", v)->purgeableBytes, 0);

    // With only the available capacity known, free is that figure and purgeable is 0; with no
    // name, the name is the last path component, and "/" counts as startup and internal.
    auto onlyAvailable = values(std::nullopt, 500 * GiB);
    onlyAvailable.availableCapacity = 10 * GiB;
    auto o = DiskUsage::volume("/", onlyAvailable);
    EXPECT_EQ(o->freeBytes, 10 * GiB);
    EXPECT_EQ(o->purgeableBytes, 0);
    EXPECT_EQ(o->name, "/") << "the last component of / is / itself";
    EXPECT_TRUE(o->isStartup);
    EXPECT_TRUE(o->isInternal);
    EXPECT_EQ(DiskUsage::volume("/Volumes/Stick", values(std::nullopt, 1))->name, "Stick");
    // With no capacity figures at all, free bytes are 0.
    EXPECT_EQ(DiskUsage::volume("/Volumes/Stick", values("Stick", 1))->freeBytes, 0);

    // Flags given by the system override what the path suggests: "/" with isRootFileSystem false
    // is not the startup volume.
    auto told = values("Root", 5);
    told.isRootFileSystem = false;
    told.isInternal = true;
    told.localizedFormatDescription = "ext4";
    auto t = DiskUsage::volume("/", told);
    EXPECT_FALSE(t->isStartup);
    EXPECT_TRUE(t->isInternal);
    EXPECT_EQ(t->format, "ext4");
}

TEST(DiskVolumesChosen, VolumesThatAreNotListed) {
    auto network = values("Share", GiB);
    network.isLocal = false;
    auto readOnly = values("Image", GiB);
    readOnly.isReadOnly = true;
    // Network shares, read-only volumes, and volumes whose total is zero or unknown are all left
    // out.
    for (const auto& v : {network, readOnly, values("Empty", 0), values("Unknown", std::nullopt)}) {
        EXPECT_FALSE(DiskUsage::volume("/Volumes/" + *v.name, v)) << *v.name;
    }
}

TEST(DiskVolumesChosen, StartupFirstThenByName) {
    platform::fake::FakeSystemInfo info;
    // "/Volumes/gone" has no values, so it is dropped from the list.
    info.volumePaths =
        std::vector<std::string>{"/Volumes/b", "/Volumes/arch", "/", "/Volumes/gone", "/Volumes/e"};
    info.volumes["/Volumes/b"] = values("Backup", GiB);
    info.volumes["/Volumes/arch"] = values("archive", GiB);
    info.volumes["/"] = values("Macintosh HD", GiB);
    info.volumes["/Volumes/e"] = values("E\u0301t\u00e9", GiB); // decomposed É sorts as the composed one
    auto list = DiskUsage::volumes(info);
    std::vector<std::string> names;
    for (const auto& v : list) {
        names.push_back(v.name);
    }
    // The startup volume comes first, then the others in the order this list expects.
    EXPECT_EQ(names, (std::vector<std::string>{"Macintosh HD", "Backup", "archive", "E\u0301t\u00e9"}));

    // With no list of paths the result is empty, not an error.
    info.volumePaths = std::nullopt;
    EXPECT_TRUE(DiskUsage::volumes(info).empty());
}

// The deepest volume whose path is a whole-component prefix wins: Data/Inner beats Data, Database
// is not taken for Data, and "/Volumes/Dat" falls back to "/".
TEST(DiskVolumesChosen, VolumeHoldingAPath) {
    std::vector<DiskUsage::Volume> list{vol("/", true), vol("/Volumes/Data", false),
                                        vol("/Volumes/Data/Inner", false), vol("/Volumes/Database", false)};
    struct Case {
        std::string path;
        std::string volume;
    };
    for (const Case& c :
         {Case{"/Volumes/Data/Projects", "/Volumes/Data"}, Case{"/Volumes/Data", "/Volumes/Data"},
          Case{"/Volumes/Database/x", "/Volumes/Database"},
          Case{"/Volumes/Data/Inner/x", "/Volumes/Data/Inner"}, Case{"/Users/a/x", "/"},
          Case{"/Volumes/Dat", "/"}}) {
        auto v = DiskUsage::volumeContaining(c.path, list);
        ASSERT_TRUE(v) << c.path;
        EXPECT_EQ(v->path, c.volume) << c.path;
    }
    // An empty list, or a list without "/", has no volume for a path outside every entry.
    EXPECT_FALSE(DiskUsage::volumeContaining("/x", {}));
    EXPECT_FALSE(DiskUsage::volumeContaining("/x", {vol("/Volumes/Data", false)}));
}

// Eight folders below the given home, in this fixed order.
TEST(DiskVolumesChosen, ProtectedFoldersInOrder) {
    EXPECT_EQ(
        DiskUsage::protectedFolders("/Users/a"),
        (std::vector<std::string>{"/Users/a/Desktop", "/Users/a/Documents", "/Users/a/Downloads",
                                  "/Users/a/Library/Containers", "/Users/a/Library/Group Containers",
                                  "/Users/a/Library/Daemon Containers", "/Users/a/Library/Mobile Documents",
                                  "/Users/a/Library/CloudStorage"}));
}
