// The upgrade helper's one road to event reporting: configuration and common
// parameters at start, one report per event, a stop at the end.
#pragma once

#include <map>
#include <string>

namespace upgrade_helper {

// Turned into the eleven common parameters by SetDefaultParams.
struct DefaultParams {
  std::string app_uid;
  std::string language;
  int account_type = 0;
  bool is_overseas = false;
  std::string branch;
  std::string app_main_version;
  std::string outlook_plugin_version;
  std::string plugin_uid;
  std::string platform;
  std::string os_ver;
};

// The upgrade helper's application key for event reporting.
extern const char kEventReportAppKey[];

// `first` has no effect. May be called from any thread, as every function here.
void InitEventReport(const std::string& first, const std::string& plugin_uid,
                     const std::string& app_main_version);
void SetDefaultParams(const DefaultParams& params);
void EventReport(const std::string& code);
void EventReportWithProperties(const std::string& code, const std::map<std::string, std::string>& properties);
void EventReportWithProperty(const std::string& code, const std::string& key, const std::string& value);
void StopEventReport();

// The common parameters SetDefaultParams builds from `params`, in key order.
std::map<std::string, std::string> CommonParams(const DefaultParams& params);

}  // namespace upgrade_helper

// The decimal text of `value`; a width other than 0 right-aligns it in that
// many characters, padded with '0'.
std::string NumberToString(int value, int width);
