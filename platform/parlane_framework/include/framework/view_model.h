// View models: the logic behind a view. The view (the host's) creates,
// attaches and detaches them and sends actions; they publish properties,
// navigate, and show toasts and alerts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/variant/variant.h"

namespace framework {

namespace module {
class IModuleRuntime;
}

class Model;
using Variant = base::variant::Variant;

// Where a view model's view lives; opaque to modules, handed on to calls
// that open further views.
class ViewContext;

class ViewModel : public std::enable_shared_from_this<ViewModel> {
 public:
  ViewModel();
  virtual ~ViewModel();
  ViewModel(const ViewModel&) = delete;
  ViewModel& operator=(const ViewModel&) = delete;

  virtual void OnViewCreated(const Variant* params);
  virtual void OnViewAttached(const Variant* params);
  virtual void OnViewDetached();
  virtual void OnViewModelHandleAction(int32_t action, const Variant* payload);

  void SetType(int32_t type);
  int32_t GetType() const;

  // The property's current value; null when it was never set.
  const Variant* PickPropValue(int32_t id) const;
  // Stores the property and publishes it to the view.
  void SetPropValue(int32_t id, const Variant& value);
  // Remembers a subscription made with `token` on `model`, so that it is
  // undone when the view model goes even if the view model forgets to.
  void RecordSubscribe(const std::shared_ptr<Model>& model, uint64_t token);

  void SetVisible(bool visible);
  bool IsVisible() const;

  ViewContext* context() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Arguments of FormatString: each "{name}" of the format text is replaced.
struct StringFormatter {
  struct Str {
    explicit Str(std::string text) : value(std::move(text)) {}
    std::string value;
  };
  struct Arg {
    Arg(std::string arg_name, Str arg_value) : name(std::move(arg_name)), value(std::move(arg_value.value)) {}
    std::string name;
    std::string value;
  };
};

class UIViewModel : public ViewModel {
 public:
  // Alert buttons as the interaction callback receives them.
  enum AlertButton : int32_t { kAlertButtonNegative = 0, kAlertButtonPositive = 2 };

  class AlertBuilder {
   public:
    using InteractiveFunc = std::function<void(int64_t alert_id, int32_t button, Variant* data)>;

    explicit AlertBuilder(UIViewModel* owner);
    ~AlertBuilder();
    AlertBuilder& SetTitle(const std::string& title);
    AlertBuilder& SetContent(const std::string& content);
    AlertBuilder& SetPositiveText(const std::string& text);
    AlertBuilder& SetNegativeText(const std::string& text);
    AlertBuilder& SetModal(bool modal);
    AlertBuilder& SetTopMost(bool top_most);
    // Called on the framework thread when the user presses a button.
    AlertBuilder& SetInteractiveFunc(InteractiveFunc func);
    // Shows the alert; its id (never 0).
    int64_t Show();

   private:
    struct Alert;
    std::unique_ptr<Alert> alert_;
  };

  // `navigation` names how the current view is left ("navgitaion_none",
  // "navgitaion_home"); `params` may be null.
  void Navigate(const std::string& route, const std::string& navigation, int32_t flags, const Variant* params,
                int32_t animation_type, int32_t animation_style);
  void ShowToast(int32_t type, const std::string& text, int32_t duration_ms, int32_t position,
                 const std::string& icon, const std::string& extra);

  // Texts of the application's string tables by id; empty when unknown.
  std::string GetLocalizedString(uint32_t id) const;
  std::string GetAssetLocalizedString(uint32_t id) const;
  std::string FormatString(uint32_t id, const std::vector<StringFormatter::Arg>& args) const;
};

class StatefulViewModel : public UIViewModel {};

class ViewModelProvider {
 public:
  virtual ~ViewModelProvider() = default;
  // A new view model of `type`, or empty.
  virtual std::shared_ptr<StatefulViewModel> BuildViewModel(int32_t type) = 0;
};

class ViewModelProviderBaseImpl : public ViewModelProvider {
 public:
  explicit ViewModelProviderBaseImpl(module::IModuleRuntime* runtime);
  ~ViewModelProviderBaseImpl() override;
  std::shared_ptr<StatefulViewModel> BuildViewModel(int32_t type) override;

 protected:
  virtual std::shared_ptr<StatefulViewModel> CreateViewModel(int32_t type) = 0;
  module::IModuleRuntime* runtime() const { return runtime_; }

 private:
  module::IModuleRuntime* runtime_;
};

}  // namespace framework
