// One HTTPS request made by libcurl alone, with no code of the project's on
// the client side: how tests judge the project's own servers.
#pragma once

#include <string>
#include <vector>

namespace parlane_test {

struct CurlRequest {
  std::string url;
  std::string ca_file;     // the only CA trusted
  std::string connect_to;  // "HOST:PORT:CONNECT_HOST:CONNECT_PORT", or empty
  std::string method = "POST";
  std::vector<std::string> headers;  // "Name: value" lines, sent in order
  std::string body;
  // libcurl would decide by the body's size whether to wait for "100
  // Continue"; the request says. A server that never sends one then gets no
  // body byte before its final answer (the wait outlasts the exchange).
  bool wait_for_continue = false;
};

struct CurlReply {
  int code = 0;  // libcurl's result, 0 for an exchange that completed
  long status = 0;
  std::string body;
};

// Sends `request` (30 s at most). The caller has run curl_global_init.
CurlReply CurlSend(const CurlRequest& request);

}  // namespace parlane_test
