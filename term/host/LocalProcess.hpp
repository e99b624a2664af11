#pragma once
// A program on a pseudo-terminal, driven from one serial queue: its output arrives there in
// order, and its end arrives once, after all the output the terminal still held.

#include "platform/Pty.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace welmo {

class LocalProcess : public std::enable_shared_from_this<LocalProcess> {
  public:
    static constexpr size_t kPieceSize = size_t(128) << 10;
    // A terminal hands out a few KiB a read (kTerminalRead at most). While a program floods it,
    // what arrives is gathered into pieces of up to kPieceSize, so that everything downstream (the
    // frames, the clients' reads and wake-ups) runs once per piece rather than once per read; a
    // piece goes on once the next read might not fit beside it, and fits a socket's buffer whole,
    // so a client that keeps up takes it in one write. A piece is
    // held only once it is this large, so an echoed key or a prompt goes on at once, and for no
    // longer than kGatherQuiet after the last read that found output, nor kGatherLongest in all.
    static constexpr size_t kTerminalRead = 4096;
    static constexpr size_t kGatherFrom = 2048;
    static constexpr std::chrono::milliseconds kGatherQuiet{1};
    static constexpr std::chrono::milliseconds kGatherLongest{8};
    // Input held for a program that reads none of it: what is typed beyond this is dropped.
    static constexpr size_t kMaxPendingInput = size_t(32) << 20;

    explicit LocalProcess(boost::asio::io_context& queue);
    ~LocalProcess();
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;

    // All run on the queue. The exit status of a program a signal ended is 128 plus the signal,
    // as shells report it; nothing when the system could not tell.
    std::function<void(std::string_view chunk)> onData;
    std::function<void(std::optional<int32_t> exitCode)> onEnd;
    // Each read as it comes, before it joins a piece for onData. Work done here comes between two
    // reads, as a terminal parses between its reads: meanwhile the system moves the program's next
    // output into the terminal, where a read straight after would find nothing yet and wait.
    std::function<void(std::string_view bytes)> onRead;

    // False (with errno in `error`) when the program could not be started; nothing is called then.
    bool start(const platform::PtyProgram& program, int* error = nullptr);
    // Never blocks: what the terminal does not take yet waits, up to kMaxPendingInput.
    void send(std::string_view bytes);
    // Input not yet taken by the terminal.
    size_t pendingInput() const { return input_.size(); }
    // Hangs the terminal up: SIGHUP to the program's process group.
    void terminate();
    // Stops reading the program's output for now: once the terminal's buffer is full, the
    // program waits in its writes. Its end is still seen, with the output it left.
    void pauseOutput();
    void resumeOutput();
    bool outputPaused() const { return paused_; }
    // Hands on at once what is gathered, so that what onRead took has reached onData too.
    void deliverGathered() { deliver(); }

    // Whether the terminal itself echoes what is typed, as it does until a line editor takes over
    // the keys; false when it cannot tell.
    bool echoesInput() const;

    pid_t pid() const { return pid_; }
    // The program has ended and been collected, though its last output may still be read: its
    // process id may name another process by now.
    bool collected() const { return exited_; }
    // The host's side of the terminal; -1 before the start.
    int terminalDescriptor() const { return masterFd_; }

  private:
    void armRead();
    void readStep();
    // Hands on what was gathered, if anything.
    void deliver();
    void armGather();
    bool drain(); // true once the terminal has no writer left
    void armExit();
    void exited();
    void drainAfterEnd(int step);
    void finish();
    void flushInput();

    boost::asio::io_context& queue_;
    std::shared_ptr<const platform::Pty> pty_;
    std::optional<boost::asio::posix::stream_descriptor> master_;
    std::optional<boost::asio::posix::stream_descriptor> exitWatch_;
    boost::asio::steady_timer timer_;
    std::string buffer_;
    size_t have_ = 0; // gathered in buffer_, not yet handed on
    boost::asio::steady_timer gather_;
    uint64_t gatherGeneration_ = 0;
    std::chrono::steady_clock::time_point gatherStart_;
    std::string input_;
    bool writing_ = false;
    bool paused_ = false;
    bool readArmed_ = false;     // a read step is on its way
    bool droppingInput_ = false; // logged once until the program reads again
    pid_t pid_ = -1;
    int masterFd_ = -1;
    bool hungUp_ = false;   // the terminal has no writer left (EIO or end of file)
    bool exited_ = false;   // the program has ended
    bool finished_ = false; // onEnd has run
    std::optional<int32_t> exitCode_;
};

} // namespace welmo
