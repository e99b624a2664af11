#include "term/host/LocalProcess.hpp"

#include "core/common/Log.hpp"
#include "term/client/ReadChunks.hpp"

#include <boost/asio/post.hpp>
#include <cerrno>
#include <climits>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace welmo {
namespace {

// After the program's end, output may still be on its way through the terminal; it is read
// until the terminal reports that no writer is left, or for this long.
constexpr auto kDrainStep = std::chrono::milliseconds(20);
constexpr int kDrainSteps = 10;
// Where the system cannot watch a process, its end is looked for this often.
constexpr auto kExitPoll = std::chrono::milliseconds(100);

using Descriptor = boost::asio::posix::stream_descriptor;

} // namespace

LocalProcess::LocalProcess(boost::asio::io_context& queue) : queue_(queue), timer_(queue), gather_(queue) {}

LocalProcess::~LocalProcess() = default;

bool LocalProcess::start(const platform::PtyProgram& program, int* error) {
    pty_ = platform::pty();
    auto child = pty_->spawn(program, error);
    if (!child) {
        return false;
    }
    pid_ = child->pid;
    buffer_.resize(kPieceSize);
    masterFd_ = child->master;
    master_.emplace(queue_, child->master);
    if (child->exitWatch >= 0) {
        exitWatch_.emplace(queue_, child->exitWatch);
    }
    armRead();
    armExit();
    return true;
}

bool LocalProcess::echoesInput() const {
    termios settings{};
    return masterFd_ >= 0 && ::tcgetattr(masterFd_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

void LocalProcess::armRead() {
    readArmed_ = true;
    std::weak_ptr<LocalProcess> weak = weak_from_this();
    master_->async_wait(Descriptor::wait_read, [weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->readArmed_ = false;
        if (!ec && !self->finished_) {
            self->readStep();
        }
    });
}

void LocalProcess::pauseOutput() {
    paused_ = true;
}

void LocalProcess::resumeOutput() {
    if (!paused_) {
        return;
    }
    paused_ = false;
    if (master_ && !finished_ && !readArmed_) {
        armRead();
    }
}

bool LocalProcess::drain() {
    // What was gathered came first.
    deliver();
    auto end = readChunks(masterFd_, buffer_.data(), buffer_.size(), INT_MAX, [&](std::string_view chunk) {
        if (onRead) {
            onRead(chunk);
        }
        if (onData) {
            onData(chunk);
        }
        return true;
    });
    hungUp_ = hungUp_ || end == ReadEnd::ended;
    return hungUp_;
}

void LocalProcess::readStep() {
    if (paused_) {
        return; // resumeOutput reads on
    }
    // Only what is there already is read, so that an echoed key goes on at once; what a flooding
    // program writes meanwhile is gathered (see kGatherFrom).
    ReadEnd end = ReadEnd::busy;
    size_t before = have_;
    const size_t full = buffer_.size() - kTerminalRead;
    for (int round = 0; round < 16 && have_ <= full;) {
        ssize_t n = ::read(masterFd_, buffer_.data() + have_, buffer_.size() - have_);
        if (n > 0) {
            if (onRead) {
                onRead(std::string_view(buffer_.data() + have_, size_t(n)));
            }
            have_ += size_t(n);
            ++round;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            end = ReadEnd::drained;
            break;
        } else {
            end = ReadEnd::ended;
            break;
        }
    }
    auto now = std::chrono::steady_clock::now();
    if (before == 0 && have_ > 0) {
        gatherStart_ = now;
    }
    bool found = have_ > before;
    if (end == ReadEnd::ended || have_ > full || now - gatherStart_ >= kGatherLongest) {
        deliver();
    } else if (end == ReadEnd::drained && found) {
        if (have_ >= kGatherFrom) {
            armGather();
        } else {
            deliver();
        }
    }
    // Otherwise the piece grows on: the next step comes at once (the rounds were used up), or
    // the gathering wait is still armed (a wake-up that found nothing).
    if (end == ReadEnd::ended) {
        hungUp_ = true;
        if (exited_) {
            finish();
        }
        return;
    }
    if (finished_ || paused_) {
        return;
    }
    if (end == ReadEnd::drained) {
        armRead();
        return;
    }
    readArmed_ = true;
    std::weak_ptr<LocalProcess> weak = weak_from_this();
    boost::asio::post(queue_, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->readArmed_ = false;
        if (!self->finished_) {
            self->readStep();
        }
    });
}

void LocalProcess::deliver() {
    if (have_ == 0) {
        return;
    }
    ++gatherGeneration_;
    gather_.cancel();
    size_t n = have_;
    have_ = 0;
    if (onData) {
        onData(std::string_view(buffer_.data(), n));
    }
}

// Held output goes on once the program has written nothing more for a moment, or when the piece
// has been held for long enough; the read that is armed meanwhile goes on gathering.
void LocalProcess::armGather() {
    auto deadline = std::min(std::chrono::steady_clock::now() + kGatherQuiet, gatherStart_ + kGatherLongest);
    uint64_t generation = ++gatherGeneration_;
    std::weak_ptr<LocalProcess> weak = weak_from_this();
    gather_.expires_at(deadline);
    gather_.async_wait([weak, generation](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!ec && self && generation == self->gatherGeneration_ && !self->finished_) {
            self->deliver();
        }
    });
}

