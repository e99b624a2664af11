#include "core/common/Executor.hpp"

#include <pthread.h>

namespace welmo {

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)), guard_(boost::asio::make_work_guard(io_)), thread_([this] {
          // Thread names are limited to 15 bytes.
          pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
          io_.run();
      }) {}

SerialQueue::~SerialQueue() {
    guard_.reset();
    thread_.join();
}

} // namespace welmo
