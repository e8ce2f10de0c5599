#pragma once

#include "service/services.h"

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kb {

// Runs the power commands of one server away from its loop, one at a time on
// a thread of its own (started with the first command), so that only the
// connection that asked waits for a command.
class PowerWorker {
 public:
  // Called on the loop with what the command threw, or null once it ran.
  using Done = std::function<void(std::exception_ptr)>;

  PowerWorker(boost::asio::io_context& loop, Services services);
  ~PowerWorker();  // stop()
  PowerWorker(const PowerWorker&) = delete;
  PowerWorker& operator=(const PowerWorker&) = delete;

  // Queues execute_power_action(action). Throws when the worker has stopped
  // or its thread cannot be started.
  void submit(std::string action, Done done);

  // Drops the commands not yet begun and waits for the one under way, which
  // uses the launcher its owner frees afterwards. A runner's stop() does not
  // wait for this: its service thread finishes on its own.
  void stop();

 private:
  struct Job {
    std::string action;
    Done done;
  };
  void run();

  boost::asio::io_context& loop_;
  Services services_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kb
