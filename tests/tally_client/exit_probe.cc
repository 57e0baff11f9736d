// tally_client_exit_probe DIR
//
// Stops the SDK (and reports once more) from the destructor of a global that
// was built before the SDK's transport, as an application module does: that
// destructor runs after the transport's own. The event reported in main()
// goes to the store in DIR.
#include <string>

#include "tally_client.h"
#include "utils/tallyutils.h"

namespace {

struct ApplicationModule {
  ~ApplicationModule() {
    TallyClient::Report("after_end", {{"k", "v"}}, 0);
    TallyClient::UninitSDK();
  }
};

ApplicationModule g_module;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  TallyConfig config;
  config.app_key = "EXITPROBEKEY0001";
  config.db_dir = dir;
  config.log_path = utils::Utf8ToUtf16((dir + "/tally_report.log").c_str(), -1);
  TallyClient::InitSDK(config);
  TallyClient::set_common_params({{"source", "probe"}});
  TallyClient::Report("before_exit", {{"k", "v"}}, 0);
  return 0;
}
