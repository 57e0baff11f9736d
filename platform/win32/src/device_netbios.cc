// NetBIOS: this platform has none, so the enumeration lists no LAN adapter
// and every command addressed to an adapter number fails.
#include <cstring>

#include "nb30.h"

extern "C" UCHAR APIENTRY Netbios(PNCB ncb) {
  if (!ncb) return NRC_ILLCMD;
  UCHAR result = NRC_BRIDGE;
  if (ncb->ncb_command == NCBENUM) {
    if (ncb->ncb_buffer && ncb->ncb_length >= 1) {
      std::memset(ncb->ncb_buffer, 0, ncb->ncb_length);  // length 0: no adapter
      result = NRC_GOODRET;
    } else {
      result = NRC_ILLCMD;
    }
  }
  ncb->ncb_retcode = result;
  ncb->ncb_cmd_cplt = result;
  return result;
}
