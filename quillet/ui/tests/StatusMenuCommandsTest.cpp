/*
 * Checks what each status menu entry sends and how the recent, favourite and recommended submenus
 * are rebuilt. The helpers build a fixed location list and JSON id lists whose ids use underscores
 * where location keys use dots. The fixture connects a delegate, the fake location manager and the
 * defaults, and answers both location queries up front. Opening the menu then drains the main
 * queue, and the submenus are compared through their text dump.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/ActionTarget.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/MenuBarDump.h"
#include "platform/appkit/MenuItem.h"
#include "quillet/contracts/HLCLocationList.h"
#include "quillet/ui/tests/StatusBarFixture.h"

namespace quillet::ui::testing {
namespace {

using platform::PropertyValue;
using platform::appkit::describeMenu;
using platform::appkit::MenuItem;

std::shared_ptr<const HLCLocation> location(std::string key, std::optional<std::string> country,
                                            std::optional<std::string> city, int type = 0,
                                            std::optional<std::string> egress = {}) {
  auto result = std::make_shared<HLCLocation>();
  result->key = std::move(key);
  // The fqdn is derived as key + ".example", which is how a recommended reference by fqdn finds
  // fr.par.
  result->fqdn = result->key + ".example";
  result->type = type;
  result->details = HLCLocationDetails{std::move(country), std::move(city), std::move(egress)};
  return result;
}

std::shared_ptr<const HLCLocationList> locationList() {
  // Two entries are virtual and only v.ch has an egress. no.city has no city and is never shown.
  // odd_key contains an underscore, so no id maps to it.
  return std::make_shared<HLCLocationList>(std::vector<std::shared_ptr<const HLCLocation>>{
      location("es.mad", "Spain", "Madrid"),
      location("fr.par", "France", "Paris"),
      location("v.ch", "Switzerland", "Zurich", HLCLocation::kVirtualType, "Germany"),
      location("v.nz", "New Zealand", "Auckland", HLCLocation::kVirtualType),
      location("no.city", "Norway", std::nullopt),
      location("odd_key", "Peru", "Lima"),
  });
}

std::string json(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (const auto& id : ids)
    text += (text.size() > 1 ? "," : "") + std::string("{\"id\":\"") + id + "\"}";
  return text + "]";
}

class StatusMenuCommandsTest : public StatusBarFixture {
 protected:
  StatusMenuCommandsTest() {
    controller_->setDelegate(delegate_);
    controller_->setHlcManagerv4(hlc_);
    controller_->setSuiteDefaults(defaults_);
    hlc_->locationListWithCompletionAnswer.answerWith(locationList(), std::nullopt);
    // The three references are one by fqdn, one with an unknown key, and one with key v.ch; the
    // unknown one is dropped, leaving France, Paris and then Switzerland, Zurich.
    hlc_->recommendedLocationsWithCompletionAnswer.answerWith(
        std::make_shared<HLCLocationReferenceList>(HLCLocationReferenceList{
            {{"fr.par.example", std::nullopt}, {std::nullopt, "unknown"}, {std::nullopt, "v.ch"}}}),
        std::nullopt);
  }

  void lists(std::string recent, std::string favorite) {
    // Gateway mode is always set alongside the two lists.
    setUserSettings({{"RecentLocationList", PropertyValue(std::move(recent))},
                     {"FavoriteLocationList", PropertyValue(std::move(favorite))},
                     {"ConnectionMode", PropertyValue("gateway")}});
  }
  void open() {
    controller_->menu().menu->open();
    // Draining runs the main-queue work that opening started, so the submenus are rebuilt before
    // the checks.
    main_->drain();
  }
  std::string submenu(const std::shared_ptr<platform::appkit::Menu>& menu) {
    return describeMenu(*menu);
  }

  std::shared_ptr<StatusBarController> controller_ = makeController();
};

TEST_F(StatusMenuCommandsTest, EachEntryCallsItsDelegateCommand) {
  const StatusMenu& m = controller_->menu();
  // A debug delegate and the enabled flags make every entry clickable.
  delegate_->setDebug(true);
  controller_->setDelegate(delegate_);
  controller_->setChangeIpAddressEnabled(true);
  controller_->setSpeedTestEnabled(true);
  struct Case {
    std::shared_ptr<MenuItem> item;
    std::string command;
  };
  for (const Case& c :
       {Case{m.connect, "statusBarConnect"}, Case{m.changeIpAddress, "statusBarChangeIpAddress"},
        Case{m.manageFavorites, "statusBarManageFavorites"},
        Case{m.abTestsDebug, "statusBarOpenABTestsDebugWindow"},
        Case{m.openMainApp, "statusBarOpenMainAppWindow"},
        Case{m.preferences, "statusBarOpenPreferences"},
        Case{m.speedTest, "statusBarOpenSpeedTest"}, Case{m.quit, "statusBarQuit"}}) {
    delegate_->recorder.clearCalls();
    // Each click must produce exactly one delegate call, namely the entry's command.
    EXPECT_TRUE(c.item->performClick()) << c.item->title();
    EXPECT_EQ(delegate_->recorder.names(), std::vector<std::string>{c.command});
  }
  EXPECT_EQ(m.preferences->action(), "openPreferencese:");

  // The connect entry's command follows the state; while changing it does nothing.
  delegate_->recorder.clearCalls();
  // Connected, the connect entry sends disconnect; while connecting it has no action, so the click
  // reports failure; while reconnecting it sends disconnect again.
  controller_->transitionConnected(std::nullopt);
  m.connect->performClick();
  controller_->transitionConnecting("x");
  EXPECT_FALSE(m.connect->performClick());
  controller_->transitionReconnecting(false);
  m.connect->performClick();
  EXPECT_EQ(delegate_->recorder.names(),
            (std::vector<std::string>{"statusBarDisconnect", "statusBarDisconnect"}));

  // Disabled by its flag, an entry sends nothing; without a delegate nothing is called.
  controller_->setChangeIpAddressEnabled(false);
  EXPECT_FALSE(m.changeIpAddress->performClick());
  delegate_->recorder.clearCalls();
  // A new controller that never got a delegate sends nothing when Quit is clicked.
  auto lone = makeController();
  lone->menu().quit->performClick();
  EXPECT_TRUE(delegate_->recorder.names().empty());
}

// The account entry is wired by the interface to the application delegate itself.
TEST_F(StatusMenuCommandsTest, TheAccountEntrySendsLoginAccountToItsOwnTarget) {
  class Target final : public platform::appkit::ActionTarget {
   public:
    // Records every action it receives and accepts each one.
    bool performAction(const std::string& action, platform::appkit::ActionSender&) override {
      actions.push_back(action);
      return true;
    }
    std::vector<std::string> actions;
  };
  const StatusMenu& m = controller_->menu();
  ASSERT_TRUE(m.account);
  const auto& items = m.menu->items();
  EXPECT_NE(std::find(items.begin(), items.end(), m.account), items.end());
  EXPECT_EQ(m.account->action(), "loginAccount:");
  // The controller leaves this entry's target unset, so another object can take it.
  EXPECT_EQ(m.account->target(), nullptr) << "the status bar controller does not take it";

  const auto appDelegate = std::make_shared<Target>();
  m.account->setTarget(appDelegate);
  delegate_->recorder.clearCalls();
  EXPECT_TRUE(m.account->performClick());
  EXPECT_EQ(appDelegate->actions, std::vector<std::string>{"loginAccount:"});
  EXPECT_TRUE(delegate_->recorder.names().empty());
}

TEST_F(StatusMenuCommandsTest, LocationKeysFromTheSettingsText) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> keys;
  };
  // Only an array of objects, or a single object, whose objects hold id and optionally name is
  // read. Objects without an id are skipped, duplicates stay, and underscores become dots. A list
  // in which any object has another key such as rank, a bare string, a number, broken JSON, empty
  // text or no text at all yields nothing.
  const Case cases[] = {
      {R"([{"id":"es_mad","name":"x"},{"name":"no id"},{"id":"es_mad"}])", {"es.mad", "es.mad"}},
      {R"({"id":"fr_par"})", {"fr.par"}},
      {R"([{"id":"es_mad"},{"id":"fr_par","rank":1}])", {}},
      {R"({"id":"fr_par","rank":1})", {}},
      {R"([{"id":"es_mad"},"fr_par"])", {}},
      {R"("es_mad")", {}},
      {"7", {}},
      {"[{\"id\":", {}},
      {"", {}},
      {"[]", {}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusBarController::locationKeys(c.text), c.keys) << c.text.value_or("(none)");
  }
}

TEST_F(StatusMenuCommandsTest, OpeningRebuildsTheThreeSubmenusFromSettingsAndLists) {
  // Recent keeps the given order and repeats but drops no_city and unknown, and shows no egress.
  // The expected favourites come out ordered by key and without repeats, drop odd_key, and show
  // v.ch with its egress.
  lists(json({"fr_par", "no_city", "unknown", "es_mad", "fr_par", "v_ch"}),
        json({"v_ch", "es_mad", "odd_key", "v_nz", "es_mad"}));
  open();
  EXPECT_EQ(delegate_->recorder.names().front(), "statusBarMenuWillOpen");
  EXPECT_EQ(submenu(controller_->menu().recent),
            "France, Paris [connect:]\nSpain, Madrid [connect:]\nFrance, Paris [connect:]\n"
            "Switzerland, Zurich [connect:]\n");
  EXPECT_EQ(submenu(controller_->menu().favorite),
            "Manage Favorites… [manageFavorites:]\n----\nSpain, Madrid [connect:]\n"
            "Switzerland, Zurich via Germany [connect:]\nNew Zealand, Auckland [connect:]\n");
  EXPECT_EQ(submenu(controller_->menu().recommended),
            "France, Paris [connect:]\nSwitzerland, Zurich [connect:]\n");
  // Without a last location, the gateway title falls back to the location-mode text.
  EXPECT_EQ(controller_->menu().connect->title(), "Connect location") << "no last location";

  // Each entry connects through its own target with the submenu's name.
  controller_->menu().favorite->itemAtIndex(3)->performClick();
  controller_->menu().recent->itemAtIndex(1)->performClick();
  controller_->menu().recommended->itemAtIndex(0)->performClick();
  const auto calls = delegate_->recorder.calls("statusBarQuickAccessWithLocation");
  ASSERT_EQ(calls.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"v.ch", "Favorites"}, {"es.mad", "Recent"}, {"fr.par", "Recommended"}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Argument 1 is the submenu name and argument 0 is a dictionary holding the location's key.
    EXPECT_EQ(*calls[i].arguments[1].asString(), expected[i].second);
    EXPECT_NE(calls[i].arguments[0].asDictionary()->find("key"),
              calls[i].arguments[0].asDictionary()->end());
    EXPECT_EQ(*calls[i].arguments[0].asDictionary()->at("key").asString(), expected[i].first);
  }
}

TEST_F(StatusMenuCommandsTest, FavoritesSeparatorAppearsOnlyWithFavorites) {
  struct Case {
    std::string favorites;
    std::string menu;
  };
  const std::string first = "Manage Favorites… [manageFavorites:]\n";
  // "not json" reads as no favourites, and the separator follows Manage Favorites only when at
  // least one favourite shows.
  for (const Case& c :
       {Case{json({}), first}, Case{"not json", first},
        Case{json({"fr_par"}), first + "----\nFrance, Paris [connect:]\n"},
        Case{json({"fr_par", "es_mad"}),
             first + "----\nSpain, Madrid [connect:]\nFrance, Paris [connect:]\n"}}) {
    lists("", c.favorites);
    open();
    EXPECT_EQ(submenu(controller_->menu().favorite), c.menu) << c.favorites;
    // An empty recent text leaves the recent submenu with no items.
    EXPECT_EQ(submenu(controller_->menu().recent), "");
  }
}

TEST_F(StatusMenuCommandsTest, RebuildReleasesOldTargetsAndHandlesLongLists) {
  std::vector<std::string> many(500, "es_mad");
  lists(json(many), json({"fr_par"}));
  open();
  // All 500 repeated recents are kept.
  ASSERT_EQ(controller_->menu().recent->numberOfItems(), 500u);
  const std::weak_ptr<platform::appkit::ActionTarget> oldTarget =
      controller_->menu().recent->itemAtIndex(0)->target();
  lists(json({"fr_par"}), json({}));
  open();
  EXPECT_EQ(controller_->menu().recent->numberOfItems(), 1u);
  // Rebuilding must release the targets of the items it replaces, so the weak pointer expires once
  // nothing else holds the old target.
  EXPECT_TRUE(oldTarget.expired());
}

TEST_F(StatusMenuCommandsTest, OnlyTheDisconnectedMenuRefreshesRecommendedAndTheConnectTitle) {
  lists(json({"es_mad"}), json({}));
  open();
  controller_->transitionConnected(std::nullopt);
  lists(json({"fr_par"}), json({}));
  hlc_->recommendedLocationsWithCompletionAnswer.answerWith(
      std::make_shared<HLCLocationReferenceList>(
          HLCLocationReferenceList{{{std::nullopt, "es.mad"}}}),
      std::nullopt);
  // While connected, opening still rebuilds recent, but it keeps the recommended submenu and the
  // connect title from the last opening made while disconnected.
  open();
  EXPECT_EQ(submenu(controller_->menu().recent), "France, Paris [connect:]\n");
  EXPECT_EQ(submenu(controller_->menu().recommended),
            "France, Paris [connect:]\nSwitzerland, Zurich [connect:]\n");
  EXPECT_EQ(controller_->menu().connect->title(), "Disconnect");

  // Disconnected, the user's mode change shows on the next opening.
  controller_->transitionDisconnected("Spain, Madrid", false);
  setUserSettings({{"ConnectionMode", PropertyValue("freeCountry")}});
  // Once disconnected, the next opening reads the freeCountry mode and the newer recommended
  // answer, es.mad.
  open();
  EXPECT_EQ(controller_->menu().connect->title(), "Connect freedom");
  EXPECT_EQ(submenu(controller_->menu().recommended), "Spain, Madrid [connect:]\n");
}

TEST_F(StatusMenuCommandsTest, MissingAnswersLeaveTheMenuAsItWas) {
  lists(json({"es_mad"}), json({"es_mad"}));
  open();
  const std::string before = describeMenu(*controller_->menu().menu);
  hlc_->locationListWithCompletionAnswer.answerWith(nullptr, std::nullopt);
  lists(json({"fr_par"}), json({}));
  open();
  // A null location list leaves every submenu as it was built before, even though the lists have
  // changed.
  EXPECT_EQ(describeMenu(*controller_->menu().menu), before);

  hlc_->locationListWithCompletionAnswer.answerWith(locationList(), std::nullopt);
  hlc_->recommendedLocationsWithCompletionAnswer.answerWith(nullptr, std::nullopt);
  // With the list back but no recommendations, recent rebuilds while recommended keeps its old
  // entries.
  open();
  EXPECT_EQ(submenu(controller_->menu().recommended),
            "France, Paris [connect:]\nSwitzerland, Zurich [connect:]\n");
  EXPECT_EQ(submenu(controller_->menu().recent), "France, Paris [connect:]\n");

  // Without the controller wrapper nothing is asked.
  hlc_->recorder.clearCalls();
  // An empty manager pointer stops the controller from asking for the location list at all.
  controller_->setHlcManagerv4({});
  open();
  EXPECT_EQ(hlc_->recorder.count("locationListWithCompletion"), 0u);
}

}  // namespace
}  // namespace quillet::ui::testing
