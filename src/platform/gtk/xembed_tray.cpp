// The tray icon for desktops without a StatusNotifierWatcher: an XEmbed system-tray icon
// (GtkStatusIcon). GTK 3 deprecates it but still ships it, and it is the only tray such desktops
// have, so the deprecation warnings are silenced for this file's use of it alone.

#include "platform/gtk/gobject_handles.hpp"
#include "platform/gtk/tray_icons.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <optional>
#include <vector>

namespace nth::gtk {

namespace {

// Maps GDK's primary, middle and secondary buttons to the host's; any other button, such as a side
// button, gives nullopt and onButton swallows its events.
std::optional<TrayIconEvent::Button> trayButton(guint button) {
    switch (button) {
    case GDK_BUTTON_PRIMARY:
        return TrayIconEvent::Button::Left;
    case GDK_BUTTON_MIDDLE:
        return TrayIconEvent::Button::Middle;
    case GDK_BUTTON_SECONDARY:
        return TrayIconEvent::Button::Right;
    default:
        return std::nullopt;
    }
}

// Silences deprecation warnings from here to the matching end macro, which covers the whole class.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class XembedTrayIcon final : public TrayIcon {
  public:
    // Builds the icon, then the menu with one MenuEntry per item, connects the icon's press and
    // release and the menu's release and deactivate, and shows the icon. eventId_ is the number as
    // text, e.g. 2 gives "2".
    XembedTrayIcon(const TrayDescription& description, unsigned number)
        : description_(description), eventId_(std::to_string(number)) {
        if (description_.icon) {
            // The description's pixels are read as RGBA with 8 bits per channel, defaultIconSize
            // square and four bytes per pixel per row, so they must hold at least defaultIconSize
            // × defaultIconSize × 4 bytes. This pixbuf only borrows them, so it is copied at once
            // and the copy owns its own pixels.
            auto borrowed = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
                description_.icon->data(), GDK_COLORSPACE_RGB, TRUE, 8, defaultIconSize,
                defaultIconSize, defaultIconSize * 4, nullptr, nullptr));
            auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_copy(borrowed.get()));
            icon_ = GObjectRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
        } else {
            // Without icon pixels, a generic themed application icon is used.
            icon_ = GObjectRef<GtkStatusIcon>::adopt(
                gtk_status_icon_new_from_icon_name("application-x-executable"));
        }
        gtk_status_icon_set_name(icon_.get(), g_get_prgname());
        gtk_status_icon_set_title(icon_.get(), description_.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(icon_.get(), description_.tooltip.c_str());

        // Whether or not the new menu is still floating, the sink leaves exactly one reference
        // ours.
        menu_ = GObjectRef<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
        // Accelerators have no meaning in a tray menu that only the mouse opens; none is shown.
        for (const auto& item : description_.menu) {
            // Each entry lives on the heap, owned by entries_, so its address, given to the
            // activate handler, stays fixed while the vector grows; owner lets the static handler
            // reach the description.
            auto entry = std::make_unique<MenuEntry>();
            entry->owner = this;
            entry->id = item.id;
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            entry->activated =
                connectSignal(widget, "activate", &XembedTrayIcon::onItemActivated, entry.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
            gtk_widget_show(widget);
            entries_.push_back(std::move(entry));
        }

        // Press and release both go to onButton, which tells them apart by event type.
        press_ = connectSignal(icon_.get(), "button-press-event", &XembedTrayIcon::onButton, this);
        release_ =
            connectSignal(icon_.get(), "button-release-event", &XembedTrayIcon::onButton, this);
        menuRelease_ = connectSignal(menu_.get(), "button-release-event",
                                     &XembedTrayIcon::onMenuButtonRelease, this);
        menuDone_ = connectSignal(menu_.get(), "deactivate", &XembedTrayIcon::onMenuDone, this);
        gtk_status_icon_set_visible(icon_.get(), TRUE);
    }

    // remove() runs first in case the host never called it; the menu's handlers are disconnected
    // before the entries and the menu widget go.
    ~XembedTrayIcon() override {
        remove();
        menuRelease_.disconnect();
        menuDone_.disconnect();
        entries_.clear();
        gtk_widget_destroy(menu_.get());
    }

    // Repeated calls return at once, so the host and the destructor may both call it. It closes
    // any open menu and stops icon events, but keeps the menu and its item handlers until
    // destruction.
    void remove() override {
        if (removed_)
            return;
        removed_ = true;
        releaseDue_.reset();
        gtk_menu_popdown(GTK_MENU(menu_.get()));
        press_.disconnect();
        release_.disconnect();
        gtk_status_icon_set_visible(icon_.get(), FALSE);
        // The last reference: GTK destroys the window the tray host embedded.
        icon_ = {};
    }

  private:
    struct MenuEntry {
        XembedTrayIcon* owner = nullptr;
        std::string id;
        SignalConnection activated;
    };

    // Fills in this icon's id, the button and its state, the pointer's root position and, when GTK
    // reports one, the icon's rectangle, all multiplied by the window's scale factor. E.g. with
    // scale 2, a pointer at root (100, 40) is reported as (200, 80).
    void deliver(TrayIconEvent::Kind kind, TrayIconEvent::Button button,
                 TrayIconEvent::ButtonState state, const GdkEventButton* pointer) {
        TrayIconEvent event;
        event.kind = kind;
        event.id = eventId_;
        event.button = button;
        event.buttonState = state;
        // GDK speaks application pixels; the host is told physical ones.
        int scale = pointer->window ? gdk_window_get_scale_factor(pointer->window) : 1;
        event.position = {pointer->x_root * scale, pointer->y_root * scale};
        if (auto area = iconArea())
            event.rect = {
                {static_cast<double>(area->x * scale), static_cast<double>(area->y * scale)},
                static_cast<double>(area->width * scale),
                static_cast<double>(area->height * scale)};
        deliverToHost(description_.onIconEvent, event);
    }

    // nullopt once remove() has released the icon, or while GTK can report no geometry for it,
    // e.g. before a tray host has embedded it.
    std::optional<GdkRectangle> iconArea() const {
        GdkRectangle area{};
        if (!icon_ || !gtk_status_icon_get_geometry(icon_.get(), nullptr, &area, nullptr))
            return std::nullopt;
        return area;
    }

    // Half-open test: a 24-pixel-wide icon at x 10 covers 10 through 33, so 34 is outside.
    bool overIcon(double xRoot, double yRoot) const {
        auto area = iconArea();
        return area && xRoot >= area->x && xRoot < area->x + area->width && yRoot >= area->y &&
               yRoot < area->y + area->height;
    }

    // Records which button opened the menu, so that button's release, which the menu receives, can
    // still be reported for the icon.
    void popUpMenu(const GdkEventButton* press) {
        releaseDue_ = press->button;
        gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), reinterpret_cast<const GdkEvent*>(press));
    }

    // Returns TRUE for every event, unknown buttons included, so no later handler on the icon sees
    // it. A double click also arrives as its two single presses first, so the host gets Click Down
    // twice before DoubleClick.
    static gboolean onButton(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<XembedTrayIcon*>(data);
        auto button = trayButton(event->button);
        if (!button)
            return TRUE;
        using Kind = TrayIconEvent::Kind;
        using State = TrayIconEvent::ButtonState;
        switch (event->type) {
        case GDK_BUTTON_PRESS:
            self->deliver(Kind::Click, *button, State::Down, event);
            if (*button == TrayIconEvent::Button::Right ||
                (*button == TrayIconEvent::Button::Left && self->description_.menuOnLeftClick))
                self->popUpMenu(event);
            break;
        case GDK_2BUTTON_PRESS:
            self->deliver(Kind::DoubleClick, *button, State::Down, event);
            break;
        case GDK_BUTTON_RELEASE:
            // The icon itself got this release, so the menu's release handler must not report it
            // again.
            if (self->releaseDue_ == event->button)
                self->releaseDue_.reset();
            self->deliver(Kind::Click, *button, State::Up, event);
            break;
        default:
            break;
        }
        return TRUE;
    }

    // A menu opened by a press holds the pointer, so the release that belongs to that press
    // reaches the menu instead of the icon. Over the icon it is still the icon's release.
    static gboolean onMenuButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<XembedTrayIcon*>(data);
        // Releases of other buttons, or while no press opened the menu, are the menu's own; FALSE
        // lets the menu act on them, e.g. to choose an item.
        if (self->releaseDue_ != event->button)
            return FALSE;
        self->releaseDue_.reset();
        // A release away from the icon, e.g. over a menu item, is not reported as a click on the
        // icon.
        if (self->overIcon(event->x_root, event->y_root))
            if (auto button = trayButton(event->button))
                self->deliver(TrayIconEvent::Kind::Click, *button, TrayIconEvent::ButtonState::Up,
                              event);
        return FALSE; // the menu goes on as usual
    }

    // Once the menu closes, no release is awaited any more, so a later release cannot be taken for
    // the icon's.
    static void onMenuDone(GtkMenuShell*, gpointer data) {
        static_cast<XembedTrayIcon*>(data)->releaseDue_.reset();
    }

    // The entry arrives as user data, so the chosen item's id needs no lookup.
    static void onItemActivated(GtkMenuItem*, gpointer data) {
        auto* entry = static_cast<MenuEntry*>(data);
        deliverToHost(entry->owner->description_.onMenuEvent, entry->id);
    }

    TrayDescription description_;
    std::string eventId_;
    GObjectRef<GtkStatusIcon> icon_;
    GObjectRef<GtkWidget> menu_;
    std::vector<std::unique_ptr<MenuEntry>> entries_;
    std::optional<guint> releaseDue_; // the button whose press opened the menu
    SignalConnection press_;
    SignalConnection release_;
    SignalConnection menuRelease_;
    SignalConnection menuDone_;
    bool removed_ = false;
};

G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace

// True only when GDK's default display is an X11 display; under another backend, or with no
// display, it is false.
bool xembedTrayPossible() {
    return GDK_IS_X11_DISPLAY(gdk_display_get_default());
}

// Fails at once on a display without X11, before any icon is built.
Result<std::unique_ptr<TrayIcon>> makeXembedTrayIcon(const TrayDescription& description,
                                                     unsigned number) {
    if (!xembedTrayPossible())
        return Error{"the XEmbed system tray needs an X11 display"};
    return std::unique_ptr<TrayIcon>(std::make_unique<XembedTrayIcon>(description, number));
}

} // namespace nth::gtk
