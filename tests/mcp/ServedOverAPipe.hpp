#pragma once
// An MCP server serving a pipe pair on a thread of its own, as `tovwelmo mcp` serves its standard
// input and output, read line by line with a generous deadline.

#include "core/ai/McpServer.hpp"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace welmo::testing_mcp {

class Served {
  public:
    explicit Served(Mcp::Server& server) {
        EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
        serving_ = std::thread([this, &server] {
            server.serve(in_[0], out_[1], 30);
            ::close(out_[1]);
        });
    }
    ~Served() {
        finish();
        serving_.join();
        ::close(in_[0]);
        ::close(out_[0]);
    }
    void send(const std::string& text) {
        const std::string line = text + "\n";
        ASSERT_EQ(::write(in_[1], line.data(), line.size()), ssize_t(line.size()));
    }
    void sendRaw(const std::string& text) {
        ASSERT_EQ(::write(in_[1], text.data(), text.size()), ssize_t(text.size()));
    }
    // The end of the input: the server answers what it has and ends.
    void finish() {
        if (in_[1] >= 0) {
            ::close(in_[1]);
            in_[1] = -1;
        }
    }
    // The next line, "<closed>" at the end or "<no answer>" when none comes in time.
    std::string readLine(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got_.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
                return "<no answer>";
            }
            char buffer[65536];
            ssize_t n = ::read(out_[0], buffer, sizeof buffer);
            if (n <= 0) {
                return "<closed>";
            }
            got_.append(buffer, size_t(n));
        }
        auto line = got_.substr(0, got_.find('\n'));
        got_.erase(0, line.size() + 1);
        return line;
    }
    json::Value next() { return json::parse(readLine()).value_or(json::Value("<not JSON>")); }

  private:
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::string got_;
    std::thread serving_;
};

} // namespace welmo::testing_mcp
