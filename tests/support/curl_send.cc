/*
 * Sends one HTTP request with libcurl's easy interface and gathers the body, the transport result
 * and the HTTP status into a CurlReply. The request sets the method, URL, headers and body, and
 * can add a connect-to override and a CA file.
 */
#include "parlane_test/curl_send.h"

#include <curl/curl.h>

namespace parlane_test {

namespace {

// Appends each received chunk to the std::string given as WRITEDATA. Returning the full byte count
// tells curl the chunk was taken, and any other count aborts the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

CurlReply CurlSend(const CurlRequest& request) {
  CurlReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) {
    // If no handle can be made, the result is CURLE_FAILED_INIT and status keeps its default.
    reply.code = CURLE_FAILED_INIT;
    return reply;
  }
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  // The empty "Expect:" header turns off curl's own 100-continue handshake. The full header asks
  // the server to confirm before the body is sent.
  headers = curl_slist_append(headers, request.wait_for_continue ? "Expect: 100-continue" : "Expect:");
  curl_slist* connect_to = request.connect_to.empty() ? nullptr : curl_slist_append(nullptr, request.connect_to.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // The 30-second limit covers the whole transfer, including any wait for 100 Continue.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 120000L);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The header and connect-to lists are freed only after perform, because curl reads them during
  // the transfer.
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace parlane_test
