#pragma once

#include <QObject>
#include <QString>

#include <string>
#include <utility>

namespace kb::desktop::qt {

// A text that announces every write (port_var, password_var): entries bound
// to it and the pairing panel follow it through `changed`, and a binding goes
// away with the entry. UI thread only.
class TextVar : public QObject {
  Q_OBJECT

 public:
  explicit TextVar(std::string initial = {}, QObject* parent = nullptr)
      : QObject(parent), value_(std::move(initial)) {}

  const std::string& get() const { return value_; }
  // Emits `changed` after every write, also one that keeps the value.
  void set(std::string value) {
    value_ = std::move(value);
    emit changed(QString::fromStdString(value_));
  }

 signals:
  void changed(const QString& value);

 private:
  std::string value_;
};

}  // namespace kb::desktop::qt
