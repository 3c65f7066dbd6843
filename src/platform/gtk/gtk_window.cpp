/*
 * Builds and runs the GTK top-level window that hosts the player's webview. The constructor
 * configures the GtkWindow, centres it on the primary monitor and wires GTK and frame-clock
 * signals to static handlers that get the object back through their data pointer. The handlers
 * keep the iconified, maximized, fullscreen, last-press and destroyed state current. Every public
 * action checks destroyed_ first and then reads those fields. The destructor cuts all connections
 * before it destroys the widget, so no handler runs into a half-torn-down object.
 */
#include "platform/gtk/gtk_window.hpp"

#include "core/window_geometry.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

namespace nth::gtk {

namespace {

// The error every action returns once the destroy signal has set destroyed_.
Error windowGone() { return Error{"the window no longer exists"}; }

} // namespace

// Members initialise in declaration order, so view_ exists before the body creates window_ and
// adds the view's widget to it.
GtkPlayerWindow::GtkPlayerWindow(const AppConfig& config, const WindowSettings& settings,
                                 const WebviewSetup& webview, std::function<void()> onDestroyed)
    : label_(settings.label), configuredMinimum_(settings.minimumInnerSize),
      view_(std::make_unique<WebkitView>(config, settings, webview)),
      onDestroyed_(std::move(onDestroyed)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK owns top-level windows; this reference keeps the pointer valid after a close.
    g_object_ref(window_);

    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_decorated(window_, settings.decorated);
    gtk_window_set_resizable(window_, settings.resizable);
    gtk_window_set_deletable(window_, settings.closable);
    gtk_window_set_skip_taskbar_hint(window_, settings.skipTaskbar);
    gtk_window_set_keep_above(window_, settings.alwaysOnTop);
    // Recorded here because snapshot() reads keepAbove_ and never asks GTK.
    keepAbove_ = settings.alwaysOnTop;
    gtk_window_set_default_size(window_, settings.innerSize.width, settings.innerSize.height);
    // Applies the configured minimum as a min-size hint; setLogicalSize may lower it later.
    applyMinimumSize(settings.minimumInnerSize);

    if (config.defaultIcon) {
        // Rows are defaultIconSize RGBA pixels of 4 bytes each, hence the stride of size*4 with
        // alpha on. With no destroy function, the pixbuf reads config's buffer in place rather
        // than owning it.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.defaultIcon->data(), GDK_COLORSPACE_RGB,
                                                   TRUE, 8, defaultIconSize, defaultIconSize,
                                                   defaultIconSize * 4, nullptr, nullptr);
        gtk_window_set_icon(window_, icon);
        // gtk_window_set_icon keeps its own reference, so dropping this one leaves the icon set.
        g_object_unref(icon);
    }

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_->widget()));
    // Runs before the window is shown, so the first map lands at the computed corner.
    placeCentred(settings);

    // Each handler gets `this` as data. That is sound only because the destructor disconnects them
    // all before the object goes.
    buttonPress_ =
        connectSignal(view_->widget(), "button-press-event", &GtkPlayerWindow::onButtonPress, this);
    // Releases go through the same handler: a drag must never start from a press that has ended.
    buttonRelease_ = connectSignal(view_->widget(), "button-release-event",
                                   &GtkPlayerWindow::onButtonPress, this);
    windowState_ =
        connectSignal(window_, "window-state-event", &GtkPlayerWindow::onWindowState, this);
    // Fires on an outside close and also on gtk_widget_destroy; the destructor disconnects it
    // first, so only an outside close reaches onDestroy.
    destroy_ = connectSignal(window_, "destroy", &GtkPlayerWindow::onDestroy, this);

    view_->load(config.appOrigin + "/" + settings.initialPage);
    // Realizing creates the GdkWindow, and with it the frame clock fetched next; an unrealized
    // widget has no frame clock.
    gtk_widget_realize(GTK_WIDGET(window_));
    // The page's requests wait while a frame holds the window system's events back.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
    eventsPaused_ = connectSignal(clock, "flush-events", &GtkPlayerWindow::onEventsPaused, this);
    eventsResumed_ = connectSignal(clock, "resume-events", &GtkPlayerWindow::onEventsResumed, this);
    // show_all also marks the webview child visible. A window hidden right after can later be
    // brought up by show() on the window alone, and the page appears with it.
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Focus is requested only for a window that starts visible.
    if (!settings.visible)
        gtk_widget_hide(GTK_WIDGET(window_));
    else if (settings.focused)
        gtk_window_present(window_);
}

