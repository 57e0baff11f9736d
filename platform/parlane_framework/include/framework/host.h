// The application's side of the module framework: the framework thread,
// what the views would show (told to an observer), the application's own
// runtime and models, its string tables, and the steps by which the
// application starts a module's views.
//
// Modules never include this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/threading/looper.h"
#include "base/variant/variant.h"
#include "framework/extension.h"
#include "framework/model.h"
#include "framework/module.h"
#include "framework/view_model.h"

namespace framework {
namespace host {

// ---------------------------------------------------------------------------
// The framework thread: one thread with a message loop. Every call into a
// module is made on it; work done elsewhere (an HTTP exchange) hands its
// result back to it.

// Starts the thread. False when it runs already.
bool StartFrameworkThread();
// Runs what is queued (and what that queues in turn), then ends the thread
// and joins it; posts made after this answer false. Not on the framework
// thread itself. Nothing happens when it does not run.
void StopFrameworkThread();
// The thread's looper (for base::net clients that must deliver onto it);
// empty while the thread does not run.
std::shared_ptr<base::threading::Looper> FrameworkLooper();
bool IsFrameworkThread();
// Queues `task`; false when the thread does not run.
bool PostTask(base::threading::Looper::Task task);
// Runs `task` on the framework thread and waits for it (at once when called
// there). False when the thread does not run (the task did not run).
bool RunOnFrameworkThread(const std::function<void()>& task);
// Waits until nothing is queued and no task runs, tasks queued by tasks
// included. False after `timeout`, when called on the framework thread, or
// when the thread does not run.
bool WaitUntilIdle(std::chrono::milliseconds timeout);
// Runs `task` on the framework thread and waits for it when the thread runs,
// else at once on the calling thread (a host or test without the thread).
// The host-side operations below that call into modules run this way.
void RunInFramework(const std::function<void()>& task);

// ---------------------------------------------------------------------------
// What the views would show. Every call comes on the framework thread,
// from inside the module's call; an observer that wants to call back into a
// module (open a page on a navigation, say) posts a task for it.

struct AlertInfo {
  int64_t id = 0;
  std::string title;
  std::string content;
  std::string positive_text;
  std::string negative_text;
  bool modal = false;
  bool top_most = false;
};

class ViewObserver {
 public:
  virtual ~ViewObserver() = default;
  virtual void OnSetPropValue(ViewModel* view_model, int32_t id, const Variant& value);
  // `params` is null when the navigation has none.
  virtual void OnNavigate(ViewModel* view_model, const std::string& route, const std::string& navigation,
                          int32_t flags, const Variant* params, int32_t animation_type, int32_t animation_style);
  virtual void OnShowToast(ViewModel* view_model, int32_t type, const std::string& text, int32_t duration_ms,
                           int32_t position, const std::string& icon, const std::string& extra);
  virtual void OnShowAlert(ViewModel* view_model, const AlertInfo& alert);
};

// Not owned; null: nobody is told. Set it before the thread runs modules,
// or from the framework thread.
void SetViewObserver(ViewObserver* observer);

// The view model whose context this is; null for null.
ViewModel* ViewModelOfContext(const ViewContext* context);

// ---------------------------------------------------------------------------
// Alerts. The framework keeps each shown alert's interaction callback until
// one of its buttons is pressed.

// The id of the alert shown last; 0 when none was shown.
int64_t LastAlertId();
// Presses `button` (2 positive, 0 negative, any number) on alert `id`: its
// callback runs (RunInFramework), and the alert is gone. False when there
// is no such alert.
bool PressAlertButton(int64_t id, int32_t button);

// ---------------------------------------------------------------------------
// The application's own runtime and its models ("application models", which
// module::GetAppModuleModel and GetAppModuleRuntime()->GetModelProvider()
// answer).

// A model the application implements: FireEvent and FireP2PEvent are
// reachable, to be called on the framework thread.
class HostModel : public ModelImpl {
 public:
  using ModelImpl::FireEvent;
  using ModelImpl::FireP2PEvent;
};

// Installs the application's runtime; its model provider answers `models`
// by type (and null for any other type). Replaces an earlier one.
void InstallAppRuntime(std::map<int32_t, std::shared_ptr<Model>> models);
// No application runtime (GetAppModuleRuntime answers null).
void RemoveAppRuntime();

// ---------------------------------------------------------------------------
// String tables (UTF-8 texts by id). GetLocalizedString and FormatString
// read the localized table, GetAssetLocalizedString the asset table.
void SetLocalizedString(uint32_t id, const std::string& text);
void SetAssetLocalizedString(uint32_t id, const std::string& text);
void ClearStrings();

// ---------------------------------------------------------------------------
// Starting a module's views, as the application does. Each runs through
// RunInFramework and answers what it built.
// (Items at contribution points: parlane::host::MountExtension.)

// The runtime of `module_id` through its registered factory, activated
// (model and service providers initialised) the first time it is given out;
// null when the module is not registered or its factory answers null.
module::IModuleRuntime* StartModule(const std::string& module_id);

// A view model of `type` built by the runtime's view-model provider, then
// OnViewCreated and OnViewAttached with `params` (may be null); empty when
// the module builds none.
std::shared_ptr<StatefulViewModel> OpenViewModel(module::IModuleRuntime* runtime, int32_t type,
                                                 const Variant* params);
// OnViewDetached, then the reference is dropped (*view_model becomes empty).
void CloseViewModel(std::shared_ptr<StatefulViewModel>* view_model);

// ---------------------------------------------------------------------------
// Forgets every module and extension registration, activation, the
// application runtime, the strings and the kept alerts (for tests and for a
// host that ends). Through RunInFramework.
void ResetFramework();

}  // namespace host
}  // namespace framework
