#include "service/power_worker.h"

#include "service/power_actions.h"

#include <boost/asio/post.hpp>

#include <stdexcept>
#include <utility>

namespace kb {

PowerWorker::PowerWorker(boost::asio::io_context& loop, Services services) : loop_(loop), services_(services) {}

PowerWorker::~PowerWorker() { stop(); }

void PowerWorker::submit(std::string action, Done done) {
  std::lock_guard g(m_);
  if (stopping_) throw std::runtime_error("the server has stopped");
  if (!thread_.joinable()) thread_ = std::thread(&PowerWorker::run, this);
  queue_.push_back({std::move(action), std::move(done)});
  wake_.notify_one();
}

void PowerWorker::stop() {
  {
    std::lock_guard g(m_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PowerWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock l(m_);
      wake_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::exception_ptr failure;
    try {
      execute_power_action(job.action, services_);
    } catch (...) {
      failure = std::current_exception();
    }
    boost::asio::post(loop_, [done = std::move(job.done), failure] { done(failure); });
  }
}

}  // namespace kb
