#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kb::desktop {

// A text value that calls its observers after every write (port_var,
// password_var). UI thread only.
class ObservableText {
 public:
  using Observer = std::function<void()>;
  explicit ObservableText(std::string initial = {}) : value_(std::move(initial)) {}

  const std::string& get() const { return value_; }
  void set(std::string value) {
    value_ = std::move(value);
    for (const auto& o : observers_) o();
  }
  void observe(Observer o) { observers_.push_back(std::move(o)); }

 private:
  std::string value_;
  std::vector<Observer> observers_;
};

}  // namespace kb::desktop
