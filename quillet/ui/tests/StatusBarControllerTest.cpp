/*
 * Drives the status bar controller through its connection states and checks what the menu bar
 * shows. The state() helper folds the icon, alternate icon, status line, connect title and action,
 * the three feature flags and the last location into one line, and also checks that the menu
 * entries' enabled states match those flags. The tests use the fixture's short localized texts,
 * its virtual clock for the blink timer, and its user defaults for the connection mode and item
 * visibility. A missing icon or menu outlet is expected to end the process with a message naming
 * it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/appkit/Image.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/MenuBarDump.h"
#include "platform/appkit/MenuItem.h"
#include "platform/appkit/StatusBarButton.h"
#include "platform/appkit/StatusItem.h"
#include "platform/runtime/Timer.h"
#include "quillet/ui/tests/StatusBarFixture.h"

using namespace std::chrono_literals;

namespace quillet::ui::testing {
namespace {

using platform::appkit::describeImage;

class StatusBarControllerTest : public StatusBarFixture {
 protected:
  // icon/alternate | status line | connect title [action] | flags | last location
  std::string state(const StatusBarController& c) const {
    const StatusMenu& m = c.menu();
    auto onOff = [](bool on) { return on ? "1" : "0"; };
    // The flags are, in order, change IP address, quick access and speed test, each written as 1
    // or 0.
    std::string flags = std::string(onOff(c.changeIpAddressEnabled())) +
                        onOff(c.quickAccessEnabled()) + onOff(c.speedTestEnabled());
    std::string enabled = std::string(onOff(m.changeIpAddress->isEnabled())) +
                          onOff(m.quickAccess[0]->isEnabled()) + onOff(m.speedTest->isEnabled());
    EXPECT_EQ(flags, enabled) << "menu entries follow the flags";
    // An empty action shows as "[]", and the blinking suffix appears only while the icon blinks.
    return describeImage(c.statusItemImage()) + "/" + describeImage(c.statusItemAlternateImage()) +
           " | " + m.status->title() + " | " + m.connect->title() + " [" + m.connect->action() +
           "] | " + flags + " | " + c.lastLocation().value_or("-") +
           (c.blinking() ? " | blinking" : "");
  }
};

TEST_F(StatusBarControllerTest, EachTransitionSetsIconTextsActionAndFlags) {
  // Gateway mode makes the disconnected connect title use the last location.
  setUserSettings({{"ConnectionMode", platform::PropertyValue("gateway")}});
  auto controller = makeController();
  controller->setSuiteDefaults(defaults_);
  // A fresh controller shows the disabled icon, "Not connected", the connect: action, all flags
  // off and no location.
  EXPECT_EQ(state(*controller),
            "status_icon_dis/status_icon_dis_hl | Not connected | Connect [connect:] | 000 | -");

  struct Step {
    std::function<void()> transition;
    std::string expected;
  };
  // Connecting, reconnecting and disconnecting all blink. Connecting records its location and its
  // connect entry has no action. Connected with no location clears it to "-" and turns on
  // change-IP and quick access. Disconnected turns on quick access and speed test and records the
  // location, using status_icon_dis_exl when the kill-switch flag is set.
  const Step steps[] = {
      {[&] { controller->transitionConnecting("Spain, Madrid"); },
       "status_icon/status_icon_hl | Status: starting | Disconnect [] | 000 | Spain, Madrid | "
       "blinking"},
      {[&] { controller->transitionConnected(std::nullopt); },
       "status_icon/status_icon_hl | Status: on | Disconnect [disconnect:] | 110 | -"},
      {[&] { controller->transitionReconnecting(true); },
       "status_icon/status_icon_hl | again, blocked | Cancel [disconnect:] | 000 | - | blinking"},
      {[&] { controller->transitionReconnecting(false); },
       "status_icon/status_icon_hl | again | Cancel [disconnect:] | 000 | - | blinking"},
      {[&] { controller->transitionDisconnecting(); },
       "status_icon_dis/status_icon_dis_hl | Status: stopping | Disconnect [] | 000 | - | "
       "blinking"},
      {[&] { controller->transitionDisconnected("France, Paris", true); },
       "status_icon_dis_exl/status_icon_dis_exl_hl | Status: off, blocked | Connect France, Paris "
       "[connect:] | 011 | France, Paris"},
      {[&] { controller->transitionDisconnected("Optimal", false); },
       "status_icon_dis/status_icon_dis_hl | Status: off | Connect Optimal [connect:] | 011 | "
       "Optimal"},
  };
  for (const Step& step : steps) {
    step.transition();
    EXPECT_EQ(state(*controller), step.expected);
    // The status item's button must carry the same image the controller reports after every step.
    EXPECT_EQ(describeImage(controller->statusItem()->button()->image()),
              describeImage(controller->statusItemImage()))
        << "the shown button follows the controller's image";
  }

  // Reconnecting enables the connect entry even after something disabled it.
  controller->menu().connect->setEnabled(false);
  controller->transitionReconnecting(false);
  EXPECT_TRUE(controller->menu().connect->isEnabled());
}

TEST_F(StatusBarControllerTest, ConnectTitleWhileDisconnectedFollowsTheMode) {
  struct Case {
    std::optional<std::string> mode;
    std::string title;
  };
  for (const Case& c :
       {Case{std::nullopt, "Connect instant"}, Case{"optimal", "Connect instant"},
        Case{"", "Connect instant"}, Case{"Gateway", "Connect instant"},
        Case{"freeCountry", "Connect freedom"}, Case{"gateway", "Connect Italy, Rome"}}) {
    if (c.mode) {
      setUserSettings({{"ConnectionMode", platform::PropertyValue(*c.mode)}});
    } else {
      // Removing the whole settings entry stands for having no mode at all.
      defaults_->removeObjectForKey("jsUserSettings");
    }
    auto controller = makeController();
    controller->setSuiteDefaults(defaults_);
    controller->transitionDisconnected("Italy, Rome", false);
    EXPECT_EQ(controller->menu().connect->title(), c.title) << c.mode.value_or("(none)");
  }
  // A mode stored as a number is no mode.
  setUserSettings({{"ConnectionMode", platform::PropertyValue(std::int64_t{2})}});
  // A mode stored as a number reads as optimal.
  EXPECT_EQ(makeController()->connectionMode(), "optimal");
}

TEST_F(StatusBarControllerTest, IconBlinksEveryHalfSecondWhileTheStateChanges) {
  auto controller = makeController();
  controller->transitionConnecting("Spain, Madrid");
  // After connecting from the on icon, the image flips every 500 ms: to dis at 500, back to on at
  // 1000, and to dis at 1500.
  const std::string ticks[] = {"status_icon_dis", "status_icon", "status_icon_dis"};
  for (const std::string& expected : ticks) {
    // At 499 ms there is no flip yet; the flip happens on the 500th millisecond.
    advance(499ms);
    EXPECT_NE(describeImage(controller->statusItemImage()), expected) << "not before 0.5 s";
    advance(1ms);
    EXPECT_EQ(describeImage(controller->statusItemImage()), expected);
  }
  // Connected stops the blink and settles on status_icon, however much time passes.
  controller->transitionConnected(std::nullopt);
  advance(2s);
  EXPECT_EQ(describeImage(controller->statusItemImage()), "status_icon");

  // Disconnecting starts from the disabled icon, so the first tick flips to status_icon, and the
  // alternate image follows with status_icon_hl.
  controller->transitionDisconnecting();
  advance(500ms);
  EXPECT_EQ(describeImage(controller->statusItemImage()), "status_icon") << "first tick";
  EXPECT_EQ(describeImage(controller->statusItemAlternateImage()), "status_icon_hl");

  // A replaced timer that still fires stops itself and leaves the icon alone.
  auto stray = platform::Timer::create(500ms, true, [](platform::Timer&) {});
  // A timer that is not the controller's current one is invalidated when it fires and leaves the
  // icon as it was.
  controller->blinkTimerFired(*stray);
  EXPECT_FALSE(stray->isValid());
  EXPECT_EQ(describeImage(controller->statusItemImage()), "status_icon");

  // The kill-switch icon is never part of the blink.
  controller->transitionDisconnected("x", true);
  controller->transitionReconnecting(true);
  // Four ticks, two full blink cycles, must never show status_icon_dis_exl.
  for (int i = 0; i < 4; ++i) {
    advance(500ms);
    EXPECT_NE(describeImage(controller->statusItemImage()), "status_icon_dis_exl");
  }
}

TEST_F(StatusBarControllerTest, VisibilityIsStoredAndShowsOneItemWithTheCurrentIcon) {
  auto controller = makeController();
  // Before any defaults are attached, the item counts as hidden.
  EXPECT_TRUE(controller->statusItemHidden());
  controller->setSuiteDefaults(defaults_);
  // Attaching defaults with nothing stored shows one square item and writes no key.
  ASSERT_EQ(bar_->items().size(), 1u) << "shown when nothing is stored";
  EXPECT_FALSE(defaults_->objectForKey("statusItemHidden")) << "nothing to write";
  EXPECT_EQ(bar_->items()[0]->length(), platform::appkit::StatusItem::kSquareLength);
  const std::string dump = platform::appkit::describeStatusBar(*bar_);
  // Only the first line of the dump, the item itself, is compared.
  EXPECT_EQ(dump.substr(0, dump.find('\n')),
            "item: image=status_icon_dis alternate=status_icon_dis_hl tip=\"Product\" "
            "id=statusbar_icon");
  EXPECT_EQ(bar_->items()[0]->menu(), controller->menu().menu);

  controller->transitionConnected(std::nullopt);
  // Hiding removes the item and stores true; showing it again adds an item that carries the
  // current icon rather than the initial one.
  controller->setStatusItemHidden(true);
  EXPECT_TRUE(bar_->items().empty());
  EXPECT_EQ(defaults_->boolForKey("statusItemHidden"), true);
  controller->setStatusItemHidden(false);
  ASSERT_EQ(bar_->items().size(), 1u);
  EXPECT_EQ(describeImage(bar_->items()[0]->button()->image()), "status_icon");
  EXPECT_EQ(defaults_->boolForKey("statusItemHidden"), false);

  // The same value again changes and writes nothing.
  defaults_->removeObjectForKey("statusItemHidden");
  // With the key removed, setting the value that is already current neither writes it back nor
  // adds a second item.
  controller->setStatusItemHidden(false);
  EXPECT_FALSE(defaults_->objectForKey("statusItemHidden"));
  EXPECT_EQ(bar_->items().size(), 1u);

  // Destroying the controller removes its item from the bar.
  controller.reset();
  EXPECT_TRUE(bar_->items().empty()) << "the item goes with its controller";

  // A stored true keeps the item hidden from the moment the defaults are attached.
  defaults_->setObject(platform::PropertyValue(true), "statusItemHidden");
  auto hidden = makeController();
  hidden->setSuiteDefaults(defaults_);
  EXPECT_TRUE(hidden->statusItemHidden());
  EXPECT_TRUE(bar_->items().empty());
}

TEST_F(StatusBarControllerTest, DebugEntriesShowOnlyForADebugDelegate) {
  auto controller = makeController();
  for (bool debug : {false, true}) {
    // Each time a delegate is set, both debug entries are shown or hidden to match its debug flag.
    delegate_->setDebug(debug);
    controller->setDelegate(delegate_);
    EXPECT_EQ(controller->menu().abTestsDebug->isHidden(), !debug);
    EXPECT_EQ(controller->menu().ypmDebug->isHidden(), !debug);
  }
}

TEST_F(StatusBarControllerTest, MissingIconOrEntryEndsTheProcess) {
  // Death tests use the threadsafe style. The first case loads a bundle that holds only strings,
  // so the lookup for status_icon fails.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(makeController(StatusMenu::build(), platform::Bundle::load(strings_.path())),
               "Missing status bar image status_icon");
  StatusMenu noConnect = StatusMenu::build();
  // A missing connect outlet stops the process at creation, while a missing ypmDebug outlet stops
  // it only once a delegate is set.
  noConnect.connect.reset();
  EXPECT_DEATH(makeController(std::move(noConnect)), "The status menu has no outlet connect");
  StatusMenu noDebug = StatusMenu::build();
  noDebug.ypmDebug.reset();
  auto controller = makeController(std::move(noDebug));
  EXPECT_DEATH(controller->setDelegate(delegate_), "The status menu has no outlet ypmDebug");
}

}  // namespace
}  // namespace quillet::ui::testing
