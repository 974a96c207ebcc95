// The Qt overlay: what it paints at the device pixel ratio, the pointer in physical pixels, the
// keyboard among its controls, and what assistive technology sees of them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QShortcut>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "scale.h"
#include "shell/qt/qt_overlay.h"

namespace {

using shell::Color;
using shell::FocusExit;
using shell::PointerEvent;
using shell::qt::QtOverlay;

constexpr Color kRed{255, 0, 0, 255};
constexpr Color kBlue{0, 0, 255, 255};
constexpr Color kGreen{0, 160, 0, 255};

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A window whose whole client area hosts one overlay 120 × 30 logical pixels at (40, 10),
// three 40 × 30 controls ("Minimizar", "Maximizar", "Cerrar") side by side.
class Overlay : public testing::Test {
 protected:
  void SetUp() override {
    window_.resize(200, 100);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    ratio_ = window_.devicePixelRatioF();
    ASSERT_DOUBLE_EQ(ratio_, qt_tests::expected_scale);
  }

  std::unique_ptr<QtOverlay> make(shell::OverlayConfig config) {
    config.label = "caption";
    config.on_pointer = [this](const PointerEvent& event) { pointer_.push_back(event); };
    if (!config.controls) {
      config.controls = [this] {
        std::vector<shell::OverlayControl> controls;
        const auto side = static_cast<std::uint32_t>(px(40));
        for (std::size_t i = 0; i < names_.size(); ++i) {
          controls.push_back({names_[i], {px(40) * static_cast<int>(i), 0, side, side * 3 / 4}});
        }
        return controls;
      };
    }
    config.on_activate = [this](std::size_t index) { activated_.push_back(index); };
    config.on_focus = [this](std::optional<std::size_t> index) { focus_.push_back(index); };
    config.on_focus_exit = [this](FocusExit exit) { exits_.push_back(exit); };
    auto overlay = std::make_unique<QtOverlay>(std::move(config), &window_);
    EXPECT_TRUE(overlay
                    ->set_bounds({px(40), px(10), static_cast<std::uint32_t>(px(120)),
                                  static_cast<std::uint32_t>(px(30))})
                    .ok());
    EXPECT_TRUE(overlay->show().ok());
    EXPECT_TRUE(overlay->invalidate().ok());
    return overlay;
  }

  // Logical pixels to physical ones.
  int px(double logical) const { return static_cast<int>(logical * ratio_); }

  // What the overlay itself paints, over nothing, at the window's pixel ratio.
  QImage shot(QtOverlay& overlay) {
    auto* area = overlay.widget();
    QImage image(area->size() * ratio_, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio_);
    image.fill(Qt::transparent);
    area->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    image.setDevicePixelRatio(1);
    return image;
  }

  QWidget window_;
  double ratio_ = 1;
  std::vector<std::string> names_{"Minimizar", "Maximizar", "Cerrar"};
  std::vector<PointerEvent> pointer_;
  std::vector<std::size_t> activated_;
  std::vector<std::optional<std::size_t>> focus_;
  std::vector<FocusExit> exits_;
};

shell::OverlayConfig painting(std::function<shell::Drawing(shell::PhysicalSize)> paint) {
  shell::OverlayConfig config;
  config.paint = std::move(paint);
  return config;
}

shell::OverlayConfig layered(std::function<shell::OverlayLayers(shell::PhysicalSize)> layers) {
  shell::OverlayConfig config;
  config.layers = std::move(layers);
  return config;
}

shell::OverlayConfig passing_through() {
  shell::OverlayConfig config;
  config.pass_through = true;
  return config;
}

bool near(QColor seen, Color wanted, int slack = 2) {
  return std::abs(seen.red() - wanted.r) <= slack && std::abs(seen.green() - wanted.g) <= slack &&
         std::abs(seen.blue() - wanted.b) <= slack && std::abs(seen.alpha() - wanted.a) <= slack;
}

TEST_F(Overlay, PaintsTheDrawingInPhysicalPixelsAntiAliased) {
  std::optional<shell::PhysicalSize> asked;
  auto overlay = make(painting([&](shell::PhysicalSize size) {
    asked = size;
    const double w = size.width;
    return shell::Drawing{
        shell::FillRect{0, 0, w / 2, 10, kRed},
        // A horizontal stroke 4 physical pixels wide along y = 20, from x 10 to x 30.
        shell::StrokePath{{{10, 20}, {30, 20}}, false, 4, kBlue, false},
        // A triangle filled right of the middle.
        shell::FillPath{{{w / 2 + 10, 12}, {w / 2 + 40, 12}, {w / 2 + 10, 42}}, kGreen},
        // Half a pixel of coverage: anti-aliased, not snapped.
        shell::FillRect{w - 4, 0, 0.5, 4, kRed},
        // A closed square one pixel wide, as a glyph draws it: its corners are whole.
        shell::StrokePath{
            {{40.5, 14.5}, {50.5, 14.5}, {50.5, 24.5}, {40.5, 24.5}}, true, 1, kBlue, false},
    };
  }));
  const auto image = shot(*overlay);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->width, static_cast<std::uint32_t>(px(120)));
  EXPECT_EQ(asked->height, static_cast<std::uint32_t>(px(30)));
  ASSERT_EQ(image.size(), QSize(px(120), px(30)));

