export default class TesmorExtension extends Extension {
    enable() {
        this._service = new TesmorService(this.getSettings());
    }

    disable() {
        this._service.destroy();
        this._service = null;
    }
}
