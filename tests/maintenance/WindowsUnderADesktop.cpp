// The cleanup and disk-usage windows on a real X server and session bus, over a fixture home: an
// AI tool's cleanup request answered or declined from the window, a scan of 200,000 files, the
// folder browser, the advice beside the companion tool's, revealing through the file manager's
// D-Bus interface, and a big file moved to the desktop's Trash and restored from it.

#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"
#include "tests/maintenance/PrivateSession.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace welmo;
using namespace welmo::testing_maintenance;
using Json = nlohmann::json;

namespace fs = std::filesystem;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_maintenance";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QCoreApplication application(argc, argv);
    return application;
}

// A file with that many bytes allocated, made at once.
void allocated(const std::string& path, int64_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
    ::close(fd);
}

void written(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

std::vector<Json> lines(const std::string& output) {
    std::vector<Json> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '{') {
            out.push_back(Json::parse(line));
        }
    }
    return out;
}

std::string store(const PrivateSession& s) {
    return s.home() + "/.local/share/TovikWelmo";
}

std::vector<Json> actionLines(const PrivateSession& s) {
    std::vector<Json> out;
    std::ifstream in(store(s) + "/actions.jsonl");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(Json::parse(line));
        }
    }
    return out;
}

std::string pendingRequest(const PrivateSession& s) {
    for (const auto& e : fs::directory_iterator(store(s) + "/cleanups/pending")) {
        return e.path().stem().string();
    }
    return {};
}

class Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!session.skipped().empty()) {
            GTEST_SKIP() << session.skipped();
        }
    }
    ChildResult window(const std::string& kind, std::vector<std::string> options, const std::string& script) {
        std::string file = session.path("script-" + std::to_string(++scripts));
        std::ofstream(file) << script;
        std::vector<std::string> args{kind, "--home", session.home(), "--script", file};
        args.insert(args.end(), options.begin(), options.end());
        auto r = session.run(WELMO_WINDOW, args);
        EXPECT_TRUE(r.succeeded()) << r.output << r.error;
        return r;
    }
    PrivateSession session;
    int scripts = 0;
};

// The fixture home of the cleanup tests: two caches the engine offers, and the owner's own files.
void cleanupHome(const std::string& home) {
    allocated(home + "/.cache/pip/http/blob", 25 << 20);
    allocated(home + "/.npm/_cacache/content/blob", 25 << 20);
    written(home + "/Documents/notes.txt", "mine");
    written(home + "/.cache/other/keep", "not a cleanup item");
    written(home + "/project/src/main.c", "int main(void) { return 0; }\n");
}

TEST_F(Desktop, TheCleanupWindowCleansWhatAnAIToolAskedForAndNothingElse) {
    cleanupHome(session.home());
    auto asked = session.run(TOVWELMO, {"suggest-cleanup", "--reason", "the build needs room", "pip-cache"});
    ASSERT_TRUE(asked.succeeded()) << asked.output << asked.error;
    const std::string id = pendingRequest(session);
    ASSERT_FALSE(id.empty());
    const std::vector<std::string> apart{store(session)};
    auto before = listTree(session.home(), apart);
    const size_t logged = actionLines(session).size();

    auto r = window("cleanup", {}, R"(show pending
wait measured
print
consent
wait measured
print
click cleanupClean
wait cleaned
wait measured
print
close
print
)");
    auto states = lines(r.output);
    ASSERT_EQ(states.size(), 4u) << r.output;
    // The request's item, and only it, is ticked; the other cache is offered but not ticked.
    EXPECT_EQ(states[0]["selected"], Json::array({"pip-cache"}));
    bool offersNpm = false;
    for (const auto& item : states[0]["items"]) {
        offersNpm = offersNpm || item["id"] == "npm-cache";
    }
    EXPECT_TRUE(offersNpm) << states[0].dump();
    EXPECT_EQ(states[1]["userFolders"], true);
    EXPECT_EQ(states[1]["screen"]["consent"], false);
    EXPECT_EQ(states[2]["suggestion"]["status"], "answered");
    EXPECT_EQ(states[2]["result"]["cleaned"], Json::array({"pip-cache"}));
    EXPECT_TRUE(states[2]["selected"].empty());
    EXPECT_EQ(states[3]["visible"], false);

    // The answer, the pending file gone, the engine's log line and the consent marker.
    Json answer =
        Json::parse(platform::readFile(store(session) + "/cleanups/done/" + id + ".json").value_or("{}"));
    EXPECT_EQ(answer["status"], "answered");
    EXPECT_EQ(answer["cleaned"], Json::array({"pip-cache"}));
    EXPECT_TRUE(answer.contains("answeredAt"));
    EXPECT_GE(answer["freedBytes"].get<int64_t>(), 0);
    EXPECT_FALSE(fs::exists(store(session) + "/cleanups/pending/" + id + ".json"));
    auto log = actionLines(session);
    ASSERT_EQ(log.size(), logged + 1);
    EXPECT_EQ(log.back()["actor"], "owner");
    EXPECT_EQ(log.back()["kind"], "cleanup");
    std::string detail = log.back()["detail"];
    EXPECT_TRUE(detail.size() > 10 &&
                detail.substr(detail.rfind(" · ")) == " · по просьбе AI: the build needs room")
        << detail;
    EXPECT_TRUE(fs::exists(store(session) + "/cleanup-user-folders"));

    // Exactly the pip cache's contents went; everything else is as it was.
    auto after = listTree(session.home(), apart);
    std::map<std::string, std::string> gone;
    for (const auto& [path, what] : before) {
        if (!after.count(path)) {
            gone[path] = what;
        } else {
            EXPECT_EQ(after[path], what) << path;
        }
    }
    for (const auto& [path, what] : after) {
        EXPECT_TRUE(before.count(path)) << "appeared: " << path;
    }
    const std::string pip = session.home() + "/.cache/pip";
    EXPECT_EQ(gone, (std::map<std::string, std::string>{{pip + "/http", "d"},
                                                        {pip + "/http/blob", before[pip + "/http/blob"]}}));
    EXPECT_TRUE(after.count(pip)); // the cache folder itself stays
}

