// The stdio serving loop: lines in, tool calls on threads of their own within their slots, replies
// out one line at a time, and the cancelling of calls the client let go.

#include "core/ai/McpReplies.hpp"
#include "core/ai/McpServer.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace welmo::Mcp {

namespace {

using detail::errorResponse;
using detail::kParseError;
using detail::response;
using detail::toolResult;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

void Server::serve(int in, int out, double drain) {
    // The replies of one batch, sent together when the last of its calls has answered.
    struct Batch {
        std::vector<std::optional<json::Value>> replies;
        size_t waiting = 1; // its calls still running, and the reader until it has taken every message
    };
    struct Call {
        json::Value id;
        Cancellation cancel;
        std::shared_ptr<Batch> batch;
        size_t index = 0; // within the batch
        int lane = 0;
        bool windingDown = false; // cancelled: its slot is given back, its thread still ends
    };
    struct Shared {
        std::mutex mutex; // guards what follows up to `writing`
        std::condition_variable idle;
        int running[2] = {0, 0};     // by lane: other tools, quick tools
        int windingDown[2] = {0, 0}; // cancelled calls whose tools have not returned yet
        std::vector<std::shared_ptr<Call>> calls;
        std::mutex writing; // one line at a time on `out`
        std::atomic<bool> broken{false};
    };
    auto shared = std::make_shared<Shared>();
    auto send = [shared, out](const json::Value& message) {
        std::string text = line(message) + "\n";
        std::lock_guard lock(shared->writing);
        if (!shared->broken && !writeAll(out, text)) {
            shared->broken = true;
        }
    };
    // Under the lock: one answer of a batch is in; the batch's list when it was the last.
    auto settle = [](Batch& batch) -> std::optional<json::Value> {
        if (--batch.waiting > 0) {
            return std::nullopt;
        }
        json::Value all = json::Value::array();
        for (auto& r : batch.replies) {
            if (r) {
                all.push_back(std::move(*r));
            }
        }
        return all.empty() ? std::nullopt : std::optional(std::move(all));
    };
    auto start = [shared, send, settle](std::shared_ptr<Call> call, ToolWork work) {
        std::thread([shared, send, settle, call = std::move(call), work = std::move(work)] {
            std::optional<json::Value> r;
            try {
                r = work(call->cancel);
            } catch (const Cancelled&) {
            } catch (const std::exception&) {
                r = errorResponse(call->id, -32603, "Internal error: the call could not be answered");
            }
            std::optional<json::Value> reply;
            {
                std::lock_guard lock(shared->mutex);
                auto& calls = shared->calls;
                calls.erase(std::find(calls.begin(), calls.end(), call));
                if (call->cancel.cancelled()) {
                    r.reset(); // the client no longer waits for it
                }
                if (call->batch) {
                    call->batch->replies[call->index] = std::move(r);
                    reply = settle(*call->batch);
                } else {
                    reply = std::move(r);
                }
            }
            if (reply) {
                send(*reply);
            }
            // The slot is given back once the reply is out, so the drain at the end waits for it.
            std::lock_guard lock(shared->mutex);
            --(call->windingDown ? shared->windingDown : shared->running)[call->lane];
            shared->idle.notify_all();
        }).detach();
    };
    auto handle = [&](std::string_view text) {
        Line in = take(text);
        std::shared_ptr<Batch> batch;
        if (in.batch) {
            batch = std::make_shared<Batch>();
            batch->replies.resize(in.steps.size());
        }
        for (size_t i = 0; i < in.steps.size(); ++i) {
            Step& step = in.steps[i];
            if (step.cancels) {
                std::lock_guard lock(shared->mutex);
                for (const auto& call : shared->calls) {
                    if (call->id == *step.cancels && !call->windingDown) {
                        call->cancel.cancel();
                        // The client has let it go: its slot is free for the next call now.
                        call->windingDown = true;
                        --shared->running[call->lane];
                        ++shared->windingDown[call->lane];
                    }
                }
                continue;
            }
            std::optional<json::Value> now = std::move(step.reply); // an answer that needs no thread
            if (step.call) {
                auto call = std::make_shared<Call>();
                call->id = step.id;
                call->batch = batch;
                call->index = i;
                call->lane = step.quick ? 1 : 0;
                bool started = false;
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->running[call->lane] < kMostCalls &&
                        shared->windingDown[call->lane] < kMostCalls) {
                        ++shared->running[call->lane];
                        shared->calls.push_back(call);
                        if (batch) {
                            ++batch->waiting;
                        }
                        started = true;
                    }
                }
                if (started) {
                    start(std::move(call), std::move(step.call));
                    continue;
                }
                json::Value r = response(step.id);
                r["result"] = toolResult("busy: " + formatInteger(kMostCalls) +
                                             " tool calls are running; call again when one has answered",
                                         true);
                now = std::move(r);
            }
            if (batch) {
                std::lock_guard lock(shared->mutex);
                batch->replies[i] = std::move(now);
            } else if (now) {
                send(*now);
            }
        }
        if (batch) {
            std::optional<json::Value> all;
            {
                std::lock_guard lock(shared->mutex);
                all = settle(*batch);
            }
            if (all) {
                send(*all);
            }
        }
    };

    std::string pending;
    bool discarding = false; // inside a line longer than the limit
    char buffer[65536];
    while (!shared->broken) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::string_view chunk(buffer, size_t(n));
        while (!chunk.empty()) {
            size_t end = chunk.find('\n');
            std::string_view part = chunk.substr(0, end);
            if (!discarding) {
                pending.append(part);
                if (pending.size() > kLineLimit) {
                    send(errorResponse(nullptr, kParseError,
                                       "Parse error: a line longer than " +
                                           formatInteger(int64_t(kLineLimit >> 20)) + " MiB"));
                    pending.clear();
                    discarding = true;
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            if (!discarding) {
                handle(pending);
            }
            pending.clear();
            discarding = false;
            chunk.remove_prefix(end + 1);
        }
    }
    if (!discarding && !pending.empty()) {
        handle(pending); // a last line without its line feed
    }
    std::unique_lock lock(shared->mutex);
    shared->idle.wait_for(lock, std::chrono::duration<double>(drain), [&] {
        const auto* r = shared->running;
        const auto* w = shared->windingDown;
        return (r[0] == 0 && r[1] == 0 && w[0] == 0 && w[1] == 0) || shared->broken;
    });
}

} // namespace welmo::Mcp
