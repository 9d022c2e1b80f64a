// WebKitGTK and GTK version differences, kept out of the backend's logic.
// Everything here needs WebKitGTK 2.40 or later (libwebkit2gtk-4.1).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace brenvar::gtk {

// A message handler with replies in the named script world.
void register_reply_handler(WebKitUserContentManager* manager, const char* name, const char* world);

// Settles the page's promise with the JSON value, or rejects it with `message`.
void reply_with_json(WebKitScriptMessageReply* reply, JSCValue* message_value,
                     const std::string& json_text);
void reply_with_error(WebKitScriptMessageReply* reply, const std::string& message);

// The message's text, or empty when the page sent something else.
std::string message_text(JSCValue* value);

// Where a download is written, as a file path (this API version takes a URI).
void set_download_destination(WebKitDownload* download, const std::string& path);

// Runs a script in the main frame's instance of the named world, ignoring the result.
void run_in_world(WebKitWebView* view, const std::string& script, const char* world);

// A user script for the top frame of the listed URL patterns only.
WebKitUserScript* top_frame_script(std::string_view source, const char* world,
                                   const char* const* allowed_patterns);

// Brings the window to the front with the keyboard, now. A bare present
// stamps the request with the time of the last input our window saw, which
// the X server (and a window manager's focus-stealing rule) refuses when
// another window took the focus since: a click on our notification is a
// fresh request of the user's.
void present_now(GtkWindow* window);

}  // namespace brenvar::gtk
