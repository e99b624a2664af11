// A Mac's listen socket: its token checked or its id bound, within what one source may hold;
// the bindings saved, and those nobody uses forgotten.
#include "RemoteCore/WelmoRelayURL.hpp"
#include "tools/welmo-relay/RelayServerState.hpp"
#include "tools/welmo-relay/Sources.hpp"

#include <boost/asio/post.hpp>

namespace welmo::relay {

// A token as a Mac makes it: letters, digits, "-" and "_", and not endless.
bool RelayServer::State::wellFormedToken(const std::optional<std::string>& token) {
    return token && WelmoRelayURL::validStreamID(*token);
}

bool RelayServer::State::tokenFits(const std::string& macID, const std::optional<std::string>& token) {
    return wellFormedToken(token) && bindings.check(macID, *token) == Bindings::Match::fits;
}

template <class Stream>
void RelayServer::State::listen(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                                const std::optional<std::string>& token) {
    if (!wellFormedToken(token)) {
        answer(op, http::status::unauthorized);
        return;
    }
    auto match = bindings.check(macID, *token);
    if (match == Bindings::Match::fits && unsaved.count(macID)) {
        // Bound by an earlier listen whose record is still on its way to disk: this one waits for it
        // too, and is refused with it.
        standOnceSaved(op, macID, *token);
        return;
    }
    if (match == Bindings::Match::differs) {
        note("listen refused for " + macID);
        answer(op, http::status::unauthorized);
        return;
    }
    if (match == Bindings::Match::unknown) {
        // An address binds at its own pace, and so does its IPv6 /48, however many /64s it holds.
        auto at = Steady::now();
        std::string wide = wideSourceOf(op->source());
        if ((!wide.empty() && !bindingsPerWide.available(wide, at)) ||
            !sources.takeBinding(op->source(), at)) {
            answer(op, http::status::too_many_requests);
            return;
        }
        // What a source holds at once is bounded too, not only how fast it binds.
        if (bindings.heldBy(op->source()) >= options.maxBindingsPerSource ||
            (!wide.empty() && bindings.heldByWide(wide) >= options.maxBindingsPerWide)) {
            note("listen refused for " + macID + ": " + op->source() + " holds too many Mac ids");
            answer(op, http::status::too_many_requests);
            return;
        }
        if (!wide.empty()) {
            bindingsPerWide.take(wide, at);
        }
        if (bindings.size() >= options.maxBindings && at - lastForgetting > std::chrono::minutes(1)) {
            lastForgetting = at;
            forgetOld();
        }
        // Full: the source holding the most, above its fair share, gives way to the newcomer.
        if (bindings.size() >= options.maxBindings &&
            bindings.giveWay(op->source(), [this](const std::string& id) { return listening(id); })) {
            note("gave up a Mac id for " + macID);
        }
        if (bindings.size() >= options.maxBindings) {
            note("listen refused for " + macID + ": no room for another Mac");
            answer(op, http::status::service_unavailable, "relay full");
            return;
        }
        bindings.bind(macID, *token, now(), op->source());
        unsaved.insert(macID);
        note("token bound for " + macID);
        standOnceSaved(op, macID, *token);
        return;
    }
    // The Mac came back a while after binding its id: the id is its.
    if (auto bound = bindings.boundAt(macID); bound && now() - *bound >= options.confirmAfter) {
        bindings.used(macID);
    }
    standAsListener(op, macID);
}

// The Mac hears that it listens only once its id is on disk: a relay that dies the next moment still
// knows whose it is when it comes back. An id whose record could not be written is given up again
// and its Mac refused, so that no Mac believes it holds an id the relay would forget.
template <class Stream>
void RelayServer::State::standOnceSaved(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                                        const std::string& token) {
    save([me = shared_from_this(), op, macID, token](bool saved) {
        if (saved) {
            me->unsaved.erase(macID);
        } else if (me->unsaved.erase(macID) > 0) {
            me->bindings.forget(macID);
            me->note("listen refused for " + macID + ": its binding could not be saved");
        }
        if (!saved || me->bindings.check(macID, token) != Bindings::Match::fits) {
            me->answer(op, http::status::service_unavailable, "relay cannot save");
            return;
        }
        me->standAsListener(op, macID);
    });
}

template <class Stream>
void RelayServer::State::standAsListener(const std::shared_ptr<Opening<Stream>>& op,
                                         const std::string& macID) {
    upgrade(op, [me = shared_from_this(), macID](std::shared_ptr<Peer> peer) {
        Live& live = me->lives[macID];
        if (auto old = live.listener.lock()) {
            old->released = nullptr;
            old->end("replaced");
        }
        live.listener = peer;
        me->bindings.seen(macID, me->now());
        std::weak_ptr<State> weakMe = me;
        peer->released = [weakMe, macID] {
            if (auto me = weakMe.lock()) {
                me->bindings.seen(macID, me->now());
                me->tidy(macID);
            }
        };
        me->note("listening: " + macID);
    });
}

// Hands what changed in the bindings to a thread of their own, which puts it on disk one batch at a
// time, so that neither a slow disk nor a large table stalls the sockets; `then` runs on the loop
// once a write holding every change made so far is done, told whether it succeeded.
void RelayServer::State::save(std::function<void(bool saved)> then, bool whole) {
    if (then) {
        savedNext.push_back(std::move(then));
    }
    wholeWanted = wholeWanted || whole;
    if (saving) {
        saveWanted = true;
        return;
    }
    saveWanted = false;
    // As many steps as ids changed: the table itself is neither copied nor written here.
    auto changes = bindings.takeChanges();
    auto waiting = std::move(savedNext);
    savedNext.clear();
    bool writeWhole = std::exchange(wholeWanted, false);
    if (options.stateFile.empty() || (changes.empty() && !writeWhole && !lastSaveError)) {
        for (auto& f : waiting) {
            f(true);
        }
        return;
    }
    saving = true;
    asio::post(saver, [me = shared_from_this(), changes = std::move(changes), waiting = std::move(waiting),
                       writeWhole] {
        if (me->options.beforeSaving) {
            me->options.beforeSaving();
        }
        auto failure = me->journal.save(changes, writeWhole);
        asio::post(me->io, [me, failure, waiting] {
            me->saving = false;
            if (failure && failure != me->lastSaveError) {
                me->note("cannot save the bindings to " + me->bindings.file() + ": " + *failure);
            }
            me->lastSaveError = failure;
            for (auto& f : waiting) {
                f(!failure);
            }
            if (me->saveWanted || !me->savedNext.empty()) {
                me->save();
            }
        });
    });
}

bool RelayServer::State::listening(const std::string& macID) const {
    auto it = lives.find(macID);
    if (it == lives.end()) {
        return false;
    }
    auto listener = it->second.listener.lock();
    return listener && !listener->ended;
}

// Ids whose Mac has not listened for the forgetting time are given up.
void RelayServer::State::forgetOld() {
    auto at = now();
    for (const auto& [macID, live] : lives) {
        if (listening(macID)) {
            bindings.seen(macID, at);
        }
    }
    size_t gone = bindings.forgetOlderThan(at - options.forgetAfter,
                                           [this](const std::string& macID) { return listening(macID); });
    if (gone > 0) {
        note("forgot " + std::to_string(gone) + " Mac id(s) not heard of for long");
    }
    size_t unused = bindings.forgetUnusedOlderThan(
        at - options.forgetUnusedAfter, [this](const std::string& macID) { return listening(macID); });
    if (unused > 0) {
        note("forgot " + std::to_string(unused) + " Mac id(s) bound but never used");
    }
}

void RelayServer::State::sweep() {
    sweepTimer.expires_after(options.sweepEvery);
    sweepTimer.async_wait([weak = weak_from_this()](const error_code& ec) {
        auto me = weak.lock();
        if (ec || !me || me->stopped) {
            return;
        }
        me->forgetOld();
        me->sources.tidy(Steady::now());
        me->pushesPerMac.tidy(Steady::now());
        me->bindingsPerWide.tidy(Steady::now());
        me->pushesPerSource.tidy(Steady::now());
        me->save(nullptr, true);
        me->sweep();
    });
}

template void RelayServer::State::listen<Socket>(const std::shared_ptr<Opening<Socket>>&, const std::string&,
                                                 const std::optional<std::string>&);
template void RelayServer::State::listen<TLSSocket>(const std::shared_ptr<Opening<TLSSocket>>&,
                                                    const std::string&, const std::optional<std::string>&);

} // namespace welmo::relay
