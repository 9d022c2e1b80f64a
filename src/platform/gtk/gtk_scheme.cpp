// Serves brenvar://localhost/… from the compiled-in asset table. Every
// request is answered: the file with its content type, or a named error.
#include <libsoup/soup.h>

#include "core/asset_store.hpp"
#include "core/url.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

// Turns a request into an in-memory response: the address is parsed, its host checked, its path
// looked up in the asset store, and an HTML body rendered with a nonce before the result is
// wrapped in a stream. A request that fails at parsing, host or lookup ends in finish_not_found
// instead.
GQuark asset_error_quark() { return g_quark_from_static_string("brenvar-asset-error"); }
constexpr int kAssetNotFound = 404;

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(asset_error_quark(), kAssetNotFound,
                              "%s is not one of the shell's embedded files", uri ? uri : "(none)");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<const GtkDesktopApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto url = ParsedUrl::parse(uri ? uri : "");
  if (!url || url->host != kAppHost) return finish_not_found(request, uri);
  std::optional<Asset> asset;
  try {
    asset = AssetStore::embedded().find(url->path);
  } catch (const std::exception&) {
    // A damaged table entry: answer like a missing file rather than crash.
  }
  if (!asset) return finish_not_found(request, uri);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string body = std::move(asset->body);
  if (asset->content_type.starts_with("text/html")) {
    // The policy header and the HTML come from one render call, so both belong to the same nonce.
    SecuredPage page = app.page_policy().render(body, fresh_nonce());
    body = std::move(page.html);
    soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Taken before the move below, which leaves body with unspecified content.
  const auto size = static_cast<gint64>(body.size());
  auto* owned = new std::string(std::move(body));
  // GBytes points into the string without copying it, so the string lives on the heap until the
  // last reference to the bytes is gone and the callback deletes it.
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit and the stream hold their own references to what they still read, so only this
  // function's references are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void install_app_scheme(WebKitWebContext* context, GtkDesktopApp& app) {
  // The app is kept as a bare pointer for later requests and must outlive them.
  webkit_web_context_register_uri_scheme(context, kAppScheme.data(), on_app_scheme, &app, nullptr);
}

}  // namespace brenvar::gtk