  const int half = px(120) / 2;
  EXPECT_TRUE(near(image.pixelColor(2, 2), kRed));
  EXPECT_TRUE(near(image.pixelColor(half - 1, 9), kRed));
  EXPECT_EQ(image.pixelColor(half + 1, 2).alpha(), 0);
  EXPECT_EQ(image.pixelColor(2, 11).alpha(), 0);  // the fill stops at its edge
  // The stroke covers 18 … 22 on y, butt-capped at its ends.
  EXPECT_TRUE(near(image.pixelColor(20, 18), kBlue));
  EXPECT_TRUE(near(image.pixelColor(20, 21), kBlue));
  EXPECT_EQ(image.pixelColor(20, 23).alpha(), 0);
  EXPECT_EQ(image.pixelColor(31, 20).alpha(), 0);
  EXPECT_TRUE(near(image.pixelColor(half + 14, 16), kGreen));
  EXPECT_EQ(image.pixelColor(half + 36, 26).alpha(), 0);  // beyond the hypotenuse
  EXPECT_NEAR(image.pixelColor(px(120) - 4, 1).alpha(), 128, 8);
  for (const auto& [x, y] : {std::pair{40, 14}, {50, 14}, {50, 24}, {40, 24}}) {
    EXPECT_TRUE(near(image.pixelColor(x, y), kBlue)) << x << "," << y;
  }
  EXPECT_EQ(image.pixelColor(39, 14).alpha(), 0);
  EXPECT_EQ(image.pixelColor(45, 19).alpha(), 0);
}

TEST_F(Overlay, PaintsLayersWithTheirShadowAndTheGroupsOpacity) {
  shell::OverlayLayers layers;
  layers.layers.push_back({{shell::FillRect{10, 10, 10, 10, kRed}}, shell::Shadow{kBlue, 4}, {}});
  layers.opacity = 0.5;
  auto overlay = make(layered([&](shell::PhysicalSize) { return layers; }));
  const auto image = shot(*overlay);
  // The layer at half the group's opacity, its blue shadow beneath it just outside its edge.
  const auto inside = image.pixelColor(15, 15);
  EXPECT_NEAR(inside.alpha(), 128, 3);
  EXPECT_EQ(inside.red(), 255);
  const auto beside = image.pixelColor(8, 15);
  EXPECT_GT(beside.alpha(), 0);
  EXPECT_EQ(beside.red(), 0);
  EXPECT_EQ(beside.blue(), 255);
  EXPECT_EQ(image.pixelColor(40, 15).alpha(), 0);
}

