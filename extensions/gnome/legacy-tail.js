class TesmorExtension {
    enable() {
        this._service = new TesmorService(ExtensionUtils.getSettings());
    }

    disable() {
        this._service.destroy();
        this._service = null;
    }
}

function init() {
    return new TesmorExtension();
}
