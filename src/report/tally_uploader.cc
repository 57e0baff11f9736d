#include "tally_uploader.h"

#include <winsock2.h>

#include "tcp_connection.h"
#include "transport_mgr.h"

bool TcpUploader::DoRequest(const std::string& host, uint32_t port, const std::string& body,
                            std::string& response) {
  // Short waits while the transport stops, so that Stop is not held up by an
  // attempt to a collector that does not answer; an attempt already under way
  // when the stop begins switches to them as well.
  TransportMgr& transport = TransportMgr::GetInstance();
  const bool running = transport.IsRunning();
  TcpConnection connection(running ? 3000 : 500, running ? 3000 : 500, [&transport] { return transport.IsRunning(); },
                           500);

  const u_short net_port = htons(static_cast<u_short>(port));
  u_long address = 0;  // 0.0.0.0 when the name does not resolve: connect fails
  if (const hostent* entry = gethostbyname(host.c_str())) {
    if (entry->h_addrtype == AF_INET && entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr) {
      address = reinterpret_cast<const in_addr*>(entry->h_addr_list[0])->s_addr;
    }
  }
  if (!connection.Connect(address, net_port)) return false;
  if (body.size() > static_cast<size_t>(INT32_MAX)) return false;
  const int length = static_cast<int>(body.size());
  if (connection.SendAll(body.data(), length) != length) return false;
  shutdown(connection.handle(), SD_SEND);  // the request is complete; the collector answers and closes
  return connection.ReceiveAll(response);
}

bool HttpUploader::DoRequest(const std::string&, uint32_t, const std::string&, std::string&) { return false; }
