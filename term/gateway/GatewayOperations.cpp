// The operations a link asks for: the push ones answered by the gateway itself, every other
// "welmo." one by the host process's services, off the gateway's queue.
#include "RemoteCore/RemoteOp.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "term/gateway/PushNotifier.hpp"
#include "term/gateway/RemoteGatewayImpl.hpp"

#include <algorithm>

namespace welmo {

namespace {

// Returns "on" when the registration carried a token. registerDevice drops the device's entry for
// an empty token and stores none, so "off" reports that removal.
RemoteResult pushRegistered(bool on) {
    if (on) {
        return {true, "Notifications on", "Уведомления включены"};
    }
    return {true, "Notifications off", "Уведомления выключены"};
}

// taken is the count PushNotifier::send hands its completion, the requests the relay answered with
// 200. Zero, which includes the case with no target at all, is reported as a failure.
RemoteResult pushTested(int taken) {
    if (taken > 0) {
        return {true, "Test notification sent", "Проверочное уведомление отправлено"};
    }
    return {false,
            "The relay did not take the notification (remote access off, or notifications not set up on "
            "the relay yet)",
            "Ретранслятор не принял уведомление (удалённый доступ выключен или уведомления на "
            "ретрансляторе ещё не настроены)"};
}

} // namespace

// Each link runs at most max(operationsAtOnce, 1) service calls at a time, so a limit of 0 still
// runs one. For example, with operationsAtOnce 2 and operationsWaiting 3, the third to fifth
// concurrent requests queue and the sixth is answered "busy" at once.
void RemoteGateway::Impl::callServices(Link& link, const TermMessage& request) {
    auto operations = link.operations;
    {
        std::lock_guard lock(operations->mutex);
        if (operations->running >= std::max<size_t>(operationsAtOnce, 1)) {
            if (operations->waiting.size() < operationsWaiting) {
                operations->waiting.push_back(request);
                return;
            }
            link.channel->send(TermFrame::control(RemoteOp::failure("busy")));
            return;
        }
        // The slot is taken under the lock before the thread starts, so a request arriving
        // meanwhile already sees it counted.
        ++operations->running;
    }
    // The thread holds the channel, not the gateway: an answer for a closed channel is dropped there.
    calls.start([services = services, channel = link.channel, operations, request](std::stop_token stop) {
        TermMessage next = request;
        // The thread drains the link's queue after its own request. Queued requests thus run in
        // arrival order on threads already counted in running, and no new thread is started for
        // them.
        for (;;) {
            std::optional<TermMessage> reply;
            try {
                // A call that returns no reply becomes an unknown-op answer, and an exception
                // becomes a failure carrying its message, so each call sends exactly one answer
                // frame.
                reply = services(next);
            } catch (const std::exception& e) {
                reply = RemoteOp::failure(e.what());
            }
            channel->send(TermFrame::control(reply ? *reply : RemoteOp::unknown(next.op)));
            std::lock_guard lock(operations->mutex);
            // The empty check and the decrement share the lock that queuing uses. A request queued
            // before this point is picked up here, and one arriving after finds a free slot. Once
            // the link has ended or a stop is asked, queued requests stay unsent.
            if (operations->waiting.empty() || operations->ended || stop.stop_requested()) {
                --operations->running;
                return;
            }
            next = std::move(operations->waiting.front());
            operations->waiting.pop_front();
        }
    });
}

// Any op other than pushRegister is handled as a test push. A registration that does not decode,
// or a link without a key, gets no answer. The device id is the base64url of link.key, the same
// form that Entry.device holds.
void RemoteGateway::Impl::handlePush(Link& link, const TermMessage& request) {
    if (request.op == RemoteOp::pushRegister) {
        auto registration = RemoteOp::decode<RemotePushRegistration>(request);
        if (!registration || link.key.empty()) {
            return;
        }
        PushNotifier::registerDevice(*registration, base64URLEncoded(link.key));
        link.channel->send(
            TermFrame::control(RemoteOp::message(request.op, pushRegistered(!registration->token.empty()))));
        return;
    }
    // The test result can arrive on a worker thread after the link closed. The weak pointer lets
    // the answer be dropped then rather than keep the channel alive.
    std::weak_ptr<SecureChannel> weak = link.channel;
    auto answer = [weak](const RemoteResult& result) {
        if (auto channel = weak.lock()) {
            channel->send(TermFrame::control(RemoteOp::message(RemoteOp::pushTest, result)));
        }
    };
    if (!WelmoRelayURL::configured()) {
        answer({false, std::string(relayNotConfigured), "ретранслятор не настроен"});
        return;
    }
    // The filter accepts every registration, so each paired phone with a registration gets the
    // test message.
    PushNotifier::send(
        "test", [](const RemotePushRegistration&) { return true; }, testPushMessage,
        [answer](int taken) { answer(pushTested(taken)); });
}

} // namespace welmo
