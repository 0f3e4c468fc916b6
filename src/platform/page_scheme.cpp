/*
 * Serves the page scheme from an asset lookup. Registration hands WebKit a heap copy of the
 * lookup, which WebKit passes back to serve() with each request and deletes through the destroy
 * callback. serve() answers only GET or method-less requests whose URI passes is_page_uri(); every
 * other request, and every path the lookup does not find, ends with a not-found error. A found
 * asset gets status 200, its bare MIME type, its full Content-Type header and, for HTML, the
 * page's policy header.
 */
#include "platform/page_scheme.h"

#include <string>

#include "platform/gobject_ptr.h"

namespace tallowen {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<AssetLookup*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::optional<Asset> asset;
    // A URI with another host, a port or user info, or a method other than GET, leaves asset empty
    // and so takes the not-found branch.
    if (uri && is_page_uri(uri) && (!method || std::string_view(method) == "GET"))
        asset = assets(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GErrorPtr error{g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri ? uri : "")};
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The table's bytes live as long as the program: no copy.
    GObjectPtr<GInputStream> stream{
        g_memory_input_stream_new_from_data(asset->bytes.data(), gssize(asset->bytes.size()), nullptr)};
    GObjectPtr<WebKitURISchemeResponse> response{webkit_uri_scheme_response_new(stream.get(), gint64(asset->bytes.size()))};
    // The response type drops any parameters: "text/html; charset=utf-8" gives "text/html", and
    // with no ';' find returns npos and substr keeps the whole text.
    std::string type(asset->content_type.substr(0, asset->content_type.find(';')));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // The header too, so that the page sees what it was given.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(asset->content_type).c_str());
    // Only responses whose bare type is text/html carry the policy; scripts and styles go without
    // it.
    if (type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(PAGE_CONTENT_POLICY).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_page_uri(std::string_view uri) {
    std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    bool ours = g_uri_get_scheme(parsed) == PAGE_SCHEME && g_uri_get_host(parsed) &&
                std::string_view(g_uri_get_host(parsed)) == "localhost" && g_uri_get_port(parsed) == -1 &&
                !g_uri_get_userinfo(parsed);
    g_uri_unref(parsed);
    return ours;
}

void register_page_scheme(WebKitWebContext* context, AssetLookup assets) {
    const std::string scheme(PAGE_SCHEME);
    // Ownership of the heap copy passes to WebKit, which runs the lambda to delete it once the
    // scheme handler is dropped.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new AssetLookup(std::move(assets)),
                                           [](gpointer lookup) { delete static_cast<AssetLookup*>(lookup); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure and CORS-enabled together let the page count as a secure context and load its modules
    // across the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tallowen
