/*
 * Implements view model state, the alert builder, string lookup and formatting, and the host hooks
 * that let a view observe them. One process-wide ViewObserver, set with SetViewObserver, receives
 * every published property, navigation, toast and alert. With no observer set, those calls only
 * update local state or do nothing. Shown alerts keep their callbacks until PressAlertButton
 * answers them. The host fills the string tables, and GetLocalizedString, GetAssetLocalizedString
 * and FormatString read them.
 */
#include "framework/view_model.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "framework/host.h"
#include "framework/model.h"
#include "internal.h"

namespace framework {

class ViewContext {
 public:
  // The context lives inside the view model's own state, so a context pointer is valid only while
  // its view model exists.
  explicit ViewContext(ViewModel* owner) : view_model(owner) {}
  ViewModel* const view_model;
};

namespace {

// Atomic, so the observer can be set while other threads read it. It is not owned.
std::atomic<host::ViewObserver*> g_observer{nullptr};

struct Strings {
  std::mutex mu;
  std::map<uint32_t, std::string> localized;
  std::map<uint32_t, std::string> asset;

  // The result is a copy made under the lock, so later writes do not change it. An unknown id
  // gives an empty string.
  std::string Find(const std::map<uint32_t, std::string>& table, uint32_t id) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = table.find(id);
    return it == table.end() ? std::string() : it->second;
  }
};

Strings& StringTables() {
  static Strings* strings = new Strings;  // modules may ask at exit
  return *strings;
}

// The alerts shown and not yet answered, with their callbacks.
struct Alerts {
  std::mutex mu;
  // Ids start at 1 and only grow, so 0 never names an alert. last_id is 0 when nothing has been
  // shown since start or reset.
  int64_t next_id = 1;
  int64_t last_id = 0;
  std::map<int64_t, UIViewModel::AlertBuilder::InteractiveFunc> pending;
};

Alerts& ShownAlerts() {
  static Alerts* alerts = new Alerts;
  return *alerts;
}

}  // namespace

struct ViewModel::State {
  explicit State(ViewModel* owner) : context(owner) {}
  int32_t type = 0;
  std::map<int32_t, Variant> props;
  std::vector<std::pair<std::weak_ptr<Model>, uint64_t>> subscriptions;
  bool visible = false;
  ViewContext context;

  // The list is swapped out first, so a re-entrant call sees it empty. Models that have already
  // gone are skipped.
  void UndoSubscriptions() {
    std::vector<std::pair<std::weak_ptr<Model>, uint64_t>> recorded;
    recorded.swap(subscriptions);
    for (auto& entry : recorded) {
      if (auto model = entry.first.lock()) model->Unsubscribe(entry.second);
    }
  }
};

ViewModel::ViewModel() : state_(std::make_unique<State>(this)) {}

// Destruction undoes any subscriptions that OnViewDetached had not already undone.
ViewModel::~ViewModel() { state_->UndoSubscriptions(); }

void ViewModel::OnViewCreated(const Variant*) {}
void ViewModel::OnViewAttached(const Variant*) {}
void ViewModel::OnViewDetached() { state_->UndoSubscriptions(); }
void ViewModel::OnViewModelHandleAction(int32_t, const Variant*) {}

void ViewModel::SetType(int32_t type) { state_->type = type; }
int32_t ViewModel::GetType() const { return state_->type; }

const Variant* ViewModel::PickPropValue(int32_t id) const {
  auto it = state_->props.find(id);
  // The pointer points into the stored map, so a later SetPropValue for the same id changes what
  // it shows.
  return it == state_->props.end() ? nullptr : &it->second;
}

void ViewModel::SetPropValue(int32_t id, const Variant& value) {
  state_->props[id] = value;
  // The value is stored before the observer is told, so an observer calling PickPropValue sees the
  // new value.
  if (host::ViewObserver* observer = g_observer.load()) observer->OnSetPropValue(this, id, value);
}

void ViewModel::RecordSubscribe(const std::shared_ptr<Model>& model, uint64_t token) {
  if (!model) return;
  // A pair of model and token is recorded once. A recorded model that has expired never matches,
  // so a new entry is appended.
  for (const auto& entry : state_->subscriptions) {
    if (entry.second == token && entry.first.lock() == model) return;
  }
  // The model is held weakly, so recording it does not keep it alive.
  state_->subscriptions.emplace_back(model, token);
}