void LocalProcess::armExit() {
    std::weak_ptr<LocalProcess> weak = weak_from_this();
    auto handler = [weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!ec && self && !self->finished_) {
            self->exited();
        }
    };
    if (exitWatch_) {
        exitWatch_->async_wait(Descriptor::wait_read, handler);
    } else {
        timer_.expires_after(kExitPoll);
        timer_.async_wait(handler);
    }
}

void LocalProcess::exited() {
    if (exited_) {
        return;
    }
    auto end = pty_->reap(pid_);
    if (!end) {
        if (!exitWatch_) {
            armExit();
            return;
        }
        // A watcher stays readable once it fired: its end is believed, with no status to tell.
        end = platform::ProgramEnd{};
    }
    exited_ = true;
    if (end->exitStatus) {
        exitCode_ = *end->exitStatus;
    } else if (end->signal) {
        exitCode_ = 128 + *end->signal;
    }
    drainAfterEnd(0);
}

void LocalProcess::drainAfterEnd(int step) {
    if (hungUp_ || drain() || step >= kDrainSteps) {
        finish();
        return;
    }
    std::weak_ptr<LocalProcess> weak = weak_from_this();
    timer_.expires_after(kDrainStep);
    timer_.async_wait([weak, step](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!ec && self && !self->finished_) {
            self->drainAfterEnd(step + 1);
        }
    });
}

void LocalProcess::finish() {
    if (finished_) {
        return;
    }
    auto keep = shared_from_this();
    deliver();
    finished_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    if (exitWatch_) {
        exitWatch_->close(ignored);
    }
    if (onEnd) {
        onEnd(exitCode_);
    }
}

void LocalProcess::send(std::string_view bytes) {
    if (!master_ || finished_ || hungUp_) {
        return;
    }
    // A whole piece fits or is dropped, so the program never reads half of what was typed.
    if (input_.size() + bytes.size() > kMaxPendingInput) {
        if (!droppingInput_) {
            droppingInput_ = true;
            log::warning("terminal input dropped: the program of process " + std::to_string(pid_) +
                         " reads none of it");
        }
        return;
    }
    input_.append(bytes);
    if (!writing_) {
        flushInput();
    }
}

void LocalProcess::flushInput() {
    while (!input_.empty()) {
        ssize_t n = ::write(masterFd_, input_.data(), input_.size());
        if (n > 0) {
            input_.erase(0, size_t(n));
            if (input_.empty()) {
                droppingInput_ = false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writing_ = true;
            std::weak_ptr<LocalProcess> weak = weak_from_this();
            master_->async_wait(Descriptor::wait_write, [weak](boost::system::error_code ec) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->writing_ = false;
                if (!ec && !self->finished_) {
                    self->flushInput();
                }
            });
            return;
        }
        input_.clear(); // the terminal is gone
        return;
    }
}

void LocalProcess::terminate() {
    if (pid_ > 0 && !finished_) {
        pty_->signalGroup(pid_, SIGHUP);
    }
}

} // namespace welmo
