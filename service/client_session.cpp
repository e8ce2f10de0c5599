#include "service/client_session.h"

#include "service/bridge_state.h"
#include "service/connection_events.h"
#include "service/control_protocol.h"
#include "service/credentials.h"
#include "service/json_text.h"
#include "service/input_injection.h"
#include "service/power_actions.h"
#include "service/logging.h"
#include "service/record_budget.h"
#include "service/message_members.h"
#include "service/reply_writer.h"
#include "service/text.h"

#include <boost/core/demangle.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kb {
namespace json = boost::json;

std::string Peer::text() const { return "('" + ip + "', " + std::to_string(port) + ")"; }

ClientSession::ClientSession(Peer peer, const BridgeState& state, Services& services, AuthThrottle* throttle,
                             ConnectionEvents* events)
    : peer_(std::move(peer)),
      peer_text_(peer_.text()),
      state_(state),
      services_(services),
      throttle_(throttle),
      events_(events),
      pressed_(services) {}

// Records about what the peer does are bounded per address (may_log(): the
// budget for strangers until it has authenticated), and the values it chose are cut and written as text (cut_for_record; the log
// escapes control characters).
bool ClientSession::may_log() const {
  return peer_may_log(peer_.ip, authenticated_ ? Standing::client : Standing::stranger);
}

void ClientSession::begin() {
  if (may_log()) log::info("New connection attempt from " + peer_text_);
}

ClientSession::Step ClientSession::on_message(std::string_view data, bool binary, Replies& replies) {
  if (ended_) return {};
  // The document is built in memory of this call (the heap only for a large
  // message), all given back on return; what outlives the message is copied
  // out of it.
  unsigned char buffer[512];
  json::monotonic_resource memory(buffer, sizeof buffer);
  auto document = protocol::parse_message(data, binary, json::storage_ptr(&memory));
  if (!document) {
    if (may_log()) log::warning("Malformed JSON received from " + peer_text_);
    replies.send(protocol::invalid_json_reply());
    return {};
  }
  const json::object& msg = protocol::as_object(*document);
  const json::value* type = protocol::member(msg, "type");
  if (type && type->is_null()) type = nullptr;
  if (!authenticated_) {
    const bool is_auth = type && type->is_string() && type->get_string() == "AUTH";
    if (is_auth) sent_auth_ = true;
    if (is_auth && throttle_) {
      const auto now = AuthThrottle::Clock::now();
      const auto next = throttle_->try_acquire(peer_.ip, now);
      if (next > now) {
        held_auth_.emplace(*document, json::storage_ptr());  // a copy in memory of its own
        return {.wait_until = next};
      }
    }
    return handle_unauthenticated(msg, type, replies);
  }
  return dispatch(msg, type, replies);
}

ClientSession::Step ClientSession::resume(Replies& replies) {
  if (ended_ || !held_auth_) return {};
  if (throttle_) {
    // Nothing was reserved: ask again, and wait on if another took the turn.
    const auto now = AuthThrottle::Clock::now();
    const auto next = throttle_->try_acquire(peer_.ip, now);
    if (next > now) return {.wait_until = next};
  }
  const json::value document = std::move(*held_auth_);
  held_auth_.reset();
  return evaluate_auth(document.get_object(), replies);
}

ClientSession::Step ClientSession::power_finished(std::exception_ptr failure, Replies& replies) {
  json::value action = std::move(pending_power_);
  pending_power_ = nullptr;
  if (ended_) return {};
  if (failure) std::rethrow_exception(failure);
  send_power_response(action, replies);
  return {};
}

ClientSession::Step ClientSession::handle_unauthenticated(const json::object& msg, const json::value* type,
                                                          Replies& replies) {
  if (type && type->is_string() && type->get_string() == "AUTH") return evaluate_auth(msg, replies);
  if (may_log()) {
    log::warning("Unauthenticated request " + cut_for_record(protocol::value_text(type)) + " from " + peer_text_ +
                 ". Closing connection.");
  }
  return {.close = true, .code = 4000, .reason = "Authentication required"};
}

ClientSession::Step ClientSession::evaluate_auth(const json::object& msg, Replies& replies) {
  const json::value* secret = protocol::member(msg, "secret");
  const std::string expected = state_.effective_secret();
  if (secret && secret->is_string() && secrets_equal(secret->get_string(), expected)) {
    if (throttle_) throttle_->record_success(peer_.ip);
    authenticated_ = true;
    log::info("Client " + peer_text_ + " successfully authenticated.");
    replies.send(protocol::write_reply({{"type", "AUTH_RESPONSE"}, {"status", "SUCCESS"}}));
    return {.notify_connected = true};
  }
  if (throttle_) throttle_->record_failure(peer_.ip, AuthThrottle::Clock::now());
  if (may_log()) log::warning("Failed authentication attempt from " + peer_text_ + ".");
  replies.send(protocol::write_reply({{"type", "AUTH_RESPONSE"}, {"status", "FAIL"}, {"message", "Incorrect secret"}}));
  return {.close = true, .code = 4001, .reason = "Authentication failed"};
}

ClientSession::Step ClientSession::dispatch(const json::object& msg, const json::value* type, Replies& replies) {
  const std::string_view name = (type && type->is_string()) ? std::string_view(type->get_string()) : "";
  if (name == "MOUSE_MOVE") {
    handle_mouse_move(msg, services_);
  } else if (name == "MOUSE_CLICK") {
    handle_mouse_click(msg, services_, pressed_);
  } else if (name == "MOUSE_SCROLL") {
    handle_mouse_scroll(msg, services_);
  } else if (name == "KEY_INPUT") {
    handle_key_input(msg, services_, replies);
  } else if (name == "POWER") {
    // The command runs away from the loop; the reply follows once it ends.
    if (auto action = power_request(msg, replies)) {
      pending_power_ = *action;
      return {.power_action = std::string(action->get_string())};
    }
  } else {
    if (may_log()) {
      log::warning("Unknown message type " + cut_for_record(protocol::value_text(type)) + " from " + peer_text_);
    }
  }
  return {};
}

void ClientSession::on_closed(int code, std::string_view reason) {
  ended_ = true;
  held_auth_.reset();
  // A close frame without a status code (no valid frame carries 0) is status
  // 1005, "no status received".
  if (code == 0) code = 1005;
  if (!may_log()) return;
  log::info("Connection closed by " + peer_text_ + " (code: " + std::to_string(code) +
            ", reason: " + cut_for_record(reason) + ")");
}

namespace {

std::string type_name(const std::exception& e) {
  return boost::core::demangle(typeid(e).name());
}

}  // namespace

void ClientSession::on_failure(const std::exception& e) {
  ended_ = true;
  held_auth_.reset();
  if (!may_log()) return;
  // The description may quote the peer's own values.
  const std::string what = cut_for_record(e.what());
  log::error_with_details("Error handling client " + peer_text_ + ": " + what, "  " + type_name(e) + ": " + what);
}

void ClientSession::notify_connected() {
  if (!ended_ && events_) events_->client_connected(peer_.ip);
}

void ClientSession::finish() {
  if (finished_ || !authenticated_) return;
  finished_ = true;
  if (events_) events_->client_disconnected(peer_.ip);
}

}  // namespace kb
