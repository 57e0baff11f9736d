/*
 * Wraps the reporting client for the upgrade helper. InitEventReport configures it with the
 * application key and a log file under the roaming application data folder, then installs default
 * parameters that SetDefaultParams turns into the common key-value map attached to later reports.
 * The EventReport functions log the event code at level 6 and forward it with its properties, and
 * StopEventReport shuts the client down. NumberToString formats the numeric property values
 * callers send.
 */
#include "addin_helper_statistics.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <iomanip>
#include <sstream>

#include "logwriter/logwriter.h"
#include "tally_client.h"
#include "util/util.h"

namespace upgrade_helper {

const char kEventReportAppKey[] = "1441F2QFQ9EG4LTS";

namespace {

// Every report in this file passes through here, always with 0 as the third argument.
void ReportEvent(const std::string& code, const std::map<std::string, std::string>& properties) {
  TallyClient::Report(code, properties, 0);
}

}  // namespace

// The flag becomes "yes" or "no" and account_type its decimal text; string fields are copied even
// when empty, so all eleven keys are always present.
std::map<std::string, std::string> CommonParams(const DefaultParams& params) {
  std::map<std::string, std::string> common;
  common["source"] = "helper";
  common["app_uid"] = params.app_uid;
  common["app_main_version"] = params.app_main_version;
  common["outlook_plugin_version"] = params.outlook_plugin_version;
  common["parlane_platform"] = params.platform;
  common["os_ver"] = params.os_ver;
  common["branch"] = params.branch;
  common["language"] = params.language;
  common["is_overseas"] = params.is_overseas ? "yes" : "no";
  common["plugin_uid"] = params.plugin_uid;
  common["account_type"] = std::to_string(params.account_type);
  return common;
}

void InitEventReport(const std::string& /*first*/, const std::string& plugin_uid,
                     const std::string& app_main_version) {
  TallyConfig config;
  config.app_key = kEventReportAppKey;
  FormatLog(6, "init data report info includeing app_key,local storage directory and so on. app_key: {}",
            logwriter::FileName(__FILE__), __LINE__, "upgrade_helper::InitEventReport", config.app_key);
  FormatLog(6, "event reports go to the Tally analytics platform.", logwriter::FileName(__FILE__), __LINE__,
            "upgrade_helper::InitEventReport");

  config.debug = false;
  config.db_dir = std::string();
  wchar_t folder[MAX_PATH] = {0};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder);
  PathAppendW(folder, L"\\Varlen\\Parlane\\Global\\Logs\\outlook_addin_helper_report.log");
  config.log_path = folder;
  // The client is initialized before the defaults below are installed through SetDefaultParams.
  TallyClient::InitSDK(config);

  // app_uid, branch and outlook_plugin_version stay empty; language, account type and the overseas
  // flag are fixed values.
  DefaultParams params;
  params.language = "zh-cn";
  params.account_type = 0;
  params.is_overseas = false;
  params.app_main_version = app_main_version;
  params.plugin_uid = plugin_uid;
  params.platform = "Windows";
  params.os_ver = util::deviceinfo::GetOSVersion();
  SetDefaultParams(params);
}

void SetDefaultParams(const DefaultParams& params) {
  FormatLog(6, "set data report default params including source,app_uid,and so on.", logwriter::FileName(__FILE__),
            __LINE__, "upgrade_helper::SetDefaultParams");
  TallyClient::set_common_params(CommonParams(params));
}

void EventReport(const std::string& code) {
  FormatLog(6, "EventReport: {}", logwriter::FileName(__FILE__), __LINE__, "upgrade_helper::EventReport", code);
  ReportEvent(code, {});
}

void EventReportWithProperties(const std::string& code, const std::map<std::string, std::string>& properties) {
  // Only the first property in key order is logged, while all of them are reported. Example:
  // {"a":"1","b":"2"} logs "code,a : 1".
  if (properties.empty()) {
    FormatLog(6, "EventReport: {}", logwriter::FileName(__FILE__), __LINE__, "upgrade_helper::EventReportWithProperties", code);
  } else {
    const auto& first = *properties.begin();
    FormatLog(6, "EventReport: {},{} : {}", logwriter::FileName(__FILE__), __LINE__, "upgrade_helper::EventReportWithProperties",
              code, first.first, first.second);
  }
  ReportEvent(code, properties);
}

void EventReportWithProperty(const std::string& code, const std::string& key, const std::string& value) {
  FormatLog(6, "EventReport: {},{} : {}", logwriter::FileName(__FILE__), __LINE__, "upgrade_helper::EventReportWithProperty", code,
            key, value);
  ReportEvent(code, {{key, value}});
}

void StopEventReport() {
  TallyClient::UninitSDK();
}

}  // namespace upgrade_helper

// Example: (7, 3) gives "007"; a width smaller than the digit count does not truncate, so (1234,
// 2) gives "1234".
std::string NumberToString(int value, int width) {
  std::ostringstream out;
  if (width != 0) out << std::setw(width) << std::setfill('0');
  out << value;
  return out.str();
}
