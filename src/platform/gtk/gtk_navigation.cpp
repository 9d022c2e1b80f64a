// Where the main window may go, what goes to the system's default handler
// instead, and what it shows when a page cannot be loaded.
#include <gio/gio.h>

#include "core/link_rule.hpp"
#include "core/load_failure.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

// Gives each navigation a kind, asks the app's navigation rule for a verdict and carries it out on
// WebKit's decision object. A navigation is judged in on_decide_policy before it starts, and its
// response in decide_response once the final address is known, so a redirect is judged too.
// Addresses meant for outside go through launch_default_handler, which applies the link rule
// itself. When a load ends in an error, on_load_failed may load another page in its place.
NavigationKind kind_of(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationKind::LinkClick;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationKind::FormSubmission;
    default:
      return NavigationKind::Other;
  }
}

// FALSE leaves the response to the engine's default handling, which is what subframes, images and
// other parts of a page get. A main page without an address counts as one that may not be shown.
gboolean decide_response(WebKitResponsePolicyDecision* decision, const GtkDesktopApp& app) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
  if (uri != nullptr && app.navigation().main_frame_may_show(uri)) return FALSE;
  // The page the user is working in stays; nothing else takes the window.
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& app = *static_cast<GtkDesktopApp*>(data);
  // A response decision carries no navigation action, so it has to branch off before the cast
  // below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision), app);
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // The decision type outranks the navigation type: a clicked link that asks for a new window
  // counts as NewWindow, not LinkClick.
  const NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                  ? NavigationKind::NewWindow
                                  : kind_of(webkit_navigation_action_get_navigation_type(action));
  switch (app.navigation().decide(kind, target)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      launch_default_handler(target);
      break;
    case NavigationVerdict::Block:
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationVerdict::Download:
      webkit_policy_decision_download(decision);
      break;
  }
  return TRUE;
}

// A load stopped by an ignored decision ends in a WebKit policy error, which is kept apart from
// real failures here. A null error counts as Failed.
LoadEnd load_end_of(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return LoadEnd::Cancelled;
  if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) return LoadEnd::StoppedByPolicy;
  return LoadEnd::Failed;
}

// Returning TRUE keeps the engine from showing its own error page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer) {
  const auto page = page_after_failed_load(failing_uri ? failing_uri : "", load_end_of(error));
  if (!page) return FALSE;
  webkit_web_view_load_uri(view, page->c_str());
  return TRUE;
}

}  // namespace

// False means either that the rule refused the target or that the launch failed; the error's text
// is dropped.
bool launch_default_handler(const std::string& target) {
  // Checked here as well: nothing outside the rule reaches the system.
  if (!link_may_open(target)) return false;
  GError* error = nullptr;
  GAppLaunchContext* context = g_app_launch_context_new();
  // Has to come before the launch, because the started program takes its environment from this
  // context.
  untune_for_launch(context);
  const gboolean launched = g_app_info_launch_default_for_uri(target.c_str(), context, &error);
  g_object_unref(context);
  if (error != nullptr) g_error_free(error);
  return launched;
}

void install_navigation_policy(WebKitWebView* view, GtkDesktopApp& app) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

}  // namespace brenvar::gtk
