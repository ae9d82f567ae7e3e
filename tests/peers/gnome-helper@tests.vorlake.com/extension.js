// A headless shell has no keyboard and starts in the overview, so no window would ever get the
// focus and no clipboard write would reach the shell: this helper provides what a user's session
// has. Tests only; Tesmor's own extension never takes the focus.
const {Clutter} = imports.gi;
const Main = imports.ui.main;

class Helper {
    enable() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        Main.overview.hide();
        this._created = global.display.connect('window-created', (display, window) => {
            // The window is mapped a moment later; activating it then gives it the keyboard.
            const id = window.connect('shown', () => {
                window.disconnect(id);
                Main.activateWindow(window);
            });
        });
        log('tesmor-test-helper: ready');
    }

    disable() {
        global.display.disconnect(this._created);
        this._keyboard = null;
    }
}

function init() {
    return new Helper();
}
