// Service discovery through the Avahi daemon. Every advertisement, browse and resolve has its own
// connection to the daemon and its own event thread, so a handle ends by stopping that thread:
// after that no callback of it can run.

#include "platform/Bonjour.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace welmo::platform {

namespace {

const char* const kUnavailable = "unavailable";

// The client library is loaded at the first service asked for, not at the start of every program
// that can advertise: most runs of the companion tool never do. Without it nothing can be found or
// advertised, exactly as without the daemon.
#define WELMO_AVAHI_FUNCTIONS(X)                                                                             \
    X(address_snprint)                                                                                       \
    X(alternative_service_name)                                                                              \
    X(client_errno)                                                                                          \
    X(client_free)                                                                                           \
    X(client_get_state)                                                                                      \
    X(client_new)                                                                                            \
    X(entry_group_add_service_strlst)                                                                        \
    X(entry_group_commit)                                                                                    \
    X(entry_group_get_client)                                                                                \
    X(entry_group_is_empty)                                                                                  \
    X(entry_group_new)                                                                                       \
    X(entry_group_reset)                                                                                     \
    X(free)                                                                                                  \
    X(service_browser_new)                                                                                   \
    X(service_resolver_free)                                                                                 \
    X(service_resolver_new)                                                                                  \
    X(strerror)                                                                                              \
    X(string_list_add_pair)                                                                                  \
    X(string_list_free)                                                                                      \
    X(string_list_get_next)                                                                                  \
    X(string_list_get_pair)                                                                                  \
    X(threaded_poll_free)                                                                                    \
    X(threaded_poll_get)                                                                                     \
    X(threaded_poll_new)                                                                                     \
    X(threaded_poll_start)                                                                                   \
    X(threaded_poll_stop)

struct AvahiLibrary {
#define WELMO_AVAHI_MEMBER(name) decltype(&::avahi_##name) name = nullptr;
    WELMO_AVAHI_FUNCTIONS(WELMO_AVAHI_MEMBER)
#undef WELMO_AVAHI_MEMBER
};

// Loaded once per file name and kept for the life of the program; nothing when the library or
// one of its functions is missing. The common library comes in with the client one.
const AvahiLibrary* loadAvahi(const std::string& file) {
    // Never destroyed: a session may still end on its own thread while the program exits.
    static auto& mutex = *new std::mutex;
    static auto& loaded = *new std::map<std::string, std::unique_ptr<const AvahiLibrary>>;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(file); it != loaded.end()) {
        return it->second.get();
    }
    std::unique_ptr<AvahiLibrary> library;
    if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        library = std::make_unique<AvahiLibrary>();
        bool complete = true;
#define WELMO_AVAHI_LOAD(name)                                                                               \
    library->name = reinterpret_cast<decltype(library->name)>(::dlsym(handle, "avahi_" #name));              \
    complete = complete && library->name;
        WELMO_AVAHI_FUNCTIONS(WELMO_AVAHI_LOAD)
#undef WELMO_AVAHI_LOAD
        if (!complete) {
            library.reset();
        }
    }
    return (loaded[file] = std::move(library)).get();
}

AvahiProtocol avahiProtocol(int family) {
    return family == AF_INET ? AVAHI_PROTO_INET : family == AF_INET6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_UNSPEC;
}

int addressFamily(AvahiProtocol protocol) {
    return protocol == AVAHI_PROTO_INET ? AF_INET : protocol == AVAHI_PROTO_INET6 ? AF_INET6 : -1;
}

const char* orNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

std::string errorText(const AvahiLibrary& av_, AvahiClient* client) {
    int error = av_.client_errno(client);
    // A daemon that went away is the same to the caller as one that never answered.
    return error == AVAHI_ERR_DISCONNECTED || error == AVAHI_ERR_NO_DAEMON ? kUnavailable
                                                                           : av_.strerror(error);
}

BonjourTxt txtEntries(const AvahiLibrary& av_, AvahiStringList* list) {
    BonjourTxt txt;
    for (; list; list = av_.string_list_get_next(list)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (av_.string_list_get_pair(list, &key, &value, &size) == 0) {
            txt.emplace(key, value ? std::string(value, size) : std::string());
            av_.free(key);
            av_.free(value);
        }
    }
    return txt;
}

// A numeric host a socket can connect to: an IPv6 link-local address carries its interface.
std::string hostText(const AvahiLibrary& av_, const AvahiAddress& address, AvahiIfIndex interface) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    av_.address_snprint(text, sizeof text, &address);
    std::string host = text;
    const auto* bytes = address.data.ipv6.address;
    if (address.proto == AVAHI_PROTO_INET6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80 &&
        interface >= 0) {
        host += "%" + std::to_string(interface);
    }
    return host;
}