void ViewModel::SetVisible(bool visible) { state_->visible = visible; }
bool ViewModel::IsVisible() const { return state_->visible; }

ViewContext* ViewModel::context() const { return &state_->context; }

struct UIViewModel::AlertBuilder::Alert {
  UIViewModel* owner = nullptr;
  host::AlertInfo info;
  InteractiveFunc func;
};

UIViewModel::AlertBuilder::AlertBuilder(UIViewModel* owner) : alert_(std::make_unique<Alert>()) {
  alert_->owner = owner;
}

UIViewModel::AlertBuilder::~AlertBuilder() = default;

UIViewModel::AlertBuilder& UIViewModel::AlertBuilder::SetTitle(const std::string& title) {
  alert_->info.title = title;
  return *this;
}

UIViewModel::AlertBuilder& UIViewModel::AlertBuilder::SetContent(const std::string& content) {
  alert_->info.content = content;
  return *this;
}

UIViewModel::AlertBuilder& UIViewModel::AlertBuilder::SetPositiveText(const std::string& text) {
  alert_->info.positive_text = text;
  return *this;
}

UIViewModel::AlertBuilder& UIViewModel::AlertBuilder::SetNegativeText(const std::string& text) {
  alert_->info.negative_text = text;
  return *this;
}

UIViewModel::AlertBuilder& UIViewModel::AlertBuilder::SetModal(bool modal) {
  alert_->info.modal = modal;
  return *this;
}

UIViewModel::AlertBuilder& UIViewModel::AlertBuilder::SetTopMost(bool top_most) {
  alert_->info.top_most = top_most;
  return *this;
}

UIViewModel::AlertBuilder& UIViewModel::AlertBuilder::SetInteractiveFunc(InteractiveFunc func) {
  alert_->func = std::move(func);
  return *this;
}

int64_t UIViewModel::AlertBuilder::Show() {
  Alerts& alerts = ShownAlerts();
  {
    std::lock_guard<std::mutex> lock(alerts.mu);
    // Every Show takes a fresh id, so showing one builder twice leaves two pending alerts that
    // share one callback.
    alert_->info.id = alerts.next_id++;
    alerts.last_id = alert_->info.id;
    // The callback is registered before the observer hears of the alert, so a press made during
    // OnShowAlert finds it.
    alerts.pending[alert_->info.id] = alert_->func;
  }
  // With no observer the alert still stays pending, and PressAlertButton can still answer it.
  if (host::ViewObserver* observer = g_observer.load()) observer->OnShowAlert(alert_->owner, alert_->info);
  return alert_->info.id;
}

void UIViewModel::Navigate(const std::string& route, const std::string& navigation, int32_t flags,
                           const Variant* params, int32_t animation_type, int32_t animation_style) {
  if (host::ViewObserver* observer = g_observer.load()) {
    observer->OnNavigate(this, route, navigation, flags, params, animation_type, animation_style);
  }
}

void UIViewModel::ShowToast(int32_t type, const std::string& text, int32_t duration_ms, int32_t position,
                            const std::string& icon, const std::string& extra) {
  if (host::ViewObserver* observer = g_observer.load()) {
    observer->OnShowToast(this, type, text, duration_ms, position, icon, extra);
  }
}

std::string UIViewModel::GetLocalizedString(uint32_t id) const {
  return StringTables().Find(StringTables().localized, id);
}

std::string UIViewModel::GetAssetLocalizedString(uint32_t id) const {
  return StringTables().Find(StringTables().asset, id);
}