// destroy_ is disconnected before gtk_widget_destroy, so the backend's onDestroyed_ is not called
// while this object is being torn down. The frame-clock handlers are cut as well, since the clock
// belongs to the window.
GtkPlayerWindow::~GtkPlayerWindow() {
    eventsPaused_.disconnect();
    eventsResumed_.disconnect();
    buttonPress_.disconnect();
    buttonRelease_.disconnect();
    windowState_.disconnect();
    destroy_.disconnect();
    // A window closed from outside is already destroyed and is not destroyed twice.
    if (!destroyed_)
        gtk_widget_destroy(GTK_WIDGET(window_));
    // The view goes after the widget that contained it and before the last reference to window_ is
    // dropped.
    view_.reset();
    // Releases the reference taken in the constructor, so window_ is dangling from here on.
    g_object_unref(window_);
}

void GtkPlayerWindow::applyMinimumSize(LogicalSize minimum) {
    GdkGeometry hints{};
    hints.min_width = minimum.width;
    hints.min_height = minimum.height;
    // Only the minimum is hinted, and no geometry widget is given.
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// Centring is done in physical pixels and converted back. Example at scale 2 with a work area of
// 0,0,1920×1080: the physical area is 3840×2160, centreInWorkArea picks a physical corner, and the
// move uses half of it.
void GtkPlayerWindow::placeCentred(const WindowSettings& settings) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Falls back to the monitor at the origin; if there is none, the window stays wherever the
    // window manager puts it.
    if (!monitor)
        monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (!monitor)
        return;
    // GDK speaks application pixels; the arithmetic is done in physical ones, as the user sees.
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // A work area reported as empty falls back to the whole monitor geometry.
    if (area.width <= 0 || area.height <= 0)
        gdk_monitor_get_geometry(monitor, &area);
    PixelRect physicalArea{area.x * scale, area.y * scale, area.width * scale,
                           area.height * scale};
    PixelPoint corner = centreInWorkArea(
        physicalArea, physicalSize(settings.innerSize, settings.minimumInnerSize, scale));
    // Integer division: at scale 2, a physical corner of (1001, 500) moves the window to (500,
    // 250).
    gtk_window_move(window_, corner.x / scale, corner.y / scale);
}

Result<void> GtkPlayerWindow::navigate(const std::string& url) {
    if (destroyed_)
        return windowGone();
    view_->load(url);
    return success();
}

// Off X11, or before the GdkWindow exists, this falls back on iconified_ from window-state events.
// When WM_STATE cannot be read, such as a window that has none, the answer is false.
bool GtkPlayerWindow::minimised() const {
    // GDK reports any unmap it did not ask for as "iconified", also when another client or the
    // window manager merely withdrew the window. On X11 the window manager's own record, WM_STATE,
    // tells a real minimise (IconicState) from that.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return iconified_;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    GdkAtom wmState = gdk_atom_intern_static_string("WM_STATE");
    if (!gdk_property_get(gdk, wmState, wmState, 0, 1, FALSE, &type, &format, &length, &data))
        return false;
    constexpr long iconicState = 3;
    // GDK hands 32-bit properties back as an array of C longs, so one item needs sizeof(long)
    // bytes; the first item is the state.
    bool iconic = data && format == 32 && length >= static_cast<gint>(sizeof(long)) &&
                  reinterpret_cast<const long*>(data)[0] == iconicState;
    g_free(data);
    return iconic;
}

Result<void> GtkPlayerWindow::show() {
    if (destroyed_)
        return windowGone();
    GtkWidget* widget = GTK_WIDGET(window_);
    // Example: visible to GTK, not mapped, and WM_STATE not iconic means the window was withdrawn.
    // It is hidden first so that the show below maps it again.
    if (gtk_widget_get_visible(widget) && !gtk_widget_get_mapped(widget) && !minimised()) {
        // Withdrawn behind GTK's back (by the window manager or another client): GTK still thinks
        // it is shown, so showing alone would do nothing.
        gtk_widget_hide(widget);
    }
    gtk_widget_show(widget);
    return success();
}

Result<void> GtkPlayerWindow::hide() {
    if (destroyed_)
        return windowGone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return success();
}

Result<void> GtkPlayerWindow::setFocus() {
    if (destroyed_)
        return windowGone();
    // Focus never un-minimises or un-hides: a minimised window stays where the user put it.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || minimised())
        return success();
    // gtk_get_current_event_time gives the time of the event being handled, or GDK_CURRENT_TIME
    // outside one.
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
    return success();
}

Result<void> GtkPlayerWindow::minimize() {
    if (destroyed_)
        return windowGone();
    // This is only a request: iconified_ changes when the window-state event arrives.
    gtk_window_iconify(window_);
    return success();
}

