#pragma once
// Synthesised mouse and keyboard input: move, click, double click, drag, scroll, text entry and
// key combinations, as a person would make them. Every operation opens its own input context
// and ends it before returning; ending a context releases every key and mouse button it still
// holds, so no failure leaves anything pressed. Synchronous; any thread.
//
// Coordinates are logical points of the desktop whose origin is the primary monitor's top-left
// corner; on X11 they become root-window pixels as origin + round(point × scale). "cmd", "meta"
// and "super" press Control, the key that copies, selects all and saves on Linux.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::desktop {

enum class Button { Left, Middle, Right, WheelUp, WheelDown, WheelLeft, WheelRight };

/// "middle" and "right" name those buttons; every other text, "left" included, the left one.
Button button_named(std::string_view name);

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

/// The input service as the operations use it. Keys are X keysyms. Errors are the service's
/// own texts; the operations put their step's lead-in before them.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<void> move_to(Point p) = 0;
  virtual Result<void> button(Button b, bool down) = 0;
  virtual Result<void> key(std::uint32_t keysym, bool down) = 0;
  /// Enters the text independently of the keyboard layout.
  virtual Result<void> text(std::u32string_view text) = 0;
  virtual Result<Point> pointer() = 0;
};

/// One operation's connection to the input service, holding what it pressed.
class InputContext {
 public:
  explicit InputContext(std::unique_ptr<InputDevice> device);
  /// Releases every key still held, in reverse order of pressing, then every held button.
  ~InputContext();
  InputContext(const InputContext&) = delete;
  InputContext& operator=(const InputContext&) = delete;

  Result<void> move_to(Point p) { return device_->move_to(p); }
  Result<void> press_button(Button b);
  Result<void> release_button(Button b);
  Result<void> click_button(Button b);
  Result<void> press_key(std::uint32_t keysym);
  Result<void> release_key(std::uint32_t keysym);
  Result<void> text(std::u32string_view text) { return device_->text(text); }
  Result<Point> pointer() { return device_->pointer(); }

 private:
  std::unique_ptr<InputDevice> device_;
  std::vector<std::uint32_t> held_keys_;
  std::vector<Button> held_buttons_;
};

/// Opens the platform's input service (XTest on the display named by DISPLAY).
/// Error: "XTest 初期化失敗(アクセシビリティ権限?): {e}".
Result<std::unique_ptr<InputContext>> input_context();

/// Replaces the platform's input service for this process (tests); nullptr restores it.
using DeviceFactory = Result<std::unique_ptr<InputDevice>> (*)();
void set_device_factory(DeviceFactory factory);

/// The positions a drag moves through after pressing: distance / 12 steps, at least 8 and at
/// most 40, the last one on the target.
std::vector<Point> drag_steps(Point from, Point to);

/// The keysym of one key part of a combination, or nothing when it names no key.
struct ComboKey {
  std::uint32_t keysym = 0;
  std::string error;  // empty when keysym is valid
};
ComboKey combo_key(const std::string& part);
/// The keysym of a modifier part ("cmd" → Control_L), or 0.
std::uint32_t combo_modifier(const std::string& part);

Result<json::Value> move_mouse(std::int32_t x, std::int32_t y);
Result<json::Value> click(std::int32_t x, std::int32_t y, const std::string& button);
Result<json::Value> double_click(std::int32_t x, std::int32_t y);
Result<json::Value> drag(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, const std::string& button);
Result<json::Value> scroll(std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy);
Result<json::Value> type_text(const std::string& text);
Result<json::Value> key_combo(const std::string& combo);

/// A left-button drag from (x1, y1) to (x2, y2): selects text.
Result<json::Value> select_text(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
/// The pointer's position {"x", "y"} in logical points. Errors: the context's, "location: {e}".
Result<json::Value> cursor_location();
/// Whether synthesised input can be posted: true when the X server offers XTest.
bool accessibility_granted();

}  // namespace korvane::desktop