std::string UIViewModel::FormatString(uint32_t id, const std::vector<StringFormatter::Arg>& args) const {
  const std::string format = GetLocalizedString(id);
  // One pass over the format text, so a value that itself holds "{name}" is
  // inserted as it is. A placeholder without an argument stays.
  std::string out;
  std::size_t pos = 0;
  // For example, "a{x}b{y}" with only x = "1" copies "a" and "1". Then y has no argument, so "{"
  // is copied and the scan resumes after it. No brace follows, so "y}" is appended after the loop,
  // giving "a1b{y}".
  while (pos < format.size()) {
    std::size_t open = format.find('{', pos);
    std::size_t close = open == std::string::npos ? std::string::npos : format.find('}', open + 1);
    // No complete placeholder is left, so the rest is copied unchanged after the loop.
    if (close == std::string::npos) break;
    out.append(format, pos, open - pos);
    const std::string name = format.substr(open + 1, close - open - 1);
    const StringFormatter::Arg* match = nullptr;
    for (const auto& arg : args) {
      if (arg.name == name) {
        match = &arg;
        break;
      }
    }
    if (match) {
      out += match->value;
      pos = close + 1;
    } else {
      out += '{';
      // Resuming just after the brace lets a later brace start a real placeholder. For example,
      // "{{x}" with x = "1" gives "{1".
      pos = open + 1;
    }
  }
  out.append(format, pos, std::string::npos);
  return out;
}

ViewModelProviderBaseImpl::ViewModelProviderBaseImpl(module::IModuleRuntime* runtime) : runtime_(runtime) {}
ViewModelProviderBaseImpl::~ViewModelProviderBaseImpl() = default;

std::shared_ptr<StatefulViewModel> ViewModelProviderBaseImpl::BuildViewModel(int32_t type) {
  return CreateViewModel(type);
}

namespace internal {

void ResetViews() {
  std::map<int64_t, UIViewModel::AlertBuilder::InteractiveFunc> pending;
  {
    std::lock_guard<std::mutex> lock(ShownAlerts().mu);
    // Pending callbacks are destroyed after the lock is released. Alerts left unanswered can no
    // longer be pressed.
    pending.swap(ShownAlerts().pending);
    // next_id keeps counting, so ids shown after a reset never repeat earlier ones.
    ShownAlerts().last_id = 0;
  }
  host::ClearStrings();
}

}  // namespace internal

namespace host {

void ViewObserver::OnSetPropValue(ViewModel*, int32_t, const Variant&) {}
void ViewObserver::OnNavigate(ViewModel*, const std::string&, const std::string&, int32_t, const Variant*, int32_t,
                              int32_t) {}
void ViewObserver::OnShowToast(ViewModel*, int32_t, const std::string&, int32_t, int32_t, const std::string&,
                               const std::string&) {}
void ViewObserver::OnShowAlert(ViewModel*, const AlertInfo&) {}

void SetViewObserver(ViewObserver* observer) { g_observer = observer; }

ViewModel* ViewModelOfContext(const ViewContext* context) { return context ? context->view_model : nullptr; }

int64_t LastAlertId() {
  std::lock_guard<std::mutex> lock(ShownAlerts().mu);
  return ShownAlerts().last_id;
}

bool PressAlertButton(int64_t id, int32_t button) {
  bool found = false;
  // The entry is removed before its callback runs, so each alert is answered at most once. A press
  // for the same id from inside the callback finds nothing.
  RunInFramework([&] {
    UIViewModel::AlertBuilder::InteractiveFunc func;
    {
      std::lock_guard<std::mutex> lock(ShownAlerts().mu);
      auto it = ShownAlerts().pending.find(id);
      if (it == ShownAlerts().pending.end()) return;
      func = std::move(it->second);
      ShownAlerts().pending.erase(it);
    }
    found = true;
    Variant data;
    // A null callback still counts as found. data starts empty for the callback to fill, and is
    // dropped afterwards.
    if (func) func(id, button, &data);
  });
  return found;
}

void SetLocalizedString(uint32_t id, const std::string& text) {
  std::lock_guard<std::mutex> lock(StringTables().mu);
  StringTables().localized[id] = text;
}

void SetAssetLocalizedString(uint32_t id, const std::string& text) {
  std::lock_guard<std::mutex> lock(StringTables().mu);
  StringTables().asset[id] = text;
}

void ClearStrings() {
  std::lock_guard<std::mutex> lock(StringTables().mu);
  StringTables().localized.clear();
  StringTables().asset.clear();
}

}  // namespace host
}  // namespace framework
