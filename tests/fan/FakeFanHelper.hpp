/*
 * Keeps all fake state in one FakeFanHelper object. connector() returns a factory that counts each
 * opened Connection, and each Connection hands out Proxy objects. Every Proxy call is appended to
 * the shared calls list before it is failed, answered from the public reply fields, or parked.
 * invalidate marks only its own connection dead, so a newer connection keeps working. Connections
 * and proxies refer back to the FakeFanHelper, so it must outlive them.
 */
#pragma once
// A fan helper in memory: it records every call, answers at once as the test says, or keeps the
// calls waiting so the test can answer them later.

#include "core/fan/FanHelperConnection.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::testing_fan {

// One recorded call. status, resetAll and heartbeat fill only method, so the defaulted == compares
// their other fields at their defaults.
struct HelperCall {
    std::string method; // "status", "setFan", "resetAll", "heartbeat"
    int64_t fan = 0;
    std::string mode;
    double rpm = 0;
    bool operator==(const HelperCall&) const = default;
};

class FakeFanHelper {
  public:
    // What the helper answers; nothing keeps the call waiting.
    std::optional<std::string> statusReply = std::string("fan helper: 2 fans");
    // False leaves setFan calls recorded but never answered.
    bool answerSetFan = true;
    bool setFanOk = true;
    std::string setFanMessage = "fan 0: 4080 rpm";
    // False leaves resetAll unanswered; when it is answered, the reply is always true.
    bool answerReset = true;
    // Every call fails with this error instead.
    std::optional<std::string> connectionError;

    std::vector<HelperCall> calls;
    // Replies of status calls made while statusReply is empty, kept in call order. The fake never
    // removes them, so front() stays the earliest.
    std::vector<std::function<void(std::string)>> waitingStatus;
    int opened = 0;
    int invalidated = 0;

    std::vector<HelperCall> callsOf(const std::string& method) const {
        std::vector<HelperCall> out;
        for (const auto& c : calls) {
            if (c.method == method) {
                out.push_back(c);
            }
        }
        return out;
    }

    // The returned factory captures this, so each call bumps opened and the new connection refers
    // back to this object.
    std::function<std::shared_ptr<FanHelperConnection>()> connector() {
        return [this] {
            ++opened;
            return std::make_shared<Connection>(*this);
        };
    }

    // Made only through make_shared in connector(), which shared_from_this needs; each Proxy keeps
    // its Connection alive so it can read invalid_.
    class Connection final : public FanHelperConnection, public std::enable_shared_from_this<Connection> {
      public:
        explicit Connection(FakeFanHelper& h) : h_(h) {}
        std::shared_ptr<FanHelperProtocol>
        remoteObjectProxy(std::function<void(std::string)> onError) override {
            return std::make_shared<Proxy>(h_, shared_from_this(), std::move(onError));
        }
        void setInvalidationHandler(std::function<void()> handler) override {
            onInvalid_ = std::move(handler);
        }
        void invalidate() override {
            if (!invalid_) {
                invalid_ = true;
                ++h_.invalidated;
                if (onInvalid_) {
                    onInvalid_();
                }
            }
        }
        bool invalid_ = false;

      private:
        FakeFanHelper& h_;
        std::function<void()> onInvalid_;
    };

  private:
    class Proxy final : public FanHelperProtocol {
      public:
        Proxy(FakeFanHelper& h, std::shared_ptr<Connection> c, std::function<void(std::string)> onError)
            : h_(h), c_(std::move(c)), onError_(std::move(onError)) {}
        void statusWithReply(std::function<void(std::string)> reply) override {
            if (record({"status"})) {
                if (h_.statusReply) {
                    reply(*h_.statusReply);
                } else {
                    h_.waitingStatus.push_back(std::move(reply));
                }
            }
        }
        void setFan(int64_t fan, const std::string& mode, double rpm,
                    std::function<void(bool, std::string)> reply) override {
            if (record({"setFan", fan, mode, rpm}) && h_.answerSetFan) {
                reply(h_.setFanOk, h_.setFanMessage);
            }
        }
        void resetAllWithReply(std::function<void(bool)> reply) override {
            if (record({"resetAll"}) && h_.answerReset) {
                reply(true);
            }
        }
        void heartbeat() override { record({"heartbeat"}); }

      private:
        // False when the call fails on the connection instead.
        bool record(HelperCall call) {
            // Pushed before the failure check, so failed calls still show in calls and in callsOf
            // counts.
            h_.calls.push_back(std::move(call));
            if (h_.connectionError || c_->invalid_) {
                // connectionError wins over invalidation, and a failed call never gets its reply.
                onError_(h_.connectionError.value_or("invalidated"));
                return false;
            }
            return true;
        }
        FakeFanHelper& h_;
        std::shared_ptr<Connection> c_;
        std::function<void(std::string)> onError_;
    };
};

} // namespace welmo::testing_fan
