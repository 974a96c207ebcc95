/*
 * Looks at and drives an X desktop over one Xlib connection: window manager properties are read
 * from the root and client windows, requests go out as client messages to the root, and input is
 * injected through XTest. Display::open installs a process-wide error handler that counts errors,
 * and the other calls compare that counter before and after their X requests, so a window
 * vanishing midway becomes an empty or false result. Window searches, state reads and pager
 * requests depend on a running window manager, so wait for window_manager_ready first.
 * Window-relative coordinates are translated to root coordinates before input is sent.
 */
#include "x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>

#include "session.h"
#include "wait.h"

namespace e2e {
namespace {

constexpr long kSourcePager = 2;  // EWMH source indication: a pager or taskbar
constexpr long kToggle = 2;       // _NET_WM_STATE action

// The null check lets XPtr wrap whatever Xlib hands back, including the null name or value of a
// failed call.
struct XFreer {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreer>;

// An XImage needs its own destroy call, which frees the pixel buffer along with the structure;
// XFree would release only the structure.
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Frees the list and the strings in it together, so a string must be copied out before the owner
// goes.
struct StringListFreer {
  void operator()(char** list) const { XFreeStringList(list); }
};

// Xlib's default error handler exits the process; a window closing under a test is normal, so
// errors are counted instead and each call checks whether any arrived while it ran.
std::atomic<unsigned long> x_error_count{0};

// Xlib ignores the return value. The handler must not make X requests itself, so it only counts.
int count_x_error(::Display*, XErrorEvent*) {
  ++x_error_count;
  return 0;
}

// Detects X errors raised between its construction and ok(). The counter is shared by the whole
// process, so an error on another connection in that span counts too. Traps may nest: an error
// inside an inner trap also fails the outer one.
class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* display) : display_(display) {
    // X errors arrive asynchronously. This round trip brings in those of earlier requests before
    // the baseline is taken, so they are not blamed on the calls that follow.
    XSync(display_, False);
    errors_before_ = x_error_count;
  }
  bool ok() {
    // Waits until the server has handled the requests made so far, so their errors are already
    // counted. With a baseline of 3, one BadWindow makes the counter 4 and the result false.
    XSync(display_, False);
    return x_error_count == errors_before_;
  }

 private:
  ::Display* display_;
  unsigned long errors_before_ = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

// Lets the server do the translation, which accounts for the frames a window manager puts around a
// client. Empty when the window is gone.
std::optional<Point> to_root(::Display* display, WindowId window, int x, int y) {
  ErrorTrap trap(display);
  Point root_point;
  ::Window child = 0;
  const bool same_screen = XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y,
                                                 &root_point.x, &root_point.y, &child);
  if (!trap.ok() || !same_screen) return std::nullopt;
  return root_point;
}

// Reads WM_NAME, which may be in a legacy encoding, and has Xlib convert it to UTF-8.
std::optional<std::string> legacy_title(::Display* display, WindowId window) {
  ErrorTrap trap(display);
  XTextProperty property{};
  const Status found = XGetWMName(display, window, &property);
  const XPtr<unsigned char> value(property.value);
  if (!trap.ok() || !found || !property.value) return std::nullopt;
  char** raw_list = nullptr;
  int count = 0;
  // Negative results are failures. A positive one counts characters that could not be converted,
  // and the text is still used.
  if (Xutf8TextPropertyToTextList(display, &property, &raw_list, &count) < Success) return {};
  const std::unique_ptr<char*, StringListFreer> list(raw_list);
  if (count < 1 || !list) return std::nullopt;
  return std::string(list.get()[0]);
}

// Extracts one colour channel and scales it to 0..255, rounding down. With mask 0xF800 and pixel
// 0x8000, shift is 11, max is 31 and the field is 16, giving 16 * 255 / 31 = 131.
std::uint32_t channel_value(unsigned long pixel, unsigned long mask) {
  // A zero mask would make max zero and the division below undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / max);
}

// Converts whatever pixel layout the server uses to 0xRRGGBB, row by row from the top. Bits
// outside the three masks, such as alpha, are dropped.
Image to_image(const XImage& ximage, ::Visual* fallback_visual) {
  // Xlib leaves the masks at zero when it knows no visual for the image; the default visual's
  // masks then stand in for all three channels.
  const bool has_masks = ximage.red_mask != 0;
  const unsigned long red = has_masks ? ximage.red_mask : fallback_visual->red_mask;
  const unsigned long green = has_masks ? ximage.green_mask : fallback_visual->green_mask;
  const unsigned long blue = has_masks ? ximage.blue_mask : fallback_visual->blue_mask;
  Image image{.width = ximage.width, .height = ximage.height, .pixels = {}};
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
  auto& readable = const_cast<XImage&>(ximage);  // XGetPixel takes a non-const image
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(&readable, x, y);
      image.pixels.push_back(channel_value(pixel, red) << 16 | channel_value(pixel, green) << 8 |
                             channel_value(pixel, blue));
    }
  }
  return image;
}

