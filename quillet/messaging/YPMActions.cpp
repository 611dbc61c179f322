/*
 * Offers a fixed set of native actions to page scripts. invokeScriptMethod turns the script's
 * method name into a selector through scriptNames. It refuses unknown names and frames that
 * trustedOrigins does not admit, pulls typed arguments from the call, and branches to a member.
 * Members reach the application through Dependencies: the container's services, a weakly held app
 * delegate, the toaster, the workspace and the main queue. The close and order-front handlers are
 * set after creation, guarded by mutex_ and copied before being called. Deferred work, such as
 * toaster postponement and script callbacks, runs on the main queue.
 */
#include "quillet/messaging/YPMActions.h"

#include <set>
#include <variant>

#include "quillet/core/AgentLog.h"
#include "quillet/messaging/WebAddress.h"

namespace quillet::messaging {
namespace {

using platform::webkit::ScriptFunction;
using platform::webkit::ScriptValue;

// Maps script names to selectors. A trailing ':' marks a method that needs a text argument. Every
// selector here needs a matching branch in invokeScriptMethod, and a name absent here is declined.
const std::map<std::string, std::string, std::less<>>& scriptNames() {
  static const std::map<std::string, std::string, std::less<>> names{
      {"closeWindow", "closeWindow"},
      {"connect", "connect"},
      {"currentUrl", "currentUrl"},
      {"disableGeorestrictedToaster", "disableGeorestrictedToaster"},
      {"disableSensitiveToaster", "disableSensitiveToaster"},
      {"isMenubarIconVisible", "isMenubarIconVisible"},
      {"loginAccount", "loginAccount"},
      {"openMainWindow", "orderFrontMainWindow"},
      {"openPreferences", "openPreferences"},
      {"openPreferencesWithHash", "openPreferencesWithHash:"},
      {"whitelistSSID", "trustSSIDs"},
      {"navigateInProgram", "navigateInProgram:"},
      {"navigateInBrowser", "navigateInBrowser:"},
      {"openToaster", "openToaster:"},
      {"openNag", "openNag:"},
      {"showToaster", "showToasterWithCallback:width:height:"},
  };
  return names;
}

// Null when the index is out of range or the argument is not a string. The pointer stays valid
// only while the call does.
const std::string* stringArgument(const platform::webkit::ScriptCall& call, std::size_t index) {
  return index < call.arguments.size() ? std::get_if<std::string>(&call.arguments[index]) : nullptr;
}

// Empty when the argument is missing or not a number.
std::optional<double> numberArgument(const platform::webkit::ScriptCall& call, std::size_t index) {
  if (index >= call.arguments.size()) return std::nullopt;
  const double* number = std::get_if<double>(&call.arguments[index]);
  if (number == nullptr) return std::nullopt;
  // Sizes reach the window as single-precision values.
  return static_cast<double>(static_cast<float>(*number));
}

std::int64_t wholeSecondsSince1970(platform::Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

// Shared ownership is required because openToaster takes weak_from_this.
std::shared_ptr<YPMActions> YPMActions::create(Dependencies dependencies) {
  return std::shared_ptr<YPMActions>(new YPMActions(std::move(dependencies)));
}

YPMActions::YPMActions(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::optional<std::string> YPMActions::webScriptNameForSelector(const std::string& scriptName) {
  const auto found = scriptNames().find(scriptName);
  if (found == scriptNames().end()) return std::nullopt;
  return found->second;
}

std::optional<ScriptValue> YPMActions::invokeScriptMethod(
    const platform::webkit::ScriptCall& call) {
  // The name is checked before trust, so unknown names are declined without a log line.
  const auto selector = webScriptNameForSelector(call.method);
  if (!selector) return std::nullopt;
  if (!dependencies_.trustedOrigins.admits(call.frameUrl)) {
    AgentLog("YPM refused \"%s\" from an untrusted page", call.method.c_str());
    return std::nullopt;
  }
  // Argument 0 serves as the text for every method whose selector ends in ':'.
  const std::string* text = stringArgument(call, 0);
  if (*selector == "closeWindow") {
    closeWindow();
  } else if (*selector == "connect") {
    connect();
  } else if (*selector == "currentUrl") {
    return currentUrl();
  } else if (*selector == "disableGeorestrictedToaster") {
    disableGeorestrictedToaster();
  } else if (*selector == "disableSensitiveToaster") {
    disableSensitiveToaster();
  } else if (*selector == "isMenubarIconVisible") {
    return isMenubarIconVisible();
  } else if (*selector == "loginAccount") {
    loginAccount();
  } else if (*selector == "orderFrontMainWindow") {
    orderFrontMainWindow();
  } else if (*selector == "openPreferences") {
    openPreferences();
  } else if (*selector == "trustSSIDs") {
    trustSSIDs();
  } else if (*selector == "showToasterWithCallback:width:height:") {
    // A first argument that is not a function leaves the callback null, and the page is then not
    // called back.
    std::shared_ptr<ScriptFunction> callback;
    if (!call.arguments.empty()) {
      if (const auto* function = std::get_if<std::shared_ptr<ScriptFunction>>(&call.arguments[0])) {
        callback = *function;
      }
    }
    showToasterWithCallback(std::move(callback), numberArgument(call, 1), numberArgument(call, 2));
  } else if (text == nullptr) {
    // The remaining methods take a text; a page that passes none gets nothing done.
  } else if (*selector == "openPreferencesWithHash:") {
    openPreferencesWithHash(*text);
  } else if (*selector == "navigateInProgram:") {
    navigateInProgram(*text);
  } else if (*selector == "navigateInBrowser:") {
    navigateInBrowser(*text);
  } else if (*selector == "openToaster:") {
    openToaster(*text);
  } else if (*selector == "openNag:") {
    openNag(*text);
  }
  // An empty value is returned for every action without a result, including text methods called
  // without a text.
  return ScriptValue{};
}

void YPMActions::closeWindow() {
  CloseWindowHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied and called outside the lock, so it may replace the handlers without
    // deadlocking.
    handler = closeWindowHandler_;
  }
  if (handler) handler();
}

void YPMActions::connect() {
  const auto container = dependencies_.container();
  const auto sessions = container ? container->vpnSessionManager() : nullptr;
  // Nothing happens without a container or session manager, and the connection's outcome is
  // ignored.
  if (sessions) sessions->connectWithReason(kConnectReason, [](const platform::OptionalError&) {});
}

std::string YPMActions::currentUrl() const {
  // A missing handler gives a fixed message, while a handler that yields no URL gives an empty
  // string.
  if (!dependencies_.currentUrlHandler) {
    AgentLog("YPM URL handler not installed");
    return "Error, url not available";
  }
  return dependencies_.currentUrlHandler().value_or("");
}

void YPMActions::disableGeorestrictedToaster() {
  const auto container = dependencies_.container();
  const auto defaults = container ? container->suiteDefaults() : nullptr;
  // The flag is stored in the container's suite defaults, and nothing is stored without a
  // container or defaults.
  if (defaults) defaults->setObject(platform::PropertyValue(true), "georestrictedToasterDisabled");
}

void YPMActions::disableSensitiveToaster() {
  const auto container = dependencies_.container();
  const auto defaults = container ? container->suiteDefaults() : nullptr;
  if (defaults) defaults->setObject(platform::PropertyValue(true), "sensitiveToasterDisabled");
}

bool YPMActions::isMenubarIconVisible() const {
  const auto toaster = dependencies_.toaster ? dependencies_.toaster() : nullptr;
  // False when no toaster provider is installed or it returns none.
  return toaster && toaster->isMenubarIconVisible();
}

void YPMActions::loginAccount() {
  if (const auto delegate = dependencies_.appDelegate.lock()) delegate->loginAccount();
}

void YPMActions::orderFrontMainWindow() {
  if (const auto delegate = dependencies_.appDelegate.lock()) delegate->launchMainApp();
  // The page of element 109 offers the connection along with the application.
  if (currentUrl().find("p_elm=109") != std::string::npos) connect();
}

void YPMActions::openPreferences() {
  if (const auto delegate = dependencies_.appDelegate.lock()) delegate->openPreferences();
}

void YPMActions::openPreferencesWithHash(std::string hash) {
  if (const auto delegate = dependencies_.appDelegate.lock()) {
    delegate->openPreferencesWithHash(std::move(hash));
  }
}

void YPMActions::trustSSIDs() {
  const auto container = dependencies_.container();
  if (!container) return;
  const auto tracker = container->wifiTracker();
  const auto trusted = container->trustedNetworks();
  if (!tracker || !trusted) return;
  const auto unsecure = tracker->unsecureSSIDs();
  const auto secure = tracker->secureSSIDs();
  // Every SSID the tracker currently lists, secure or not, becomes trusted. The sets drop
  // duplicates within each list.
  trusted->add(std::set<std::string>(unsecure.begin(), unsecure.end()));
  trusted->add(std::set<std::string>(secure.begin(), secure.end()));
}

void YPMActions::showInMainApp(const std::string& url, bool nag) {
  // Addresses that WebAddress cannot parse are dropped. `nag` is false for navigateInProgram and
  // true for openNag. The listener's reply is ignored.
  if (!WebAddress::parse(url)) return;
  const auto container = dependencies_.container();
  const auto listener = container ? container->xpcListener() : nullptr;
  if (listener) {
    listener->notifyYpm(url, nag, false, [](bool, long, const platform::OptionalError&) {});
  }
}

void YPMActions::navigateInProgram(std::string url) { showInMainApp(url, false); }

void YPMActions::openNag(std::string url) { showInMainApp(url, true); }

void YPMActions::navigateInBrowser(std::string url) {
  // A page may send the user to a web page, never make the agent open files or
  // hand an address to another program's scheme.
  const auto address = WebAddress::parse(url);
  if (!address || (address->scheme != "http" && address->scheme != "https")) {
    AgentLog("YPM refused to open a non-web address in the browser");
    return;
  }
  // Without a workspace, a valid web address is dropped silently.
  if (dependencies_.workspace) dependencies_.workspace->openUrl(url);
}

void YPMActions::openToaster(std::string url) {
  const auto now = dependencies_.mainQueue->clock()->wallNow();
  // The deadline is fixed once here, in whole seconds, and carried unchanged through every
  // postponement.
  openToaster(std::move(url), wholeSecondsSince1970(now + kForceDisplayDelay));
}

void YPMActions::openToaster(std::string url, std::int64_t forceDisplayAfter) {
  const auto toaster = dependencies_.toaster ? dependencies_.toaster() : nullptr;
  if (!toaster) return;
  const auto fullScreen = toaster->detectFullScreenMode();
  const std::int64_t now = wholeSecondsSince1970(dependencies_.mainQueue->clock()->wallNow());
  // With a deadline of 1000, a full-screen application at 990 postpones the toaster. At 1000 the
  // toaster opens even in full screen.
  if (fullScreen && now < forceDisplayAfter) {
    AgentLogInfo(
        "%s application is in a full screen mode, postponing toaster with an URL %s by 10 "
        "minutes",
        fullScreen->c_str(), url.c_str());
    dependencies_.mainQueue->after(kFullScreenPostponement,
                                   [weak = weak_from_this(), url, forceDisplayAfter] {
                                     // A postponement is dropped if this object is gone by then.
                                     if (const auto self = weak.lock()) {
                                       self->openToaster(url, forceDisplayAfter);
                                     }
                                   });
    return;
  }
  // The URL is validated only when the toaster is about to open, not when it is postponed.
  if (!WebAddress::parse(url)) return;
  toaster->openUrl(std::move(url));
}

void YPMActions::showToasterWithCallback(std::shared_ptr<ScriptFunction> callback,
                                         std::optional<double> width,
                                         std::optional<double> height) {
  OrderFrontHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = orderFrontHandler_;
  }
  // Missing width, missing height or no handler gives -1, which is still sent to the callback.
  const std::int64_t code = (width && height && handler) ? handler(*width, *height) : -1;
  invokeCallback(std::move(callback), code);
}

void YPMActions::invokeCallback(std::shared_ptr<ScriptFunction> callback, std::int64_t returnCode) {
  // No callback means nothing is scheduled. The code reaches the script as a double.
  if (!callback) return;
  // Never inside the native call that produced the code: the page may call back in.
  dependencies_.mainQueue->async([callback = std::move(callback), returnCode] {
    callback->call({static_cast<double>(returnCode)});
  });
}

void YPMActions::setCloseWindowHandler(CloseWindowHandler handler) {
  std::lock_guard lock(mutex_);
  closeWindowHandler_ = std::move(handler);
}

void YPMActions::setOrderFrontHandler(OrderFrontHandler handler) {
  std::lock_guard lock(mutex_);
  orderFrontHandler_ = std::move(handler);
}

}  // namespace quillet::messaging
