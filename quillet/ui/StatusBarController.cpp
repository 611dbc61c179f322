/*
 * Runs the menu-bar status item and its menu for the connection states. The transition methods set
 * the icon (blinking through a main-queue timer while a change is under way), the status line, and
 * the connect entry's title and action. They also set three flags whose observers enable the
 * matching menu items. Menu commands go to a weak delegate through a table. Opening the menu
 * rebuilds the recent, favourite and recommended submenus from user settings and the location
 * manager, returning to the main queue after each asynchronous reply. The hidden state is
 * persisted in suite defaults, and create must be used so wire can take a weak pointer to the
 * controller.
 */
#include "quillet/ui/StatusBarController.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "common/localization/Localization.h"
#include "common/localization/LocalizedFormat.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/MenuItem.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/StatusBarButton.h"
#include "platform/appkit/StatusItem.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/StatusBarControllerDelegate.h"
#include "quillet/ui/QuickAccessConnectAction.h"

namespace quillet::ui {

namespace {

using common::localizedFormat;
using platform::appkit::Menu;
using platform::appkit::MenuItem;

// Each tick swaps the icon, so a full on-and-off blink takes one second.
constexpr auto kBlinkInterval = std::chrono::milliseconds(500);
constexpr const char* kHiddenKey = "statusItemHidden";
constexpr const char* kUserSettingsKey = "jsUserSettings";

std::string L(const std::string& key, const std::string& table = "Localizable") {
  return common::Localization::L(key, std::optional<std::string>(table));
}

std::string statusLine(const std::string& stateKey) {
  return localizedFormat(L("MenuStatusFormat"), {L(stateKey)});
}

// A missing outlet stops the process instead of leaving the menu half-wired.
template <typename Pointer>
void requireOutlet(const Pointer& outlet, const char* name) {
  if (!outlet) platform::fatal(std::string("The status menu has no outlet ") + name);
}

// Quick-access titles join country and city names, so locations lacking either are left out.
bool hasBothNames(const HLCLocation& location) {
  return location.details && location.details->countryName && location.details->cityName;
}

}  // namespace

std::shared_ptr<StatusBarController> StatusBarController::create(StatusMenu menu,
                                                                 Services services) {
  std::shared_ptr<StatusBarController> controller(
      new StatusBarController(std::move(menu), std::move(services)));
  // Wiring runs after construction because weak_from_this is still empty inside the constructor.
  controller->wire();
  return controller;
}

StatusBarController::StatusBarController(StatusMenu menu, Services services)
    : menu_(std::move(menu)), services_(std::move(services)) {
  if (!services_.statusBar || !services_.bundle || !services_.mainQueue)
    platform::fatal("StatusBarController needs a status bar, a bundle and the main queue");
  // Every icon is loaded up front, and a missing one is fatal. The item starts with the
  // disconnected pair, applied once createStatusItem runs.
  statusIcon_ = loadImage("status_icon");
  statusIconHl_ = loadImage("status_icon_hl");
  statusIconDisHl_ = loadImage("status_icon_dis_hl");
  statusIconDisExl_ = loadImage("status_icon_dis_exl");
  statusIconDisExlHl_ = loadImage("status_icon_dis_exl_hl");
  statusItemImage_ = loadImage("status_icon_dis");
  statusItemAlternateImage_ = statusIconDisHl_;
}

StatusBarController::~StatusBarController() {
  // A scheduled timer is kept by its run loop; it must not outlive what it blinks.
  if (iconBlinkTimer_) iconBlinkTimer_->invalidate();
  if (statusItem_) services_.statusBar->removeStatusItem(statusItem_);
}

// What the interface file connects: the menu's delegate, the commands' target, the
// enabled states bound to the flags, and then the connect entry (awakeFromNib).
void StatusBarController::wire() {
  requireOutlet(menu_.menu, "menu");
  requireOutlet(menu_.status, "status");
  requireOutlet(menu_.connect, "connect");
  // Menu, items and targets get only weak pointers, so they never keep the controller alive.
  const std::weak_ptr<StatusBarController> self = weak_from_this();
  menu_.menu->setDelegate(self);
  // Optional entries missing from the interface are skipped.
  for (const auto& item : {menu_.changeIpAddress, menu_.manageFavorites, menu_.openMainApp,
                           menu_.preferences, menu_.speedTest, menu_.quit, menu_.abTestsDebug}) {
    if (item) item->setTarget(self);
  }
  // Each item takes the flag's current value at once, then follows changes. Items are held weakly,
  // and the subscriptions live in bindings_ for as long as the controller does.
  auto bind = [this](Observable<bool>& flag, std::vector<std::shared_ptr<MenuItem>> items) {
    for (const auto& item : items) {
      if (item) item->setEnabled(flag.value());
    }
    std::vector<std::weak_ptr<MenuItem>> weakItems(items.begin(), items.end());
    bindings_.push_back(flag.observe([weakItems](bool enabled, bool) {
      for (const auto& weak : weakItems) {
        if (auto item = weak.lock()) item->setEnabled(enabled);
      }
    }));
  };
  bind(changeIpAddressEnabled_, {menu_.changeIpAddress});
  bind(quickAccessEnabled_, menu_.quickAccess);
  bind(speedTestEnabled_, {menu_.speedTest});

  menu_.connect->setTarget(self);
  menu_.connect->setAction("connect:");
}

StatusBarController::ImagePtr StatusBarController::loadImage(const std::string& name) const {
  auto image = platform::appkit::Image::named(name, *services_.bundle);
  if (!image) platform::fatal("Missing status bar image " + name);
  return image;
}

// Loaded on first use and cached. The blink toggle compares against statusIcon_, not this image.
const StatusBarController::ImagePtr& StatusBarController::statusIconDis() {
  if (!statusIconDis_) statusIconDis_ = loadImage("status_icon_dis");
  return statusIconDis_;
}

// The images are stored even while there is no status item, so createStatusItem picks them up
// later.
void StatusBarController::setImages(ImagePtr image, ImagePtr alternate) {
  statusItemImage_ = std::move(image);
  statusItemAlternateImage_ = std::move(alternate);
  if (statusItem_ && statusItem_->button()) {
    statusItem_->button()->setImage(statusItemImage_);
    statusItem_->button()->setAlternateImage(statusItemAlternateImage_);
  }
}

void StatusBarController::setDelegate(std::weak_ptr<StatusBarControllerDelegate> delegate) {
  delegate_ = std::move(delegate);
  auto current = delegate_.lock();
  if (!current) return;
  // The two debug entries are required only once a delegate exists; they show only when it reports
  // debug mode.
  requireOutlet(menu_.abTestsDebug, "abTestsDebug");
  requireOutlet(menu_.ypmDebug, "ypmDebug");
  const bool debug = current->statusBarDebug();
  menu_.abTestsDebug->setHidden(!debug);
  menu_.ypmDebug->setHidden(!debug);
}

void StatusBarController::setHlcManagerv4(std::weak_ptr<HLCManagerv4> hlcManager) {
  hlcManagerv4_ = std::move(hlcManager);
}

void StatusBarController::setSuiteDefaults(std::shared_ptr<platform::UserDefaults> defaults) {
  suiteDefaults_ = defaults;
  // An absent key counts as shown; the defaults are held weakly.
  if (defaults) setStatusItemHidden(defaults->boolForKey(kHiddenKey).value_or(false));
}

void StatusBarController::setStatusItemHidden(bool hidden) {
  // Only a real change acts, so repeated calls never add a second status item.
  if (statusItemHidden_.load() == hidden) return;
  statusItemHidden_.store(hidden);
  if (auto defaults = suiteDefaults_.lock()) {
    // The defaults are written only when the stored value differs.
    if (defaults->boolForKey(kHiddenKey).value_or(false) != hidden)
      defaults->setObject(platform::PropertyValue(hidden), kHiddenKey);
  }
  if (hidden) {
    if (statusItem_) {
      auto item = std::move(statusItem_);
      statusItem_.reset();
      services_.statusBar->removeStatusItem(item);
    }
    return;
  }
  createStatusItem();
}

void StatusBarController::createStatusItem() {
  auto item =
      services_.statusBar->statusItemWithLength(platform::appkit::StatusItem::kSquareLength);
  if (!item->button()) platform::fatal("The status item has no button");
  item->setMenu(menu_.menu);
  item->button()->setImage(statusItemImage_);
  item->button()->setAlternateImage(statusItemAlternateImage_);
  // The tooltip comes from the MainMenu table, not the default one.
  item->button()->setToolTip(L("ProductName", "MainMenu"));
  item->button()->setAccessibilityIdentifier("statusbar_icon");
  statusItem_ = std::move(item);
}

void StatusBarController::restartBlinkTimer() {
  if (iconBlinkTimer_) iconBlinkTimer_->invalidate();
  const std::weak_ptr<StatusBarController> self = weak_from_this();
  // A repeating timer on the main queue that invalidates itself once the controller is gone.
  iconBlinkTimer_ = platform::Timer::scheduled(
      kBlinkInterval, true,
      [self](platform::Timer& timer) {
        if (auto controller = self.lock()) {
          controller->blinkTimerFired(timer);
        } else {
          timer.invalidate();
        }
      },
      services_.mainQueue);
}

void StatusBarController::stopBlinkTimer() {
  if (iconBlinkTimer_) iconBlinkTimer_->invalidate();
  iconBlinkTimer_.reset();
}

void StatusBarController::blinkTimerFired(platform::Timer& timer) {
  // A tick from a timer that has already been replaced only stops that timer.
  if (&timer != iconBlinkTimer_.get()) {
    timer.invalidate();
    return;
  }
  // Alternates between the lit pair and the dimmed pair. Example: disconnecting starts dimmed, so
  // its first tick lights the icon.
  if (statusItemImage_ == statusIcon_) {
    setImages(statusIconDis(), statusIconDisHl_);
  } else {
    setImages(statusIcon_, statusIconHl_);
  }
}

void StatusBarController::setStatusLine(const std::string& text) { menu_.status->setTitle(text); }

void StatusBarController::setConnectAction(std::string action) {
  menu_.connect->setAction(std::move(action));
}

void StatusBarController::setFlags(bool changeIp, bool quickAccess, bool speedTest) {
  changeIpAddressEnabled_.setValue(changeIp);
  quickAccessEnabled_.setValue(quickAccess);
  speedTestEnabled_.setValue(speedTest);
}

// Reads the dictionary under jsUserSettings. A missing defaults object, dictionary or key, or a
// non-string entry, yields nullopt.
std::optional<std::string> StatusBarController::userSetting(const std::string& key) const {
  auto defaults = suiteDefaults_.lock();
  if (!defaults) return std::nullopt;
  auto settings = defaults->dictionaryForKey(kUserSettingsKey);
  if (!settings) return std::nullopt;
  auto entry = settings->find(key);
  if (entry == settings->end()) return std::nullopt;
  if (const std::string* text = entry->second.asString()) return *text;
  return std::nullopt;
}

std::string StatusBarController::connectionMode() const {
  return userSetting("ConnectionMode").value_or("optimal");
}

// Gateway mode shows the location name, or a generic label without one; freeCountry has its own
// label; optimal and any unknown mode show Instant. Example: gateway with "Paris" formats
// ConnectWithMode with "Paris".
std::string StatusBarController::disconnectedConnectTitle(
    const std::optional<std::string>& location) const {
  const std::string mode = connectionMode();
  std::string modeText;
  if (mode == "gateway") {
    modeText = location ? *location : L("LocationMode");
  } else if (mode == "freeCountry") {
    modeText = L("FreedomMode");
  } else {
    modeText = L("InstantMode");
  }
  return localizedFormat(L("ConnectWithMode"), {modeText});
}

void StatusBarController::transitionConnecting(std::string locationText) {
  setImages(statusIcon_, statusIconHl_);
  restartBlinkTimer();
  setStatusLine(statusLine("Connecting"));
  menu_.connect->setTitle(L("DisconnectVPN"));
  // No action while connecting, so the menu does not run a connect or disconnect until the state
  // settles; all three flags are off.
  setConnectAction({});
  setFlags(false, false, false);
  lastLocation_ = std::move(locationText);
}

void StatusBarController::transitionConnected(std::optional<std::string> locationText) {
  stopBlinkTimer();
  setImages(statusIcon_, statusIconHl_);
  setStatusLine(statusLine("Connected"));
  menu_.connect->setTitle(L("DisconnectVPN"));
  setConnectAction("disconnect:");
  // Change-IP and quick access on, speed test off; the location may be absent.
  setFlags(true, true, false);
  lastLocation_ = std::move(locationText);
}

void StatusBarController::transitionReconnecting(bool killSwitchActive) {
  setImages(statusIcon_, statusIconHl_);
  restartBlinkTimer();
  // The last location is kept, and the entry is enabled explicitly so a reconnect can always be
  // cancelled.
  setStatusLine(L(killSwitchActive ? "ReconnectingKillSwitchActive" : "Reconnecting"));
  menu_.connect->setTitle(L("CancelReconnect"));
  setConnectAction("disconnect:");
  menu_.connect->setEnabled(true);
  setFlags(false, false, false);
}

void StatusBarController::transitionDisconnected(std::string locationText, bool killSwitchActive) {
  stopBlinkTimer();
  if (killSwitchActive) {
    // An active kill switch picks the exclamation icons, and the icon stays still.
    setImages(statusIconDisExl_, statusIconDisExlHl_);
  } else {
    setImages(statusIconDis(), statusIconDisHl_);
  }
  setStatusLine(statusLine(killSwitchActive ? "DisconnectedKillSwitchActive" : "Disconnected"));
  menu_.connect->setTitle(disconnectedConnectTitle(locationText));
  setConnectAction("connect:");
  // Only change-IP is off; the location saved here feeds the gateway title when the menu next
  // opens.
  setFlags(false, true, true);
  lastLocation_ = std::move(locationText);
}

void StatusBarController::transitionDisconnecting() {
  setImages(statusIconDis(), statusIconDisHl_);
  restartBlinkTimer();
  setStatusLine(statusLine("Disconnecting"));
  menu_.connect->setTitle(L("DisconnectVPN"));
  setConnectAction({});
  setFlags(false, false, false);
}

bool StatusBarController::performAction(const std::string& action,
                                        platform::appkit::ActionSender&) {
  using Command = void (StatusBarControllerDelegate::*)();
  // Each known action maps to one delegate call. A known action counts as handled even when the
  // delegate is gone, while unknown ones return false.
  static const std::pair<const char*, Command> kCommands[] = {
      {"connect:", &StatusBarControllerDelegate::statusBarConnect},
      {"disconnect:", &StatusBarControllerDelegate::statusBarDisconnect},
      {"changeIpAddress:", &StatusBarControllerDelegate::statusBarChangeIpAddress},
      {"manageFavorites:", &StatusBarControllerDelegate::statusBarManageFavorites},
      {"openABTestsDebug:", &StatusBarControllerDelegate::statusBarOpenABTestsDebugWindow},
      {"openMainAppWindow:", &StatusBarControllerDelegate::statusBarOpenMainAppWindow},
      {"openPreferencese:", &StatusBarControllerDelegate::statusBarOpenPreferences},
      {"openSpeedTest:", &StatusBarControllerDelegate::statusBarOpenSpeedTest},
      {"quit:", &StatusBarControllerDelegate::statusBarQuit},
  };
  for (const auto& [name, command] : kCommands) {
    if (action != name) continue;
    if (auto delegate = delegate_.lock()) ((*delegate).*command)();
    return true;
  }
  return false;
}

void StatusBarController::menuWillOpen(Menu&) {
  if (auto delegate = delegate_.lock()) delegate->statusBarMenuWillOpen();
  // The delegate hears first, then the submenus are rebuilt for this opening.
  updateQuickAccess();
}

// Accepts an array of string-only objects or one such object. Any non-conforming array element
// rejects the whole list, and objects without an id are skipped. Example: [{"id":"us_ny"}] gives
// ["us.ny"]. Malformed JSON yields an empty list instead of throwing.
std::vector<std::string> StatusBarController::locationKeys(const std::optional<std::string>& json) {
  if (!json) return {};
  const auto parsed = nlohmann::json::parse(*json, nullptr, false);
  if (parsed.is_discarded()) return {};
  auto stringsOnly = [](const nlohmann::json& object) {
    return object.is_object() && std::all_of(object.begin(), object.end(),
                                             [](const auto& value) { return value.is_string(); });
  };
  auto keyOf = [](const nlohmann::json& object) {
    std::string key = object.at("id").get<std::string>();
    std::replace(key.begin(), key.end(), '_', '.');
    return key;
  };
  std::vector<std::string> keys;
  if (parsed.is_array()) {
    if (!std::all_of(parsed.begin(), parsed.end(), stringsOnly)) return {};
    for (const auto& object : parsed) {
      if (object.contains("id")) keys.push_back(keyOf(object));
    }
  } else if (stringsOnly(parsed) && parsed.contains("id")) {
    keys.push_back(keyOf(parsed));
  }
  return keys;
}

void StatusBarController::updateQuickAccess() {
  auto delegate = delegate_.lock();
  auto manager = hlcManagerv4_.lock();
  // Without both a delegate and a manager the submenus keep their old contents.
  if (!delegate || !manager) return;
  requireOutlet(menu_.recent, "recent");
  requireOutlet(menu_.favorite, "favorite");
  requireOutlet(menu_.recommended, "recommended");
  auto favoriteKeys = locationKeys(userSetting("FavoriteLocationList"));
  auto recentKeys = locationKeys(userSetting("RecentLocationList"));
  const std::weak_ptr<StatusBarController> self = weak_from_this();
  const auto mainQueue = services_.mainQueue;
  // The keys are read now, before the request. Delegate and manager are held strongly for the
  // whole chain, and the controller only weakly.
  manager->locationListWithCompletion(
      [self, mainQueue, delegate, manager, recentKeys = std::move(recentKeys),
       favoriteKeys = std::move(favoriteKeys)](std::shared_ptr<const HLCLocationList> list,
                                               const platform::OptionalError&) {
        // A failed lookup leaves every submenu as it was.
        if (!list) return;
        mainQueue->async([self, mainQueue, delegate, manager, recentKeys, favoriteKeys, list] {
          auto controller = self.lock();
          if (!controller) return;
          controller->rebuildRecentAndFavorites(delegate, recentKeys, favoriteKeys, *list);
          // Recommended entries and the refreshed connect title apply only while disconnected,
          // that is, when the entry's action is "connect:".
          if (controller->menu_.connect->action() != "connect:") return;
          controller->menu_.connect->setTitle(
              controller->disconnectedConnectTitle(controller->lastLocation_));
          manager->recommendedLocationsWithCompletion(
              [self, mainQueue, delegate, list](
                  std::shared_ptr<const HLCLocationReferenceList> references,
                  const platform::OptionalError&) {
                if (!references) return;
                std::vector<std::shared_ptr<const HLCLocation>> found;
                // References missing from the same list are dropped.
                for (const auto& reference : references->references) {
                  if (auto location = list->location(reference)) found.push_back(location);
                }
                mainQueue->async([self, delegate, found = std::move(found)] {
                  auto owner = self.lock();
                  if (!owner) return;
                  owner->fillSubmenu(*owner->menu_.recommended, owner->recommendedActions_,
                                     delegate, found, "Recommended");
                });
              });
        });
      });
}

void StatusBarController::rebuildRecentAndFavorites(
    const std::shared_ptr<StatusBarControllerDelegate>& delegate,
    const std::vector<std::string>& recentKeys, const std::vector<std::string>& favoriteKeys,
    const HLCLocationList& list) {
  std::vector<std::shared_ptr<const HLCLocation>> recent;
  // Recent entries follow the stored key order, and unknown keys are dropped.
  for (const auto& key : recentKeys) {
    if (auto location = list.location(HLCLocationReference{std::nullopt, key}))
      recent.push_back(location);
  }
  fillSubmenu(*menu_.recent, recentActions_, delegate, recent, "Recent");

  Menu& favorite = *menu_.favorite;
  // The first entry is kept across rebuilds; favourites follow the list's order, not the stored
  // order.
  auto first = favorite.itemAtIndex(0);
  favorite.removeAllItems();
  favorite.addItem(first);
  favoriteActions_.clear();
  for (const auto& location : list.locations()) {
    if (std::find(favoriteKeys.begin(), favoriteKeys.end(), location->key) == favoriteKeys.end() ||
        !hasBothNames(*location))
      continue;
    auto item = makeQuickAccessItem(location, delegate, "Favorites", favoriteActions_);
    const auto& details = *location->details;
    // A virtual location with an egress country is titled through VirtualLocationVia with that
    // country and the usual title.
    if (location->type == HLCLocation::kVirtualType && details.egressIpCountryName) {
      item->setTitle(
          localizedFormat(L("VirtualLocationVia"), {*details.egressIpCountryName, item->title()}));
    }
    // One item left means only the kept first entry, so a single separator precedes the first
    // favourite.
    if (favorite.numberOfItems() == 1) favorite.addItem(MenuItem::separator());
    favorite.addItem(item);
  }
}

void StatusBarController::fillSubmenu(
    Menu& submenu, Actions& actions, const std::shared_ptr<StatusBarControllerDelegate>& delegate,
    const std::vector<std::shared_ptr<const HLCLocation>>& locations, const std::string& source) {
  submenu.removeAllItems();
  // Clearing the actions releases the old targets, since the menu holds them only weakly.
  actions.clear();
  for (const auto& location : locations) {
    if (hasBothNames(*location))
      submenu.addItem(makeQuickAccessItem(location, delegate, source, actions));
  }
}

std::shared_ptr<MenuItem> StatusBarController::makeQuickAccessItem(
    const std::shared_ptr<const HLCLocation>& location,
    const std::shared_ptr<StatusBarControllerDelegate>& delegate, const std::string& source,
    Actions& actions) {
  // Needs both names present, which the callers check through hasBothNames.
  const auto& details = *location->details;
  auto item =
      std::make_shared<MenuItem>(*details.countryName + ", " + *details.cityName, "connect:", "");
  auto action = std::make_shared<QuickAccessConnectAction>(delegate, location, source);
  item->setTarget(action);
  // Stored in the submenu's list to keep the target alive until the next rebuild.
  actions.push_back(std::move(action));
  return item;
}

}  // namespace quillet::ui