// What the caption does: the control pressed turns its colour, from the pointer's physical
// position; the pointer's events all come in physical pixels.
TEST_F(Overlay, ReportsThePointerInPhysicalPixelsToThePaintedPress) {
  std::optional<double> pressed_at;
  std::unique_ptr<QtOverlay> overlay;
  overlay = make(painting([&](shell::PhysicalSize size) {
    const bool pressed = pressed_at && *pressed_at < px(40);
    return shell::Drawing{shell::FillRect{0, 0, static_cast<double>(px(40)),
                                          static_cast<double>(size.height),
                                          pressed ? kRed : kBlue}};
  }));
  EXPECT_TRUE(near(shot(*overlay).pixelColor(px(20), px(15)), kBlue));

  auto* area = overlay->widget();
  QTest::mouseMove(area, QPoint(20, 15));
  QTest::mousePress(area, Qt::LeftButton, {}, QPoint(20, 15));
  ASSERT_FALSE(pointer_.empty());
  const auto& press = pointer_.back();
  EXPECT_EQ(press.kind, PointerEvent::Kind::Press);
  EXPECT_DOUBLE_EQ(press.x, 20 * ratio_);
  EXPECT_DOUBLE_EQ(press.y, 15 * ratio_);
  pressed_at = press.x;
  ASSERT_TRUE(overlay->invalidate().ok());
  EXPECT_TRUE(near(shot(*overlay).pixelColor(px(20), px(15)), kRed));
  EXPECT_TRUE(near(shot(*overlay).pixelColor(px(20) - 1, px(15) - 1), kRed));

  pointer_.clear();
  QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(20, 15));
  QTest::mousePress(area, Qt::RightButton, {}, QPoint(70, 5));
  QTest::mouseRelease(area, Qt::RightButton, {}, QPoint(70, 5));
  // A double click's second press arrives as a press of its own.
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(100, 20),
                    area->mapToGlobal(QPointF(100, 20)), Qt::MiddleButton, Qt::MiddleButton,
                    Qt::NoModifier);
  QApplication::sendEvent(area, &twice);
  ASSERT_EQ(pointer_.size(), 4u);
  const std::pair<PointerEvent::Kind, shell::PointerButton> seen[] = {
      {PointerEvent::Kind::Release, shell::PointerButton::Primary},
      {PointerEvent::Kind::Press, shell::PointerButton::Secondary},
      {PointerEvent::Kind::Release, shell::PointerButton::Secondary},
      {PointerEvent::Kind::Press, shell::PointerButton::Middle},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pointer_[i].kind, seen[i].first) << i;
    EXPECT_EQ(pointer_[i].button, seen[i].second) << i;
  }
  EXPECT_DOUBLE_EQ(pointer_[1].x, 70 * ratio_);
  EXPECT_DOUBLE_EQ(pointer_[3].y, 20 * ratio_);

  // Crossings: a Leave for each Enter.
  pointer_.clear();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(area, &leave);
  QApplication::sendEvent(area, &leave);
  QEnterEvent enter(QPointF(3, 4), QPointF(43, 14), area->mapToGlobal(QPointF(3, 4)));
  QApplication::sendEvent(area, &enter);
  ASSERT_EQ(pointer_.size(), 2u);
  EXPECT_EQ(pointer_[0].kind, PointerEvent::Kind::Leave);
  EXPECT_EQ(pointer_[1].kind, PointerEvent::Kind::Enter);
  EXPECT_DOUBLE_EQ(pointer_[1].x, 3 * ratio_);
}

// As the caption strip does when its window is maximised: it moves away from under the pointer,
// which hears it leave; once back under the pointer, the first move enters it again.
TEST_F(Overlay, APointerLeftBehindByAMoveLeavesAndComesBackOnItsNextMove) {
  auto overlay = make(shell::OverlayConfig{});
  auto* area = overlay->widget();
  QCursor::setPos(area->mapToGlobal(QPoint(20, 15)));
  QTest::mouseMove(area, QPoint(20, 15));
  ASSERT_FALSE(pointer_.empty());
  EXPECT_EQ(pointer_.front().kind, PointerEvent::Kind::Enter);

  pointer_.clear();
  ASSERT_TRUE(overlay
                  ->set_bounds({px(0), px(60), static_cast<std::uint32_t>(px(120)),
                                static_cast<std::uint32_t>(px(30))})
                  .ok());
  ASSERT_EQ(pointer_.size(), 1u);
  EXPECT_EQ(pointer_[0].kind, PointerEvent::Kind::Leave);

  pointer_.clear();
  ASSERT_TRUE(overlay
                  ->set_bounds({px(40), px(10), static_cast<std::uint32_t>(px(120)),
                                static_cast<std::uint32_t>(px(30))})
                  .ok());
  EXPECT_TRUE(pointer_.empty());
  QTest::mouseMove(area, QPoint(22, 15));
  ASSERT_GE(pointer_.size(), 2u);
  EXPECT_EQ(pointer_[0].kind, PointerEvent::Kind::Enter);
  EXPECT_EQ(pointer_[1].kind, PointerEvent::Kind::Motion);
}

