// What a control operation of the message server answers: the JSON body it
// produced, or the HTTP-like status and the text of why it refused.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace korvel::msgserver {

struct ControlError {
  int status = 0;  // 400 bad input, 404 unknown target, 409 value taken, 500 not stored
  std::string text;
};

class ControlResult {
 public:
  // Implicit, so that an operation returns its body or its error as is.
  ControlResult(nlohmann::json body) : body_(std::move(body)) {}
  ControlResult(ControlError error) : ok_(false), error_(std::move(error)) {}

  bool ok() const { return ok_; }
  // REQUIRES: ok().
  const nlohmann::json& body() const { return body_; }
  // Why it refused; status 0 and no text when ok().
  const ControlError& error() const { return error_; }

 private:
  bool ok_ = true;
  nlohmann::json body_;
  ControlError error_;
};

}  // namespace korvel::msgserver
