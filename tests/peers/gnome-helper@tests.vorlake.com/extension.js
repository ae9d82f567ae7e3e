// A headless shell has no keyboard and starts in the overview, so no window would ever get the
// focus and no clipboard write would reach the shell: this helper provides what a user's session
// has. It also types keys on request (com.vorlake.TesmorTest.Helper PressKeys, keysym names), as
// the user would, and reads and clicks the entries of Tesmor's top-bar menu as the user sees them.
// Tests only; Tesmor's own extension never takes the focus.
const {Clutter, Gio, GLib} = imports.gi;
const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;

const HELPER_XML = `<node><interface name="com.vorlake.TesmorTest.Helper">
  <method name="PressKeys"><arg name="keys" type="as" direction="in"/></method>
  <method name="IndicatorEntries"><arg name="entries" type="a(sbb)" direction="out"/></method>
  <method name="ActivateIndicatorEntry">
    <arg name="label" type="s" direction="in"/><arg name="activated" type="b" direction="out"/>
  </method>
</interface></node>`;

class Helper {
    PressKeys(names) {
        for (const name of names) {
            const key = Clutter[`KEY_${name}`];
            const time = GLib.get_monotonic_time();
            this._keyboard.notify_keyval(time, key, Clutter.KeyState.PRESSED);
            this._keyboard.notify_keyval(time, key, Clutter.KeyState.RELEASED);
        }
    }

    // The labelled entries of Tesmor's top-bar menu, submenus opened, in order: (label, enabled,
    // checked). None while there is no indicator.
    IndicatorEntries() {
        return this._indicatorItems().map(item => [item.label.text, item.reactive, item._ornament === PopupMenu.Ornament.CHECK]);
    }

    ActivateIndicatorEntry(label) {
        const item = this._indicatorItems().find(i => i.label.text === label);
        if (item === undefined)
            return false;
        item.activate(Clutter.get_current_event());
        return true;
    }

    _indicatorItems() {
        const button = Main.panel.statusArea['tesmor'];
        if (!button)
            return [];
        const items = [];
        const collect = menu => {
            for (const item of menu._getMenuItems()) {
                if (item instanceof PopupMenu.PopupSubMenuMenuItem) {
                    items.push(item);
                    collect(item.menu);
                } else if (item.label && !(item instanceof PopupMenu.PopupSeparatorMenuItem)) {
                    items.push(item);
                }
            }
        };
        collect(button.menu);
        return items;
    }

    enable() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        // The shell shows the overview at the end of its start-up too.
        Main.overview.hide();
        this._overviewShown = Main.overview.connect('shown', () => Main.overview.hide());
        this._created = global.display.connect('window-created', (display, window) => {
            // The window is mapped a moment later; activating it then gives it the keyboard.
            const id = window.connect('shown', () => {
                window.disconnect(id);
                Main.activateWindow(window);
            });
        });
        this._exported = Gio.DBusExportedObject.wrapJSObject(HELPER_XML, this);
        this._exported.export(Gio.DBus.session, '/com/vorlake/TesmorTest/Helper');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'com.vorlake.TesmorTest.Helper',
            Gio.BusNameOwnerFlags.NONE, null, null);
        if (Main.layoutManager._startingUp)
            this._started = Main.layoutManager.connect('startup-complete', () => log('tesmor-test-helper: ready'));
        else
            log('tesmor-test-helper: ready');
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._exported.unexport();
        global.display.disconnect(this._created);
        Main.overview.disconnect(this._overviewShown);
        if (this._started)
            Main.layoutManager.disconnect(this._started);
        this._keyboard = null;
    }
}

function init() {
    return new Helper();
}