TEST_F(Overlay, TakesThePointerOnlyWhereItIsShownUnlessItPassesItThrough) {
  auto overlay = make(shell::OverlayConfig{});
  EXPECT_TRUE(overlay->takes_pointer_at(QPoint(40, 10)));
  EXPECT_TRUE(overlay->takes_pointer_at(QPoint(159, 39)));
  EXPECT_FALSE(overlay->takes_pointer_at(QPoint(160, 20)));
  EXPECT_FALSE(overlay->takes_pointer_at(QPoint(39, 20)));
  ASSERT_TRUE(overlay->hide().ok());
  EXPECT_FALSE(overlay->takes_pointer_at(QPoint(50, 20)));
  pointer_.clear();

  auto picture = make(passing_through());
  EXPECT_FALSE(picture->takes_pointer_at(QPoint(50, 20)));
  // A press over it reaches what lies beneath.
  QTest::mousePress(&window_, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_EQ(QApplication::widgetAt(window_.mapToGlobal(QPoint(50, 20))), &window_);
  EXPECT_TRUE(pointer_.empty());
}

TEST_F(Overlay, MovesTheKeyboardAmongItsControlsAndPressesThemLater) {
  auto overlay = make(shell::OverlayConfig{});
  // A window shortcut on the same keys does not take them from the overlay.
  int shortcut = 0;
  QShortcut escape(Qt::Key_Escape, &window_);
  QObject::connect(&escape, &QShortcut::activated, [&] { ++shortcut; });

  EXPECT_FALSE(overlay->has_focus().value());
  ASSERT_TRUE(overlay->focus_control(1).ok());
  EXPECT_TRUE(overlay->has_focus().value());
  EXPECT_EQ(focus_, (std::vector<std::optional<std::size_t>>{1}));

  auto* area = overlay->widget();
  const auto key = [&](Qt::Key which, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(area, which, modifiers);
  };
  key(Qt::Key_Tab);
  key(Qt::Key_Right);  // at the last one already: stays
  key(Qt::Key_Tab);    // past the last: leaves forward
  key(Qt::Key_Backtab);
  key(Qt::Key_Tab, Qt::ShiftModifier);
  key(Qt::Key_Left);  // at the first: stays
  key(Qt::Key_Backtab);
  key(Qt::Key_Escape);
  key(Qt::Key_Tab, Qt::ControlModifier);  // not the overlay's
  EXPECT_EQ(focus_, (std::vector<std::optional<std::size_t>>{1, 2, 1, 0}));
  EXPECT_EQ(exits_,
            (std::vector<FocusExit>{FocusExit::Forward, FocusExit::Backward, FocusExit::Cancel}));
  EXPECT_EQ(shortcut, 0);

  // Enter and Space press the control under the keyboard, from the loop, not inside the key.
  key(Qt::Key_Right);
  key(Qt::Key_Return);
  key(Qt::Key_Space);
  EXPECT_TRUE(activated_.empty());
  settle();
  EXPECT_EQ(activated_, (std::vector<std::size_t>{1, 1}));

  area->clearFocus();
  EXPECT_EQ(focus_.back(), std::nullopt);
  EXPECT_FALSE(overlay->has_focus().value());
  EXPECT_FALSE(overlay->focus_control(3).ok());
  ASSERT_TRUE(overlay->hide().ok());
  EXPECT_FALSE(overlay->focus_control(0).ok());
}

// The application calls from its own threads too; the calls wait for the interface's thread.
TEST_F(Overlay, AnswersCallsFromOtherThreadsOnItsOwn) {
  auto overlay = make(shell::OverlayConfig{});
  std::atomic<bool> done = false;
  std::optional<bool> focused;
  bool moved = false;
  std::thread worker([&] {
    moved = overlay->set_bounds({0, 0, static_cast<std::uint32_t>(px(80)), 40}).ok() &&
            overlay->focus_control(2).ok();
    focused = overlay->has_focus().value_or(false);
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
  worker.join();
  EXPECT_TRUE(moved);
  EXPECT_EQ(focused, true);
  EXPECT_EQ(overlay->widget()->width(), 80);
  EXPECT_EQ(focus_.back(), 2u);
}

TEST_F(Overlay, AnOverlayWithoutControlsLetsTabMoveOn) {
  QWidget before(&window_), after(&window_);
  before.setFocusPolicy(Qt::StrongFocus);
  after.setFocusPolicy(Qt::StrongFocus);
  before.show();
  after.show();
  names_.clear();
  auto overlay = make(shell::OverlayConfig{});
  overlay->widget()->setFocus();
  QTest::keyClick(overlay->widget(), Qt::Key_Tab);
  EXPECT_FALSE(overlay->has_focus().value());
  EXPECT_TRUE(focus_.empty());
  EXPECT_TRUE(exits_.empty());
}

// Assistive technology reads the objects as the bridge would; whether the bridge hears of
// changes is for the tests on the real accessibility bus, since Qt only tells an active one.
using OverlayAccessible = Overlay;

TEST_F(OverlayAccessible, ShowsEachControlAsANamedPushButtonThatPresses) {
  auto overlay = make(shell::OverlayConfig{});
  auto* panel = QAccessible::queryAccessibleInterface(overlay->widget());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->role(), QAccessible::Pane);
  ASSERT_EQ(panel->childCount(), 3);
  for (int i = 0; i < 3; ++i) {
    auto* button = panel->child(i);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(QAccessible::Name).toStdString(), names_[static_cast<std::size_t>(i)]);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->parent(), panel);
    EXPECT_EQ(panel->indexOfChild(button), i);
    EXPECT_TRUE(button->state().focusable);
    ASSERT_NE(button->actionInterface(), nullptr);
    EXPECT_EQ(button->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
  }
  // On screen where it is painted, in logical pixels.
  auto* close = panel->child(2);
  EXPECT_EQ(close->rect(), QRect(window_.mapToGlobal(QPoint(40 + 80, 10)), QSize(40, 30)));
  EXPECT_EQ(panel->childAt(close->rect().center().x(), close->rect().center().y()), close);

  close->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(activated_.empty());
  settle();
  EXPECT_EQ(activated_, std::vector<std::size_t>{2});

  // The keyboard focus is on the bus.
  ASSERT_TRUE(overlay->focus_control(1).ok());
  EXPECT_TRUE(panel->child(1)->state().focused);
  EXPECT_FALSE(panel->child(0)->state().focused);
  EXPECT_EQ(panel->focusChild(), panel->child(1));
  QTest::keyClick(overlay->widget(), Qt::Key_Left);
  EXPECT_TRUE(panel->child(0)->state().focused);
  EXPECT_FALSE(panel->child(1)->state().focused);
  overlay->widget()->clearFocus();
  EXPECT_EQ(panel->focusChild(), nullptr);
}

TEST_F(OverlayAccessible, FollowsTheControlsAndOutlivesNothing) {
  auto overlay = make(shell::OverlayConfig{});
  auto* panel = QAccessible::queryAccessibleInterface(overlay->widget());
  ASSERT_EQ(panel->childCount(), 3);
  auto* first = panel->child(0);
  const auto last_id = QAccessible::uniqueId(panel->child(2));

  names_ = {"Restaurar", "Cerrar"};
  ASSERT_TRUE(overlay->invalidate().ok());
  EXPECT_EQ(panel->childCount(), 2);
  EXPECT_EQ(panel->child(0), first);
  EXPECT_EQ(first->text(QAccessible::Name), "Restaurar");
  EXPECT_EQ(QAccessible::accessibleInterface(last_id), nullptr);

  // A press asked for just before the overlay goes does nothing once it has gone.
  const auto first_id = QAccessible::uniqueId(first);
  first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  overlay.reset();
  settle();
  EXPECT_TRUE(activated_.empty());
  EXPECT_EQ(QAccessible::accessibleInterface(first_id), nullptr);
}

TEST_F(OverlayAccessible, APicturePassingThePointerThroughHasNoButtons) {
  auto overlay = make(passing_through());
  auto* picture = QAccessible::queryAccessibleInterface(overlay->widget());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->role(), QAccessible::Graphic);
  EXPECT_EQ(picture->childCount(), 0);
  EXPECT_EQ(overlay->widget()->focusPolicy(), Qt::NoFocus);
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(Overlay, StepsTheLayersOnlyWhileShown) {
  shell::OverlayLayers layers;
  layers.layers.push_back(
      {{shell::FillRect{0, 0, 10, 10, kRed}}, std::nullopt, {{0, 1}, {0.5, 0.2}}});
  layers.cycle = std::chrono::milliseconds(40);
  int described = 0;
  auto overlay = make(layered([&](shell::PhysicalSize) {
    ++described;
    return layers;
  }));
  PaintCounter counter;
  overlay->widget()->installEventFilter(&counter);
  // Each step repaints; the layers are described once, not on every step.
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 4; }, 5000));
  EXPECT_EQ(described, 1);

  ASSERT_TRUE(overlay->hide().ok());
  settle();
  counter.paints = 0;
  QTest::qWait(200);
  EXPECT_EQ(counter.paints, 0);
  // Shown again, they go on.
  ASSERT_TRUE(overlay->show().ok());
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 3; }, 5000));

  // Covered whole by other windows, as the window learns it, they rest; uncovered, they go on.
  overlay->set_window_covered(true);
  settle();
  counter.paints = 0;
  QTest::qWait(200);
  EXPECT_EQ(counter.paints, 0);
  overlay->set_window_covered(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 3; }, 5000));

  // Minimised, they rest; back, they go on.
  window_.showMinimized();
  settle();
  counter.paints = 0;
  QTest::qWait(200);
  EXPECT_EQ(counter.paints, 0);
  window_.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 3; }, 5000));

  window_.hide();
  settle();
  counter.paints = 0;
  QTest::qWait(200);
  EXPECT_EQ(counter.paints, 0);
}

}  // namespace
