/*
 * Covers the custom button pieces. These are an auto-sizing button that fits its title and moves a
 * follower view, a gradient bezel cell whose drawing is recorded in a fake graphics context, a
 * checkbox cell that swaps in disabled images from a bundle, and an animation that forwards
 * progress to the main queue. Sizes rely on the headless metric of kCharWidth per character, so a
 * title of n characters measures n * 6.5 points. Drawing is compared as recorded paths and
 * colours, and the appearance is process-wide, so the test that switches it to dark sets it back
 * to Aqua.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Appearance.h"
#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/Image.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/ui/AutoSizeButton.h"
#include "quillet/ui/BlockAnimation.h"
#include "quillet/ui/CheckboxButtonCell.h"
#include "quillet/ui/GradientButtonCell.h"

namespace quillet::ui {
namespace {

using platform::appkit::BezierPath;
using platform::appkit::Color;
using platform::appkit::GraphicsContext;
using platform::appkit::Rect;
using platform::appkit::View;
using Kind = BezierPath::Kind;

// The headless metric: 0.5 em per character, so 6.5 points at the system size.
constexpr double kCharWidth = 6.5;

TEST(AutoSizeButtonTest, FitsItsTitleKeepingTheEdgeItsMarginsAnchor) {
  struct Case {
    unsigned mask;
    double expectedX;
  };
  // A 100-wide button at x 50 retitled to 4 characters with padding 40: 26 + 80 = 106.
  for (const Case& c :
       {Case{platform::appkit::kMaxXMargin, 50}, Case{platform::appkit::kMinXMargin, 44},
        Case{platform::appkit::kMinXMargin | platform::appkit::kMaxXMargin, 47}, Case{0, 47},
        Case{platform::appkit::kMaxXMargin | platform::appkit::kWidthSizable, 50}}) {
    // The button grows by 6 points, from 100 to 106. A max-X margin keeps the left edge at 50; a
    // min-X margin keeps the right edge at 150, giving x 44; both margins or none split the
    // growth, giving 47.
    AutoSizeButton button(Rect{{50, 10}, {100, 38}});
    button.setAutoresizingMask(c.mask);
    button.setPaddingWidth(40);
    // The follower moves by as much as the button's origin does, for example 200 + (44 - 50) =
    // 194.
    auto follower = std::make_shared<View>(Rect{{200, 5}, {10, 10}});
    button.setOnSizeToFitMovedView(follower);
    // Setting the title alone triggers the fit; no separate sizing call is made.
    button.setTitle("Quit");
    EXPECT_EQ(button.frame(), (Rect{{c.expectedX, 10}, {4 * kCharWidth + 80, 38}})) << c.mask;
    EXPECT_EQ(follower->frame().origin.x, 200 + c.expectedX - 50) << c.mask;
  }
}

TEST(AutoSizeButtonTest, WiderAlternateTitleSizesTheButtonInBothStates) {
  AutoSizeButton button;
  // The default padding is 20 on each side, so every width below is the title width plus 40.
  EXPECT_EQ(button.paddingWidth(), 20);
  button.setAlternateTitle("Disconnect");
  // The wider of the title and the alternate title decides the width in both states: "Disconnect"
  // has 10 characters, so 65 + 40 = 105.
  for (int state : {0, 1}) {
    button.setState(state);
    EXPECT_EQ(button.frame().size.width, 10 * kCharWidth + 40);
  }
  button.setAlternateTitle("");
  button.setTitle("");
  EXPECT_EQ(button.frame().size.width, 40) << "an empty title leaves the paddings";

  auto target = std::make_shared<View>(Rect{{100, 0}, {60, 20}});
  // Centring a 40-wide button on a 60-wide view at x 100 gives 100 + 30 - 20 = 110.
  button.centerHorizontallyByView(target.get());
  EXPECT_EQ(button.frame().origin.x, 100 + 30 - 20);
  // A null view centres on x 0, leaving half the width to the left, at -20.
  button.centerHorizontallyByView(nullptr);
  EXPECT_EQ(button.frame().origin.x, -20);

  // A cursor yields one cursor rect covering the bounds; after the cursor is cleared, the next
  // reset leaves none.
  button.setCursor(std::make_shared<platform::appkit::Cursor>(platform::appkit::Cursor{"hand"}));
  button.resetCursorRects();
  ASSERT_EQ(button.cursorRects().size(), 1u);
  EXPECT_EQ(button.cursorRects()[0].rect, button.bounds());
  button.setCursor(nullptr);
  button.resetCursorRects();
  EXPECT_TRUE(button.cursorRects().empty());
}

// Builds the bezel outline the cells are expected to record for radius r: a move onto the bottom
// edge followed by four arcs, each ending at the next corner. The first two entries on their own
// form the bottom line.
std::vector<BezierPath::Segment> roundedPath(double r) {
  // Frame (10, 20, 100, 30): L 11, R 109.5, T 20.5, B 49.5.
  return {{Kind::kMove, {11 + r, 49.5}},
          {Kind::kArc, {109.5, 49.5}, {109.5, 20.5}, r},
          {Kind::kArc, {109.5, 20.5}, {11, 20.5}, r},
          {Kind::kArc, {11, 20.5}, {11, 49.5}, r},
          {Kind::kArc, {11, 49.5}, {109.5, 49.5}, r}};
}

TEST(GradientButtonCellTest, DrawsTheRoundedBezelWithFrameLineAndTitle) {
  platform::appkit::Appearance::setCurrentName(platform::appkit::Appearance::kAqua);
  GradientButtonCell cell;
  GraphicsContext context;
  cell.drawBezelWithFrame({{10, 20}, {100, 30}}, context);
  // Under the light appearance the bezel is filled once with a gradient at angle 90 and stroked
  // once with a 0.5-point line along the same radius-3 path.
  ASSERT_EQ(context.gradientFills.size(), 1u);
  EXPECT_EQ(context.gradientFills[0].path.segments(), roundedPath(3));
  EXPECT_EQ(context.gradientFills[0].start, Color::rgb255(247, 248, 250));
  EXPECT_EQ(context.gradientFills[0].end, Color::rgb255(210, 211, 213));
  EXPECT_EQ(context.gradientFills[0].angle, 90);
  ASSERT_EQ(context.strokes.size(), 1u);
  EXPECT_EQ(context.strokes[0].path.segments(), roundedPath(3));
  EXPECT_EQ(context.strokes[0].color, Color::rgb255(102, 110, 120));
  EXPECT_EQ(context.strokes[0].lineWidth, 0.5);

  // Centred and one point higher: (30 - 15.6) / 2 - 1 below the top.
  EXPECT_DOUBLE_EQ(cell.titleRectForBounds({{0, 20}, {100, 30}}).origin.y, 20 + 7.2 - 1);

  // A fresh cell is built after the switch to read the dark line colour, and the appearance is
  // reset afterwards because it is shared by the whole process.
  platform::appkit::Appearance::setCurrentName(platform::appkit::Appearance::kDarkAqua);
  EXPECT_EQ(GradientButtonCell().lineColor, Color::rgb255(22, 30, 40));
  platform::appkit::Appearance::setCurrentName(platform::appkit::Appearance::kAqua);
}

TEST(GradientButtonCellTest, PressedAlertButtonFillsWithTheProductBlueAndAWhiteTitle) {
  GradientButtonCell cell;
  // In the highlighted alert style the fill is a single colour at angle 270 on a path with radius
  // 0, the 2-point stroke runs along the bottom edge only, and the title is white.
  cell.setVyrAlertStyle();
  cell.setHighlighted(true);
  GraphicsContext context;
  cell.drawBezelWithFrame({{10, 20}, {100, 30}}, context);
  cell.drawTitle("OK", {{0, 0}, {10, 10}}, context);
  const Color blue = Color::rgb255(112, 136, 159);
  EXPECT_EQ(context.gradientFills[0].start, blue);
  EXPECT_EQ(context.gradientFills[0].end, blue);
  EXPECT_EQ(context.gradientFills[0].angle, 270);
  EXPECT_EQ(context.gradientFills[0].path.segments(), roundedPath(0));
  auto bottomOnly = roundedPath(0);
  // Keeping the first two segments leaves the move and the bottom arc, which is the bottom line
  // alone.
  bottomOnly.resize(2);
  EXPECT_EQ(context.strokes[0].path.segments(), bottomOnly);
  EXPECT_EQ(context.strokes[0].color, Color::rgb255(213, 213, 213));
  EXPECT_EQ(context.strokes[0].lineWidth, 2.0);
  EXPECT_EQ(context.texts[0].color, Color::white());

  cell.setHighlighted(false);
  context.texts.clear();
  cell.drawTitle("OK", {{0, 0}, {10, 10}}, context);
  // Once the cell is no longer highlighted, the alert title goes back to its own colour.
  EXPECT_EQ(context.texts[0].color, Color::rgb255(61, 88, 112));
}

TEST(GradientButtonCellTest, DisabledCellWithoutDisabledColoursKeepsTheNormalOnes) {
  GradientButtonCell cell;
  cell.setEnabled(false);
  GraphicsContext context;
  cell.drawBezelWithFrame({{0, 0}, {50, 20}}, context);
  cell.drawTitle("Off", {{0, 0}, {10, 10}}, context);
  // Without separate disabled colours, the disabled ones equal the normal ones, and the title uses
  // the system's disabled text colour.
  EXPECT_EQ(context.gradientFills[0].start, cell.gradientStartingColor);
  EXPECT_EQ(cell.gradientDisabledStartingColor, cell.gradientStartingColor);
  EXPECT_EQ(cell.gradientDisabledEndColor, cell.gradientEndColor);
  EXPECT_EQ(context.texts[0].color, Color::disabledControlText());

  // The disabled starting colour keeps its earlier value, so changing the normal starting colour
  // afterwards does not change a disabled cell's fill.
  cell.gradientStartingColor = Color::black();
  context.gradientFills.clear();
  cell.drawBezelWithFrame({{0, 0}, {50, 20}}, context);
  EXPECT_NE(context.gradientFills[0].start, Color::black()) << "the kept colour stays";
}

TEST(CheckboxButtonCellTest, DisabledCellDrawsTheDisabledVariantOnlyWhenThereIsOne) {
  platform::testing::TemporaryDirectory folder;
  // The bundle holds checkbox-on, its -dis variant and checkbox-off, but no disabled variant of
  // checkbox-off; only the file names matter, not their contents.
  std::filesystem::create_directories(folder / "Resources");
  for (const char* name : {"checkbox-on", "checkbox-on-dis", "checkbox-off"})
    std::ofstream(folder / (std::string("Resources/") + name + ".png")) << "png";
  auto bundle = platform::Bundle::load(folder.path());
  CheckboxButtonCell cell(bundle);
  cell.setEnabled(false);
  struct Case {
    const char* image;
    const char* drawn;
  };
  for (const Case& c :
       {Case{"checkbox-on", "checkbox-on-dis"}, Case{"checkbox-off", "checkbox-off"}}) {
    GraphicsContext context;
    cell.drawImage(platform::appkit::Image::named(c.image, *bundle), {}, context);
    EXPECT_EQ(context.images.at(0).image->name(), c.drawn);
  }

  // The title starts 8 points right of the image.
  cell.setImage(platform::appkit::Image::named("checkbox-on", *bundle));
  const Rect bounds{{10, 0}, {200, 20}};
  const Rect title = cell.titleRectForBounds(bounds);
  // The title starts 8 points past the image's right edge and runs to the right edge of the
  // bounds.
  EXPECT_DOUBLE_EQ(title.origin.x, cell.imageRectForBounds(bounds).maxX() + 8);
  EXPECT_DOUBLE_EQ(title.maxX(), bounds.maxX());
}

TEST(BlockAnimationTest, ProgressReachesTheBlockOnTheMainQueueOnly) {
  auto main = platform::DispatchQueue::createDriven("main");
  auto animation = std::make_shared<BlockAnimation>(main);
  animation->setCurrentProgress(0.1f);  // no block: nothing queued
  EXPECT_EQ(main->drain(), 0u);

  std::vector<float> seen;
  animation->setOnProgress([&seen](float progress) { seen.push_back(progress); });
  // Each progress value is queued separately, and both arrive in order after a single drain.
  animation->setCurrentProgress(0.5f);
  animation->setCurrentProgress(0.75f);
  EXPECT_EQ(animation->currentProgress(), 0.75f);
  EXPECT_TRUE(seen.empty()) << "never on the reporting thread";
  // The queued calls hold the animation, so releasing the test's pointer does not free it until
  // those calls have run.
  std::weak_ptr<BlockAnimation> held = animation;
  animation.reset();
  EXPECT_FALSE(held.expired()) << "held until the calls ran";
  main->drain();
  EXPECT_EQ(seen, (std::vector<float>{0.5f, 0.75f}));
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace quillet::ui
