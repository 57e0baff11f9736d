// The application's side of the meeting SDK: the configure service's
// store and its change notifications, the login state that signed requests
// carry, and the signed requests in flight.
//
// Modules never include this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "parlanesdk/configure_service.h"
#include "parlanesdk/signal_request.h"

namespace parlanesdk {
namespace host {

// ---------------------------------------------------------------------------
// Configure service.

// Stores `text` under `key` (GetConfigureValue answers 0 with it).
void SetConfigureValue(const std::string& key, const std::string& text);
// Nothing under `key` (GetConfigureValue answers non-zero).
void ClearConfigureValue(const std::string& key);
void ClearConfigureValues();
// While false, GetConfigureService answers null (true at start).
void SetConfigureServiceAvailable(bool available);
// Calls OnConfigureValueChanged(key, text, size, &kind) of every registered
// delegate once, whatever key it registered for (a delegate checks the key
// itself); through framework::host::RunInFramework. A delegate
// removed by an earlier one during the round is not called. The store is
// not changed.
void FireConfigureChange(const std::string& key, const std::string& text, int32_t kind);
// Registered (key, delegate) pairs.
int ConfigureDelegateCount();

// ---------------------------------------------------------------------------
// Login state, read when a request is sent.
struct LoginState {
  std::string uid;             // WithAppUid: "X-Parlane-Uid"
  std::string token;           // WithToken: "Authorization: Bearer <token>"
  std::string sign_key;        // WithSign: the HMAC-SHA256 key
  std::string client_version;  // WithCommonParams: "client_version"
};
void SetLoginState(const LoginState& state);
LoginState GetLoginState();

// ---------------------------------------------------------------------------
// Signed requests.

class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  // A request completed: on the framework thread, just before its
  // HandleBizResponse. `url` as set with SetUrl.
  virtual void OnRequestComplete(const std::string& url, const PARLANE_CGI::Result& result);
};
// Not owned; null: nobody is told.
void SetRequestObserver(RequestObserver* observer);

// Requests whose Run answered true and whose HandleBizResponse has not yet
// returned.
int RequestsInFlight();
// Waits until no request is in flight. False after `timeout` or when called
// on the framework thread (which must run for requests to complete).
bool WaitForRequests(std::chrono::milliseconds timeout);
// Abandons every request in flight: no completion, the transfers end, the
// SDK's references (and so the requests' callbacks) are dropped through
// framework::host::RunInFramework.
void CancelRequests();

}  // namespace host
}  // namespace parlanesdk