// The area is relative to the drawable. The server refuses a window that is not viewable or an
// area that reaches outside the screen, and that arrives here as an Error; screenshot() relies on
// this to choose its fallback.
Result<Image> read_pixels(::Display* display, WindowId drawable, const Rect& area) {
  ErrorTrap trap(display);
  const std::unique_ptr<XImage, ImageDestroyer> ximage(
      XGetImage(display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
  if (!trap.ok() || !ximage) return Error{"XGetImage failed"};
  return to_image(*ximage, DefaultVisual(display, DefaultScreen(display)));
}

// Right and bottom edges are exclusive, so rectangles that merely touch do not intersect. {-100,
// 50, 400, 300} against a 1920x1080 screen gives left 0, top 50, right 300, bottom 350, hence {0,
// 50, 300, 300}.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

bool press_and_release(::Display* display, unsigned button) {
  return XTestFakeButtonEvent(display, button, True, CurrentTime) &&
         XTestFakeButtonEvent(display, button, False, CurrentTime);
}

}  // namespace

// Prints in the X geometry style, e.g. 800x600+10+20 for a rectangle at (10, 20).
std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

// Closing the connection also ends the key grabs made through it.
void Display::Closer::operator()(_XDisplay* display) const {
  XCloseDisplay(display);
}

Display::Display(_XDisplay* display) : display_(display) {}

Result<Display> Display::open(const Session& session) {
  return open(session.display(), session.x_cookie());
}

Result<Display> Display::open(const std::string& name, const std::string& cookie) {
  // The error handler belongs to the process, not to a connection, so one installation serves
  // every Display. It must be in place before any request can fail.
  static std::once_flag handler_installed;
  std::call_once(handler_installed, [] { XSetErrorHandler(count_x_error); });
  static char cookie_name[] = "MIT-MAGIC-COOKIE-1";
  // XSetAuthorization takes non-const pointers, hence this copy and the writable name above. The
  // name's length leaves out the terminating null.
  std::string cookie_data = cookie;
  if (!cookie.empty())
    XSetAuthorization(cookie_name, sizeof cookie_name - 1, cookie_data.data(),
                      static_cast<int>(cookie_data.size()));
  ::Display* raw_display = XOpenDisplay(name.c_str());
  // The authorization is process-wide too. Without this reset, later connections would present
  // this session's cookie.
  XSetAuthorization(nullptr, 0, nullptr, 0);  // back to the XAUTHORITY lookup
  if (!raw_display) return Error{"cannot open X display '" + name + "'"};
  // Takes ownership before the extension check, so the early return below closes the connection.
  Display display(raw_display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(raw_display, &event_base, &error_base, &major, &minor))
    return Error{"X display '" + name + "' has no XTEST extension"};
  return display;
}

// Interns each name once per connection and then answers from the cache, sparing a round trip
// during polling. False asks the server to create an atom that does not exist yet.
unsigned long Display::atom(const std::string& name) {
  auto [entry, added] = atoms_.try_emplace(name, 0);
  if (added) entry->second = XInternAtom(raw(), name.c_str(), False);
  return entry->second;
}

// Common reader for window, atom and cardinal lists. A missing property, a property of another
// type and a vanished window all give an empty vector, so callers check for empty before using
// front().
std::vector<unsigned long> Display::property_longs(WindowId window, const std::string& name,
                                                   unsigned long type) {
  ErrorTrap trap(raw());
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0, bytes_after = 0;
  unsigned char* raw_data = nullptr;
  // Offset and length are in 32-bit units: at most 4096 values are read, and a longer list is cut
  // there. False keeps the property in place.
  const int status = XGetWindowProperty(raw(), window, atom(name), 0, 4096, False, type,
                                        &actual_type, &format, &count, &bytes_after, &raw_data);
  const XPtr<unsigned char> data(raw_data);
  if (!trap.ok() || status != Success || !data || format != 32) return {};
  // Format-32 properties arrive as an array of C longs, whatever their width.
  const auto* values = reinterpret_cast<const long*>(data.get());
  return std::vector<unsigned long>(values, values + count);
}

// Reads up to 4096 32-bit units, which is 16384 bytes of title. Empty optional means no usable
// property, which sends title() to WM_NAME.
std::optional<std::string> Display::utf8_title(WindowId window) {
  ErrorTrap trap(raw());
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0, bytes_after = 0;
  unsigned char* raw_data = nullptr;
  const int status =
      XGetWindowProperty(raw(), window, atom("_NET_WM_NAME"), 0, 4096, False, atom("UTF8_STRING"),
                         &actual_type, &format, &count, &bytes_after, &raw_data);
  const XPtr<unsigned char> data(raw_data);
  if (!trap.ok() || status != Success || !data || format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data.get()), count);
}

