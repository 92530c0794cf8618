// X11: a window brought forward for a launcher's startup id, and the feedback of that launch ended.
#include "platform/qt/StartupNotification.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <xcb/xcb.h>

namespace {

// Waits for the server's reply, so each call costs a round trip. The 0 asks for the atom to be
// created if no client has interned it yet; XCB_ATOM_NONE comes back only when there is no usable
// reply.
xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name)
{
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name),
                            nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The geometry reply carries the root of the screen the window is on, which need not be the first
// screen. XCB_WINDOW_NONE on failure makes the caller give up.
xcb_window_t RootOf(xcb_connection_t* Connection, xcb_window_t Window)
{
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(Connection, xcb_get_geometry(Connection, Window), nullptr);
  const xcb_window_t root = geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
  std::free(geometry);
  return root;
}

// All 20 data bytes are copied whatever the Format; Format tells the server the unit for byte
// swapping, so text must go as 8 and numbers as 32.
void SendToRoot(xcb_connection_t* Connection, xcb_window_t Root, xcb_window_t Window, xcb_atom_t Type,
                const uint32_t (&Data)[5], uint8_t Format = 32, uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                                                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT)
{
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = Format;
  event.window = Window;
  event.type = Type;
  std::memcpy(event.data.data32, Data, sizeof Data);
  xcb_send_event(Connection, 0, Root, Mask, reinterpret_cast<const char*>(&event));
}

}  // namespace

unsigned long StartupIdTime(const std::string& StartupId)
{
  // The last "_TIME" counts, since the text before it is free and may contain the same letters.
  const size_t at = StartupId.rfind("_TIME");
  if (at == std::string::npos) return 0;
  unsigned long stamp = 0;
  const char* first = StartupId.data() + at + 5;
  const char* last = StartupId.data() + StartupId.size();
  const auto [end, error] = std::from_chars(first, last, stamp);
  // The digits must run to the end of the id and fit X11's 32-bit time: "app_TIME1234" gives 1234,
  // while "app_TIME", "app_TIME12x" and "app_TIME4294967296" give 0.
  return error == std::errc() && end == last && stamp <= 0xFFFFFFFFul ? stamp : 0;
}

void ActivateForStartupId(QWidget& Window, const std::string& StartupId)
{
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  const unsigned long stamp = StartupIdTime(StartupId);
  if (!x11 || !x11->connection() || stamp == 0) return;
  xcb_connection_t* connection = x11->connection();
  const auto window = static_cast<xcb_window_t>(Window.winId());
  const xcb_window_t root = RootOf(connection, window);
  if (root == XCB_WINDOW_NONE) return;
  const auto time = static_cast<uint32_t>(stamp);

  // The window says which launch it answers and when the user asked for it.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, "_NET_STARTUP_ID"),
                      Atom(connection, "UTF8_STRING"), 8, static_cast<uint32_t>(StartupId.size()), StartupId.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, "_NET_WM_USER_TIME"),
                      XCB_ATOM_CARDINAL, 32, 1, &time);
  // A source indication of 1 means a normal application asks; then come the user's time stamp and
  // no currently active window of ours.
  const uint32_t activate[5] = {1, time, 0, 0, 0};
  SendToRoot(connection, root, window, Atom(connection, "_NET_ACTIVE_WINDOW"), activate);

  // The launch is answered: the busy cursor and the taskbar's feedback for it end.
  std::string message = "remove: ID=\"";
  // The id stands in quotes, so a quote or backslash inside it needs a backslash before it: a"b
  // goes out as a\"b.
  for (const char c : StartupId) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  message += '"';
  // The terminating null is part of the message, as it tells the receiver where the text ends
  // across the chunks.
  message += '\0';
  const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
  // Each event carries 20 bytes: a 45-byte message goes as 20, 20 and 5, the last one padded with
  // zeros. Only the first has the BEGIN type, which starts a new message.
  for (size_t offset = 0; offset < message.size(); offset += 20) {
    uint32_t chunk[5] = {};
    std::memcpy(chunk, message.data() + offset, std::min<size_t>(20, message.size() - offset));
    SendToRoot(connection, root, window, offset == 0 ? begin : more, chunk, 8, XCB_EVENT_MASK_PROPERTY_CHANGE);
  }
  // xcb only buffers requests, so without this the last events could wait until something else
  // flushes.
  xcb_flush(connection);
}
