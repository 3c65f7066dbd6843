#pragma once

#include "core/app_config.hpp"
#include "core/desktop.hpp"
#include "platform/gtk/gobject_handles.hpp"
#include "platform/gtk/request_queue.hpp"

#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace nth::gtk {

// The webview of one window with everything the host puts into it: its own web context and
// profile, the built-in application origin, the host scripts and the page-request channel.
class WebkitView {
  public:
    WebkitView(const AppConfig& config, const WindowSettings& settings, const WebviewSetup& setup);
    WebkitView(const WebkitView&) = delete;
    WebkitView& operator=(const WebkitView&) = delete;
    ~WebkitView();

    WebKitWebView* widget() const { return view_; }
    std::string currentUrl() const;
    void load(const std::string& url);
    // The page's requests wait here for their turn on the main loop.
    RequestQueue& requests() { return requests_; }

  private:
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
    static gboolean onPageMessage(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

    std::string label_;
    WebviewSetup setup_;
    GObjectRef<WebKitWebContext> context_;
    GObjectRef<WebKitUserContentManager> content_;
    WebKitWebView* view_ = nullptr; // owned by its window, which destroys it
    SignalConnection messages_;
    SignalConnection policy_;
    RequestQueue requests_; // last: goes first, so no waiting request outlives what it uses
};

} // namespace nth::gtk