TEST_F(Desktop, ClosingTheCleanupWindowAnswersTheRequestWithNothingCleaned) {
    cleanupHome(session.home());
    auto asked = session.run(TOVWELMO, {"suggest-cleanup", "--reason", "tests", "pip-cache", "npm-cache"});
    ASSERT_TRUE(asked.succeeded()) << asked.error;
    const std::string id = pendingRequest(session);
    const std::vector<std::string> apart{store(session)};
    auto before = listTree(session.home(), apart);
    const size_t logged = actionLines(session).size();

    auto r = window("cleanup", {}, "show pending\nwait measured\nprint\nclick cleanupDone\nprint\n");
    auto states = lines(r.output);
    ASSERT_EQ(states.size(), 2u) << r.output;
    EXPECT_EQ(states[0]["selected"], Json::array({"npm-cache", "pip-cache"}));
    EXPECT_TRUE(states[1]["suggestion"].is_null());
    EXPECT_EQ(states[1]["visible"], false);

    Json answer =
        Json::parse(platform::readFile(store(session) + "/cleanups/done/" + id + ".json").value_or("{}"));
    EXPECT_EQ(answer["status"], "answered");
    EXPECT_TRUE(answer["cleaned"].empty());
    EXPECT_EQ(answer["freedBytes"], 0);
    EXPECT_FALSE(fs::exists(store(session) + "/cleanups/pending/" + id + ".json"));
    EXPECT_EQ(actionLines(session).size(), logged);
    EXPECT_FALSE(fs::exists(store(session) + "/cleanup-user-folders"));
    EXPECT_EQ(listTree(session.home(), apart), before);
}