Result<void> GtkPlayerWindow::close() {
    if (destroyed_)
        return windowGone();
    // Behaves like the close button. destroyed_ is set later, through onDestroy, once the window
    // is actually destroyed.
    gtk_window_close(window_);
    return success();
}

Result<void> GtkPlayerWindow::setLogicalSize(LogicalSize size) {
    if (destroyed_)
        return windowGone();
    // A zero or negative dimension is refused before any hint changes.
    if (size.width <= 0 || size.height <= 0)
        return Error{"a window size must be positive"};
    // The compact strip asks for less than the minimum the user may resize to: honour it for as
    // long as the page asks for a small size, and give the minimum back with a full size.
    applyMinimumSize({std::min(size.width, configuredMinimum_.width),
                      std::min(size.height, configuredMinimum_.height)});
    // Example with a configured minimum of 400×300: a request for 600×80 sets the hint to 400×80,
    // and a later request for 800×600 puts 400×300 back.
    gtk_window_resize(window_, size.width, size.height);
    return success();
}

Result<void> GtkPlayerWindow::setAlwaysOnTop(bool onTop) {
    if (destroyed_)
        return windowGone();
    gtk_window_set_keep_above(window_, onTop);
    keepAbove_ = onTop;
    return success();
}

Result<void> GtkPlayerWindow::startDragging() {
    if (destroyed_)
        return windowGone();
    // A drag needs a press that is still held; onButtonPress clears it on release.
    if (!lastPress_)
        return Error{"no mouse button is held on the window"};
    gtk_window_begin_move_drag(window_, static_cast<gint>(lastPress_->button), lastPress_->rootX,
                               lastPress_->rootY, lastPress_->time);
    // Each press starts at most one drag; a second call fails until the next press.
    lastPress_.reset();
    return success();
}

Result<void> GtkPlayerWindow::toggleMaximize() {
    if (destroyed_)
        return windowGone();
    // maximized_ changes only when the window-state event comes, so two calls made before it
    // arrives both ask for the same change.
    if (maximized_)
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
    return success();
}

WindowSnapshot GtkPlayerWindow::snapshot() const {
    WindowSnapshot s;
    s.title = gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
    s.decorated = gtk_window_get_decorated(window_);
    s.resizable = gtk_window_get_resizable(window_);
    s.closable = gtk_window_get_deletable(window_);
    // Only visible checks destroyed_; the other fields are read from the GtkWindow, which the
    // extra reference keeps valid.
    s.visible = !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_));
    s.focused = gtk_window_is_active(window_);
    s.maximized = maximized_;
    s.minimized = iconified_;
    s.fullscreen = fullscreen_;
    s.alwaysOnTop = keepAbove_;
    // GTK reports application pixels, and they are scaled to physical ones: at scale 2, a 640×480
    // window at (10, 20) reports x 20, y 40, width 1280 and height 960.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    s.scaleFactor = scale;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &width, &height);
    s.x = s.outerX = x * scale;
    s.y = s.outerY = y * scale;
    s.width = s.outerWidth = width * scale;
    s.height = s.outerHeight = height * scale;
    // Without a GdkWindow the outer values equal the inner ones. Otherwise they come from the
    // frame extents, which include the window manager's decorations.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        s.outerX = frame.x * scale;
        s.outerY = frame.y * scale;
        s.outerWidth = frame.width * scale;
        s.outerHeight = frame.height * scale;
    }
    return s;
}

gboolean GtkPlayerWindow::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkPlayerWindow*>(data);
    // Double- and triple-click event types match neither branch and leave lastPress_ as it was.
    if (event->type == GDK_BUTTON_PRESS)
        self->lastPress_ = Press{event->button, static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time};
    else if (event->type == GDK_BUTTON_RELEASE)
        self->lastPress_.reset();
    return FALSE; // the page still gets every press
}

gboolean GtkPlayerWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkPlayerWindow*>(data);
    // Each flag is replaced from new_window_state as a whole, not patched from changed_mask.
    self->iconified_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

void GtkPlayerWindow::onEventsPaused(GdkFrameClock*, gpointer data) {
    // Holds the view's request queue from flush-events until resume-events, so no request runs
    // while GDK has events paused for a frame.
    static_cast<GtkPlayerWindow*>(data)->view_->requests().hold();
}

void GtkPlayerWindow::onEventsResumed(GdkFrameClock*, gpointer data) {
    static_cast<GtkPlayerWindow*>(data)->view_->requests().release();
}

void GtkPlayerWindow::onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkPlayerWindow*>(data);
    // Set before the callback, so the backend's check of every window's destroyed() already counts
    // this one as gone.
    self->destroyed_ = true;
    if (self->onDestroyed_)
        self->onDestroyed_();
}

} // namespace nth::gtk