// The root property names a window that must carry the same property pointing at itself. The
// second read rejects a leftover root property whose window died with an earlier window manager.
bool Display::window_manager_ready() {
  const auto check =
      property_longs(DefaultRootWindow(raw()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.empty()) return false;
  const auto self = property_longs(check.front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return !self.empty() && self.front() == check.front();
}

std::vector<WindowId> Display::client_windows() {
  return property_longs(DefaultRootWindow(raw()), "_NET_CLIENT_LIST", XA_WINDOW);
}

// Keeps the order of the client list. A match with no field set accepts every managed window.
std::vector<WindowId> Display::find_windows(const WindowMatch& match) {
  std::vector<WindowId> found;
  for (const WindowId window : client_windows()) {
    // A window without _NET_WM_PID yields an empty optional, which differs from any requested pid,
    // so it is skipped.
    if (match.pid && pid_of(window) != match.pid) continue;
    if (match.title && title(window) != *match.title) continue;
    found.push_back(window);
  }
  return found;
}

// Polls find_windows and returns the first match. wait_until reports only a bool, so the lambda
// leaves the window in the captured optional, which stays empty on timeout.
std::optional<WindowId> Display::wait_for_window(const WindowMatch& match,
                                                 std::chrono::milliseconds timeout) {
  std::optional<WindowId> window;
  wait_until(
      [&] {
        const auto found = find_windows(match);
        if (!found.empty()) window = found.front();
        return window.has_value();
      },
      timeout);
  return window;
}

std::optional<WindowId> Display::wait_for_window(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_for_window(WindowMatch{.pid = pid, .title = std::nullopt}, timeout);
}

std::optional<WindowId> Display::wait_for_window(std::string_view title,
                                                 std::chrono::milliseconds timeout) {
  return wait_for_window(WindowMatch{.pid = std::nullopt, .title = std::string(title)}, timeout);
}

std::optional<pid_t> Display::pid_of(WindowId window) {
  const auto pid = property_longs(window, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty()) return std::nullopt;
  return static_cast<pid_t>(pid.front());
}

// The fallback serves programs that set only WM_NAME. A window without either name gives an empty
// string, the same as one that has vanished.
std::string Display::title(WindowId window) {
  if (auto utf8 = utf8_title(window)) return *utf8;
  return legacy_title(raw(), window).value_or("");
}

std::string Display::class_instance(WindowId window) {
  ErrorTrap trap(raw());
  XClassHint hint{};
  if (!XGetClassHint(raw(), window, &hint) || !trap.ok()) return {};
  const XPtr<char> instance(hint.res_name);
  // Xlib allocates both strings; this one is held only so that it is freed.
  const XPtr<char> class_name(hint.res_class);
  return instance ? instance.get() : "";
}

// IsViewable requires the window and its ancestors to be mapped. It does not tell whether other
// windows cover it.
bool Display::is_viewable(WindowId window) {
  ErrorTrap trap(raw());
  XWindowAttributes attributes{};
  const Status got = XGetWindowAttributes(raw(), window, &attributes);
  return trap.ok() && got && attributes.map_state == IsViewable;
}

std::optional<Rect> Display::geometry(WindowId window) {
  ErrorTrap trap(raw());
  XWindowAttributes attributes{};
  const Status got = XGetWindowAttributes(raw(), window, &attributes);
  if (!trap.ok() || !got) return std::nullopt;
  // The x and y in the attributes are relative to the parent, usually the window manager's frame.
  // A client at (1, 24) inside a borderless frame at (100, 100) is at (101, 124) on the root,
  // which this translation yields.
  const auto origin = to_root(raw(), window, 0, 0);
  if (!origin) return std::nullopt;
  return Rect{origin->x, origin->y, attributes.width, attributes.height};
}

std::set<std::string> Display::net_wm_state(WindowId window) {
  std::set<std::string> names;
  for (const unsigned long state : property_longs(window, "_NET_WM_STATE", XA_ATOM)) {
    // Turns atoms back into names so tests can compare strings; each one costs a round trip.
    const XPtr<char> name(XGetAtomName(raw(), state));
    if (name) names.insert(name.get());
  }
  return names;
}

bool Display::is_iconic(WindowId window) {
  // The property's type is the WM_STATE atom as well. Its first value is the state.
  const auto state = property_longs(window, "WM_STATE", atom("WM_STATE"));
  return !state.empty() && state.front() == IconicState;
}

std::optional<WindowId> Display::active_window() {
  const auto active = property_longs(DefaultRootWindow(raw()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // Window 0 is how a window manager says that nothing is active.
  if (active.empty() || active.front() == 0) return std::nullopt;
  return active.front();
}

// Sends a client message about the window to the root, where the window manager listens. The
// window id is only data in the message, so the server raises no error for a window that is gone
// and the result can still be true.
bool Display::send_to_root(WindowId window, const std::string& message, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(message);
  event.xclient.format = 32;
  std::copy(std::begin(data), std::end(data), event.xclient.data.l);
  ErrorTrap trap(raw());
  // The two substructure masks select the client that manages the root's children, as EWMH
  // prescribes for these requests.
  const Status sent = XSendEvent(raw(), DefaultRootWindow(raw()), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
  return trap.ok() && sent;
}

// Both states travel in one message, so the window manager can change them together. The action is
// relative: check net_wm_state first when a particular end state is needed.
bool Display::toggle_wm_states(WindowId window, const std::string& first,
                               const std::string& second) {
  const long data[5] = {kToggle, static_cast<long>(atom(first)), static_cast<long>(atom(second)),
                        kSourcePager, 0};
  return send_to_root(window, "_NET_WM_STATE", data);
}

bool Display::request_close(WindowId window) {
  // This message puts the timestamp before the source indication; _NET_ACTIVE_WINDOW has them the
  // other way round.
  return send_to_root(window, "_NET_CLOSE_WINDOW", {CurrentTime, kSourcePager, 0, 0, 0});
}

bool Display::iconify(WindowId window) {
  ErrorTrap trap(raw());
  // Xlib builds and sends the WM_CHANGE_STATE message to the root itself, so send_to_root is not
  // needed.
  const Status sent = XIconifyWindow(raw(), window, DefaultScreen(raw()));
  return trap.ok() && sent;
}

bool Display::activate(WindowId window) {
  return send_to_root(window, "_NET_ACTIVE_WINDOW", {kSourcePager, CurrentTime, 0, 0, 0});
}

bool Display::toggle_maximize(WindowId window) {
  return toggle_wm_states(window, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool Display::move_resize(WindowId window, int x, int y, int width, int height) {
  // StaticGravity: the coordinates are the client area's, not the frame's.
  constexpr long kAllFieldsGiven = 0xF << 8;
  // Gravity sits in the low byte, the four field-present bits at 8 to 11 and the source from bit
  // 12: 10 | 0xF00 | 0x2000 = 0x2F0A. A cleared presence bit would make the window manager ignore
  // that coordinate or size.
  const long flags = StaticGravity | kAllFieldsGiven | kSourcePager << 12;
  return send_to_root(window, "_NET_MOVERESIZE_WINDOW", {flags, x, y, width, height});
}

bool Display::click(WindowId window, int x, int y, unsigned button) {
  const auto point = to_root(raw(), window, x, y);
  if (!point) return false;
  ErrorTrap trap(raw());
  // Screen -1 means the one the pointer is on. The motion comes first because button events land
  // wherever the pointer is.
  const bool sent = XTestFakeMotionEvent(raw(), -1, point->x, point->y, CurrentTime) &&
                    press_and_release(raw(), button);
  return trap.ok() && sent;
}

// The two clicks follow each other without a pause so that the program sees them as a double
// click. Each translates the coordinates anew, so the second follows a window that has moved.
bool Display::double_click(WindowId window, int x, int y, unsigned button) {
  return click(window, x, y, button) && click(window, x, y, button);
}

bool Display::move_pointer(int root_x, int root_y) {
  ErrorTrap trap(raw());
  const bool sent = XTestFakeMotionEvent(raw(), -1, root_x, root_y, CurrentTime);
  return trap.ok() && sent;
}

bool Display::move_pointer(WindowId window, int x, int y) {
  const auto point = to_root(raw(), window, x, y);
  return point && move_pointer(point->x, point->y);
}

// The button stays down on the server until release_button is called for it, so a drag must pair
// the two.
bool Display::press_button(unsigned button) {
  ErrorTrap trap(raw());
  const bool sent = XTestFakeButtonEvent(raw(), button, True, CurrentTime);
  return trap.ok() && sent;
}

bool Display::release_button(unsigned button) {
  ErrorTrap trap(raw());
  const bool sent = XTestFakeButtonEvent(raw(), button, False, CurrentTime);
  return trap.ok() && sent;
}

std::optional<WindowId> Display::open_window(const Rect& rect) {
  ErrorTrap trap(raw());
  const auto root = DefaultRootWindow(raw());
  // Override-redirect is left off, so the window manager handles this window like any other. Xlib
  // picks the id locally and returns it even if creation fails; the trap is what reveals a
  // failure.
  const ::Window window = XCreateSimpleWindow(
      raw(), root, rect.x, rect.y, static_cast<unsigned>(rect.width),
      static_cast<unsigned>(rect.height), 0, 0, WhitePixel(raw(), DefaultScreen(raw())));
  XSizeHints hints{};
  // Marks the position and size as chosen by the user, which asks the window manager to honour
  // them over its own placement. The hints are set before mapping because it reads them then.
  hints.flags = USPosition | USSize;
  hints.x = rect.x;
  hints.y = rect.y;
  hints.width = rect.width;
  hints.height = rect.height;
  XSetWMNormalHints(raw(), window, &hints);
  XMapWindow(raw(), window);
  if (!trap.ok()) return std::nullopt;
  return window;
}

// Resolves each keycode before pressing anything, so a symbol missing from the keyboard map
// returns false with no modifier left down. For control and shift the order is Shift down, Control
// down, key down and up, Control up, Shift up.
bool Display::key(KeySymbol keysym, Modifier modifiers) {
  constexpr std::pair<Modifier, KeySym> kModifierKeys[] = {{Modifier::shift, XK_Shift_L},
                                                           {Modifier::control, XK_Control_L},
                                                           {Modifier::alt, XK_Alt_L},
                                                           {Modifier::super, XK_Super_L}};
  std::vector<KeyCode> held;
  for (const auto& [modifier, modifier_key] : kModifierKeys) {
    if (!has(modifiers, modifier)) continue;
    held.push_back(XKeysymToKeycode(raw(), modifier_key));
    if (held.back() == 0) return false;
  }
  const KeyCode code = XKeysymToKeycode(raw(), keysym);
  if (code == 0) return false;
  ErrorTrap trap(raw());
  bool sent = true;
  // The call stands to the left of && sent, so it runs even after a failure; otherwise a failed
  // press could skip the releases and leave modifiers held for later input.
  for (const KeyCode modifier_code : held)
    sent = XTestFakeKeyEvent(raw(), modifier_code, True, CurrentTime) && sent;
  sent = XTestFakeKeyEvent(raw(), code, True, CurrentTime) && sent;
  sent = XTestFakeKeyEvent(raw(), code, False, CurrentTime) && sent;
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    sent = XTestFakeKeyEvent(raw(), *it, False, CurrentTime) && sent;
  return trap.ok() && sent;
}

// The key stays down until key_up is called with the same symbol. No modifier is added for symbols
// on a shifted level.
bool Display::key_down(KeySymbol keysym) {
  const KeyCode code = XKeysymToKeycode(raw(), keysym);
  if (code == 0) return false;
  ErrorTrap trap(raw());
  const bool sent = XTestFakeKeyEvent(raw(), code, True, CurrentTime);
  return trap.ok() && sent;
}

bool Display::key_up(KeySymbol keysym) {
  const KeyCode code = XKeysymToKeycode(raw(), keysym);
  if (code == 0) return false;
  ErrorTrap trap(raw());
  const bool sent = XTestFakeKeyEvent(raw(), code, False, CurrentTime);
  return trap.ok() && sent;
}

bool Display::grab_key(KeySymbol keysym) {
  const KeyCode code = XKeysymToKeycode(raw(), keysym);
  if (code == 0) return false;
  ErrorTrap trap(raw());
  // If another client already holds this key, the server answers with BadAccess, which the trap
  // turns into false. The grab lasts as long as the connection.
  XGrabKey(raw(), code, AnyModifier, DefaultRootWindow(raw()), False, GrabModeAsync, GrabModeAsync);
  return trap.ok();
}

Result<Image> Display::screenshot(WindowId window) {
  const auto area = geometry(window);
  if (!area) return Error{"no window " + std::to_string(window)};
  // The direct read works for a viewable window that lies wholly on the screen.
  if (auto image = read_pixels(raw(), window, Rect{0, 0, area->width, area->height})) return image;
  const int screen = DefaultScreen(raw());
  const auto visible =
      intersection(*area, Rect{0, 0, DisplayWidth(raw(), screen), DisplayHeight(raw(), screen)});
  if (!visible) return Error{"window " + std::to_string(window) + " is entirely off screen"};
  // The image starts at the visible part's corner, so for a window hanging off the left or top
  // edge its pixel (0, 0) is not the window's own. A 400 wide window at x = 1800 on a 1920 wide
  // screen yields 120 columns.
  return read_pixels(raw(), DefaultRootWindow(raw()), *visible);
}

// Stops at the first exact match, with no tolerance for blending or rounding. An area at x = 1900
// with width 50 checks columns 1900 to 1919 of a 1920 wide image; an empty area gives false.
bool contains_colour(const Image& shot, const Rect& area, std::uint32_t colour) {
  for (int y = area.y; y < area.y + area.height && y < shot.height; ++y) {
    for (int x = area.x; x < area.x + area.width && x < shot.width; ++x) {
      if (shot.at(x, y) == colour) return true;
    }
  }
  return false;
}

}  // namespace e2e