class AvahiSession;
// The session whose callback runs on this thread right now.
thread_local AvahiSession* tRunning = nullptr;

// One connection to the daemon with its event thread. Subclasses make their objects between
// `connect` and `run`; until `run` their failures are kept for the starting call instead.
class AvahiSession {
  public:
    explicit AvahiSession(const AvahiLibrary& library) : av_(library) {}
    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;
    virtual ~AvahiSession() {
        shutdown();
        if (poll_) {
            av_.threaded_poll_free(poll_);
        }
    }

    // Stops the thread and lets go of the daemon; every way to delete a session goes through it
    // first, while the subclass's callbacks and objects still exist.
    void shutdown() {
        if (running_) {
            av_.threaded_poll_stop(poll_); // a callback in progress ends first
            running_ = false;
        }
        if (client_) {
            av_.client_free(client_); // frees the groups, browsers and resolvers with it
            client_ = nullptr;
        }
    }

    void destroy() {
        shutdown();
        delete this;
    }

    bool connect() {
        poll_ = av_.threaded_poll_new();
        if (!poll_) {
            return false;
        }
        int error = 0;
        client_ = av_.client_new(av_.threaded_poll_get(poll_), AvahiClientFlags(0), &AvahiSession::onClient,
                                 this, &error);
        return client_ != nullptr;
    }

    // Starts the thread; the handle owns the session from here on.
    BonjourStart run() {
        if (!startError_.empty()) {
            std::string error = startError_;
            destroy();
            return {nullptr, error};
        }
        // Set before the thread exists, so its first callback already reports to the caller.
        running_ = true;
        if (av_.threaded_poll_start(poll_) < 0) {
            running_ = false;
            destroy();
            return {nullptr, kUnavailable};
        }
        return {BonjourHandle(static_cast<void*>(this),
                              [](void* session) { static_cast<AvahiSession*>(session)->release(); }),
                {}};
    }

  protected:
    // Runs on the event thread, or inside the starting call before `run`.
    virtual void clientChanged(AvahiClientState state) = 0;

    // A failure: reported to the starting call before `run`, to the caller's callback after it.
    void fail(const std::string& error) {
        if (!running_) {
            if (startError_.empty()) {
                startError_ = error;
            }
        } else if (!ended_ && !failed_) {
            failed_ = true;
            reportFailure(error);
        }
    }
    virtual void reportFailure(const std::string& error) = 0;

    // Callbacks of the caller go through here, so none runs once the handle went on this thread.
    template <class F> void deliver(F&& f) {
        if (running_ && !ended_) {
            f();
        }
    }

    // Marks the event thread for the release below; every avahi callback enters through this.
    struct Entered {
        explicit Entered(AvahiSession* session) : previous(tRunning) { tRunning = session; }
        ~Entered() { tRunning = previous; }
        AvahiSession* previous;
    };

    const AvahiLibrary& av_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;

  private:
    static void onClient(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<AvahiSession*>(data);
        if (!self->client_) {
            return; // still inside avahi_client_new; `connect`'s caller looks at the state itself
        }
        Entered entered(self);
        if (state == AVAHI_CLIENT_FAILURE) {
            self->fail(errorText(self->av_, client));
            return;
        }
        self->clientChanged(state);
    }

    void release() {
        if (tRunning != this) {
            destroy();
            return;
        }
        // Dropped from inside one of its own callbacks: nothing more is delivered, and the thread
        // is stopped from another one once this callback has returned.
        ended_ = true;
        std::thread([this] { destroy(); }).detach();
    }

    bool running_ = false;
    bool ended_ = false;
    bool failed_ = false;
    std::string startError_;
};

class Advertisement : public AvahiSession {
  public:
    Advertisement(const AvahiLibrary& library, std::string name, std::string type, uint16_t port,
                  const BonjourTxt& txt, std::function<void(const std::string&)> failed)
        : AvahiSession(library), name_(std::move(name)), type_(std::move(type)), port_(port),
          failed_(std::move(failed)) {
        for (const auto& [key, value] : txt) {
            txt_ = av_.string_list_add_pair(txt_, key.c_str(), value.c_str());
        }
    }
    ~Advertisement() override { av_.string_list_free(txt_); }

    void start() {
        // Before the daemon has settled its own host name the group waits for the next state.
        if (av_.client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) {
            publish();
        }
    }