// 200 folders of 1,000 empty files each.
std::string manyFiles(const PrivateSession& s) {
    std::string root = s.path("many");
    for (int d = 0; d < 200; ++d) {
        std::string folder = root + "/d" + std::to_string(d);
        fs::create_directories(folder);
        for (int f = 0; f < 1000; ++f) {
            int fd = ::open((folder + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    return root;
}

TEST_F(Desktop, TheDiskWindowScansTwoHundredThousandFilesAndTheBrowserGoesDownAndUp) {
    std::string root = manyFiles(session);
    // The only folder of a megabyte or more: the browser lists folders that large.
    allocated(root + "/d7/sub/payload", 2 << 20);
    auto r = window("disk", {"--volume", root}, "show " + root + R"(
wait scanned 600
print
tab folders
print
enter )" + root + R"(/d7
print
back
print
)");
    auto states = lines(r.output);
    ASSERT_EQ(states.size(), 4u) << r.output << r.error;
    const auto& done = states[0];
    EXPECT_EQ(done["scanning"], false);
    EXPECT_EQ(done["report"]["complete"], true);
    EXPECT_EQ(done["report"]["root"]["files"], 200001);
    // A scan that outlasted the first tick of the progress timer (which alone writes the line) showed
    // its progress line; on a fast machine the scan ends before it.
    if (!done["progressText"].get<std::string>().empty()) {
        EXPECT_FALSE(done["seenProgress"].empty());
        for (const auto& line : done["seenProgress"]) {
            EXPECT_EQ(line.get<std::string>().rfind("Считаю… ", 0), 0u) << line;
        }
    }
    EXPECT_EQ(done["screen"]["status"].get<std::string>().rfind("Посчитано за ", 0), 0u);

    EXPECT_EQ(states[1]["screen"]["browser"]["back"], false);
    EXPECT_FALSE(states[1]["screen"]["shownFolderRows"].empty());
    EXPECT_EQ(states[1]["screen"]["shownFolderRows"][0], root + "/d7"); // the largest first
    EXPECT_EQ(states[2]["folder"], root + "/d7");
    EXPECT_EQ(states[2]["screen"]["browser"]["back"], true);
    EXPECT_EQ(states[2]["screen"]["browser"]["title"], root + "/d7");
    EXPECT_EQ(states[2]["screen"]["shownFolderRows"], Json::array({root + "/d7/sub"}));
    EXPECT_EQ(states[3]["folder"], root);
    EXPECT_EQ(states[3]["screen"]["browser"]["back"], false);
    EXPECT_EQ(states[3]["screen"]["shownFolderRows"], states[1]["screen"]["shownFolderRows"]);
}

TEST_F(Desktop, TheAdviceIsTheCompanionToolsAdvice) {
    allocated(session.home() + "/.cache/thumbnails/big", 320 << 20);
    allocated(session.home() + "/Videos/film.mkv", 1100ll << 20);
    written(session.home() + "/Documents/notes.txt", "mine");
    auto r = window("disk", {"--volume", "/"}, "show /\nwait scanned 600\nprint\n");
    auto states = lines(r.output);
    ASSERT_EQ(states.size(), 1u) << r.output << r.error;
    auto tool = session.run(TOVWELMO, {"disk-usage"});
    ASSERT_TRUE(tool.succeeded()) << tool.error;
    Json summary = Json::parse(tool.output);
    // The whole startup volume is scanned, and the machine's own folders change between the two
    // scans; the session's home folder does not.
    auto ours = [&](const Json& list) {
        std::vector<Json> kept;
        for (const auto& a : list) {
            if (a["path"].get<std::string>().starts_with(session.home() + "/")) {
                kept.push_back(a);
            }
        }
        return kept;
    };
    const auto mine = ours(states[0]["report"]["advice"]);
    const auto theirs = ours(summary["advice"]);
    ASSERT_EQ(mine.size(), theirs.size()) << states[0]["report"]["advice"].dump() << "\n"
                                          << summary["advice"].dump();
    ASSERT_GE(mine.size(), 2u);
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i]["path"], theirs[i]["path"]);
        EXPECT_EQ(mine[i]["safety"], theirs[i]["safety"]);
        EXPECT_EQ(mine[i]["what"], theirs[i]["what"]);
        // The summary gives gigabytes to one decimal.
        EXPECT_NEAR(mine[i]["bytes"].get<double>() / 1073741824.0, theirs[i]["size_gb"].get<double>(), 0.05);
    }
}

// The file manager's interface as a test service: it notes each call and answers it.
class FileManagerService final : public QDBusVirtualObject {
  public:
    std::vector<QDBusMessage> calls;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message);
        connection.send(message.createReply());
        return true;
    }
};