  private:
    void publish() {
        if (!group_) {
            group_ = av_.entry_group_new(client_, &Advertisement::onGroup, this);
            if (!group_) {
                fail(av_.strerror(av_.client_errno(client_)));
                return;
            }
        }
        int error = av_.entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       AvahiPublishFlags(0), name_.c_str(), type_.c_str(),
                                                       nullptr, nullptr, port_, txt_);
        if (error == AVAHI_ERR_COLLISION) {
            rename();
            return;
        }
        if (error >= 0) {
            error = av_.entry_group_commit(group_);
        }
        if (error < 0) {
            fail(av_.strerror(error));
        }
    }

    // Another instance holds the name here: take the daemon's next alternative and try again.
    void rename() {
        char* next = av_.alternative_service_name(name_.c_str());
        name_ = next;
        av_.free(next);
        av_.entry_group_reset(group_);
        publish();
    }

    void clientChanged(AvahiClientState state) override {
        if (state == AVAHI_CLIENT_S_RUNNING) {
            if (!group_ || av_.entry_group_is_empty(group_)) {
                publish();
            }
        } else if ((state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) && group_) {
            // The host name changes: the services are published again once it is settled.
            av_.entry_group_reset(group_);
        }
    }

    static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<Advertisement*>(data);
        Entered entered(self);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            self->group_ = group;
            self->rename();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->fail(self->av_.strerror(self->av_.client_errno(self->av_.entry_group_get_client(group))));
        }
    }

    void reportFailure(const std::string& error) override {
        deliver([&] { failed_(error); });
    }

    std::string name_;
    std::string type_;
    uint16_t port_;
    AvahiStringList* txt_ = nullptr;
    std::function<void(const std::string&)> failed_;
    AvahiEntryGroup* group_ = nullptr;
};

class Browse : public AvahiSession {
  public:
    Browse(const AvahiLibrary& library, std::string type,
           std::function<void(const std::vector<BonjourResult>&)> changed,
           std::function<void(const std::string&)> failed)
        : AvahiSession(library), type_(std::move(type)), changed_(std::move(changed)),
          failed_(std::move(failed)) {}

    void start() {
        if (!av_.service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                     AvahiLookupFlags(0), &Browse::onBrowse, this)) {
            fail(av_.strerror(av_.client_errno(client_)));
        }
    }

  private:
    struct Instance {
        BonjourResult result;
        AvahiServiceResolver* reading = nullptr; // the TXT read still running
    };

    static bool same(const BonjourEndpoint& e, AvahiIfIndex interface, AvahiProtocol protocol,
                     const char* name, const char* domain) {
        return e.interfaceIndex == interface && e.protocol == addressFamily(protocol) && e.name == name &&
               e.domain == domain;
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Browse*>(data);
        Entered entered(self);
        if (event == AVAHI_BROWSER_FAILURE) {
            self->fail(self->av_.strerror(self->av_.client_errno(self->client_)));
        } else if (event == AVAHI_BROWSER_NEW) {
            self->added(interface, protocol, name, type, domain);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            self->removed(interface, protocol, name, domain);
        }
    }

    void added(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
               const char* domain) {
        for (const auto& known : instances_) {
            if (same(known.result.endpoint, interface, protocol, name, domain)) {
                return;
            }
        }
        Instance instance;
        instance.result.endpoint = {name, type, domain, interface, addressFamily(protocol)};
        // Only the TXT record is wanted here; the address is looked up when someone connects.
        instance.reading =
            av_.service_resolver_new(client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                     AVAHI_LOOKUP_NO_ADDRESS, &Browse::onRead, this);
        instances_.push_back(std::move(instance));
        if (!instances_.back().reading) {
            report(); // shown without its TXT record
        }
    }

    void removed(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* domain) {
        for (auto it = instances_.begin(); it != instances_.end(); ++it) {
            if (same(it->result.endpoint, interface, protocol, name, domain)) {
                bool shown = !it->reading;
                if (it->reading) {
                    av_.service_resolver_free(it->reading);
                }
                instances_.erase(it);
                if (shown) {
                    report();
                }
                return;
            }
        }
    }

    static void onRead(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char*, const AvahiAddress*, uint16_t,
                       AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Browse*>(data);
        Entered entered(self);
        for (auto& instance : self->instances_) {
            if (instance.reading == resolver) {
                instance.reading = nullptr;
                if (event == AVAHI_RESOLVER_FOUND) {
                    instance.result.txt = txtEntries(self->av_, txt);
                }
                break;
            }
        }
        self->av_.service_resolver_free(resolver);
        self->report();
    }

    void report() {
        std::vector<BonjourResult> shown;
        for (const auto& instance : instances_) {
            if (!instance.reading) {
                shown.push_back(instance.result);
            }
        }
        deliver([&] { changed_(shown); });
    }

    void clientChanged(AvahiClientState) override {}
    void reportFailure(const std::string& error) override {
        deliver([&] { failed_(error); });
    }

    std::string type_;
    std::function<void(const std::vector<BonjourResult>&)> changed_;
    std::function<void(const std::string&)> failed_;
    std::vector<Instance> instances_;
};

class Resolve : public AvahiSession {
  public:
    Resolve(const AvahiLibrary& library, BonjourEndpoint endpoint,
            std::function<void(std::optional<BonjourAddress>, const std::string&)> done)
        : AvahiSession(library), endpoint_(std::move(endpoint)), done_(std::move(done)) {}

    void start() {
        AvahiProtocol protocol = avahiProtocol(endpoint_.protocol);
        // The address of the network protocol the instance was found on, so it is reachable over it.
        resolver_ = av_.service_resolver_new(
            client_, endpoint_.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : endpoint_.interfaceIndex, protocol,
            endpoint_.name.c_str(), endpoint_.type.c_str(), orNull(endpoint_.domain), protocol,
            AvahiLookupFlags(0), &Resolve::onResolved, this);
        if (!resolver_) {
            fail(av_.strerror(av_.client_errno(client_)));
        }
    }

  private:
    static void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                           AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                           const AvahiAddress* address, uint16_t port, AvahiStringList*,
                           AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Resolve*>(data);
        Entered entered(self);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            self->finish(BonjourAddress{hostText(self->av_, *address, interface), port}, {});
        } else {
            self->finish(std::nullopt, self->av_.strerror(self->av_.client_errno(self->client_)));
        }
        self->av_.service_resolver_free(resolver);
        self->resolver_ = nullptr;
    }

    void finish(std::optional<BonjourAddress> address, const std::string& error) {
        if (!finished_) {
            finished_ = true;
            deliver([&] { done_(std::move(address), error); });
        }
    }

    void clientChanged(AvahiClientState) override {}
    void reportFailure(const std::string& error) override { finish(std::nullopt, error); }

    BonjourEndpoint endpoint_;
    std::function<void(std::optional<BonjourAddress>, const std::string&)> done_;
    AvahiServiceResolver* resolver_ = nullptr;
    bool finished_ = false;
};

// Connects, lets the session make its objects, then hands it to the handle.
template <class S> BonjourStart begin(S* session) {
    if (!session->connect()) {
        session->destroy();
        return {nullptr, kUnavailable};
    }
    session->start();
    return session->run();
}

class AvahiBonjour : public Bonjour {
  public:
    explicit AvahiBonjour(std::string library) : library_(std::move(library)) {}

    BonjourStart advertise(const std::string& name, const std::string& type, uint16_t port,
                           const BonjourTxt& txt,
                           std::function<void(const std::string& error)> failed) override {
        const AvahiLibrary* av = loadAvahi(library_);
        return av ? begin(new Advertisement(*av, name, type, port, txt, std::move(failed)))
                  : BonjourStart{nullptr, kUnavailable};
    }

    BonjourStart browse(const std::string& type,
                        std::function<void(const std::vector<BonjourResult>&)> changed,
                        std::function<void(const std::string& error)> failed) override {
        const AvahiLibrary* av = loadAvahi(library_);
        return av ? begin(new Browse(*av, type, std::move(changed), std::move(failed)))
                  : BonjourStart{nullptr, kUnavailable};
    }

    BonjourStart
    resolve(const BonjourEndpoint& endpoint,
            std::function<void(std::optional<BonjourAddress>, const std::string& error)> done) override {
        const AvahiLibrary* av = loadAvahi(library_);
        return av ? begin(new Resolve(*av, endpoint, std::move(done))) : BonjourStart{nullptr, kUnavailable};
    }

  private:
    std::string library_;
};

} // namespace

std::shared_ptr<Bonjour> makeLinuxBonjour() {
    return makeLinuxBonjour("libavahi-client.so.3");
}

std::shared_ptr<Bonjour> makeLinuxBonjour(const std::string& library) {
    return std::make_shared<AvahiBonjour>(library);
}

Slot<Bonjour>& bonjourSlot() {
    static auto& slot = *new Slot<Bonjour>(makeLinuxBonjour);
    return slot;
}

} // namespace welmo::platform