TEST_F(Desktop, RevealAsksTheFileManagerOverTheSessionBusElseOpensTheFolder) {
    app();
    std::string root = session.path("tree");
    allocated(root + "/album/cover 1/front.png", 2 << 20);
    allocated(root + "/other/x", 2 << 20);
    // Qt keeps a named connection for the whole process: this one goes with this test's bus.
    struct Forget {
        ~Forget() { QDBusConnection::disconnectFromBus("file-manager"); }
    } forget;
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(session.busAddress()), "file-manager");
    ASSERT_TRUE(bus.isConnected());
    FileManagerService service;
    ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", &service));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));

    // The test makes the file once the call is in, and the window stays until then.
    std::string seen = session.path("seen");
    auto spec =
        session.spec(WELMO_WINDOW, {"disk", "--home", session.home(), "--volume", root, "--script", "-"});
    spec.input = "show " + root + "\nwait scanned\ntab folders\nenter " + root + "/album\nreveal " + root +
                 "/album/cover 1\nwait-file " + seen + "\n";
    auto waiter = std::async(std::launch::async, [spec] { return runChild(spec); });
    while (waiter.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!service.calls.empty() && !fs::exists(seen)) {
            written(seen, "");
        }
    }
    auto r = waiter.get();
    EXPECT_TRUE(r.succeeded()) << r.output << r.error;
    ASSERT_EQ(service.calls.size(), 1u);
    const auto& call = service.calls[0];
    EXPECT_EQ(call.interface(), "org.freedesktop.FileManager1");
    EXPECT_EQ(call.member(), "ShowItems");
    ASSERT_EQ(call.arguments().size(), 2);
    EXPECT_EQ(call.arguments()[0].toStringList(),
              QStringList{QString::fromStdString("file://" + root + "/album/cover%201")});
    EXPECT_EQ(call.arguments()[1].toString(), "");

    // Without a file manager on the bus, the opener shows the folder holding the item.
    bus.unregisterService("org.freedesktop.FileManager1");
    std::string opener = session.path("opener");
    std::string opened = session.path("opened");
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened << ".part'\nmv '" << opened
                          << ".part' '" << opened << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    auto fallback = window("disk", {"--volume", root, "--xdg-open", opener},
                           "show " + root + "\nwait scanned\ntab folders\nenter " + root + "/album\nreveal " +
                               root + "/album/cover 1\nwait-file " + opened + "\n");
    EXPECT_EQ(platform::readFile(opened).value_or(""), root + "/album\n");
    EXPECT_EQ(service.calls.size(), 1u);

    // With neither, the window says it could not show the item.
    auto nothing = window("disk", {"--volume", root, "--xdg-open", session.path("no-opener")},
                          "show " + root + "\nwait scanned\ntab folders\nenter " + root + "/album\nreveal " +
                              root + "/album/cover 1\nprint\n");
    auto states = lines(nothing.output);
    ASSERT_EQ(states.size(), 1u) << nothing.output << nothing.error;
    EXPECT_EQ(states[0]["screen"]["revealFailed"],
              "Не удалось показать " + root + "/album/cover 1: нет ни файлового менеджера, ни xdg-open");
    EXPECT_EQ(service.calls.size(), 1u);
}

TEST_F(Desktop, ABigFileMovedToTheTrashShowsInTheDesktopsTrashAndComesBack) {
    if (!platform::pathExists("/usr/bin/gio")) {
        GTEST_SKIP() << "gio is not installed (scripts/install-deps installs libglib2.0-bin)";
    }
    std::string film = session.home() + "/Videos/film.mkv";
    allocated(film, 210 << 20);
    // The home alone is scanned: on the whole volume of a machine full of big files (build trees)
    // the film could fall out of the largest sixty, and with it its row.
    const std::string home = session.home();
    auto r = window("disk", {"--volume", home},
                    "show " + home + "\nwait scanned 600\ntab files\ntrash " + film + "\nprint\n");
    auto states = lines(r.output);
    ASSERT_EQ(states.size(), 1u) << r.output;
    EXPECT_EQ(states[0]["trashed"], Json::array({film}));
    const auto& reported = states[0]["report"]["bigFiles"];
    EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [&](const Json& f) {
        return f["path"] == film;
    })) << reported;
    const auto& shown = states[0]["screen"]["bigFiles"];
    EXPECT_EQ(std::find(shown.begin(), shown.end(), Json(film)), shown.end())
        << "a file moved to the Trash leaves the list";
    EXPECT_FALSE(fs::exists(film));
    auto log = actionLines(session);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["kind"], "trash_file");
    EXPECT_EQ(log.back()["name"], "film.mkv");
    EXPECT_EQ(log.back()["detail"], "210 МБ · " + film);

    // gvfs's trash backend, started by the session bus, reads the Trash as a file manager does.
    auto listed = session.run("/usr/bin/gio", {"list", "trash://"}, {}, std::chrono::seconds(60));
    ASSERT_TRUE(listed.succeeded()) << listed.error << "(scripts/install-deps installs gvfs)";
    EXPECT_NE(listed.output.find("film.mkv"), std::string::npos) << listed.output;
    auto restored = session.run("/usr/bin/gio", {"trash", "--restore", "trash:///film.mkv"}, {},
                                std::chrono::seconds(60));
    ASSERT_TRUE(restored.succeeded()) << restored.error;
    ASSERT_TRUE(fs::exists(film));
    EXPECT_EQ(fs::file_size(film), uint64_t(210) << 20);
}

} // namespace
