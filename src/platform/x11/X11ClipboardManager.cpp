/*
 * Acts as the X clipboard manager on an xcb connection of its own. The constructor takes the
 * CLIPBOARD_MANAGER selection with a server timestamp, announces it on the root and hands the
 * connection's descriptor to a QSocketNotifier that drives readEvents. A SAVE_TARGETS request from
 * the program owning CLIPBOARD starts a HandOver, whose thread reads that program's formats within
 * the limits. finishHandOver then runs on this object's thread: it passes the formats to the keep
 * callback and answers the request. m_handOver is the state shared between start and finish, and
 * while it is set every other hand-over is refused.
 */
#include "platform/x11/X11ClipboardManager.h"

#include "platform/ClipboardFormats.h"
#include "platform/x11/X11SelectionRead.h"

#include <QSocketNotifier>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace tesmor {

namespace {

// xcb replies and events are malloc'd; Reply frees them when it goes out of scope.
struct FreeWithFree {
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeWithFree>;

constexpr qsizetype defaultLimit = 64 * 1024 * 1024;

} // namespace

// A quitting program's clip being read, on a thread of its own.
struct X11ClipboardManager::HandOver {
    // Kept so the requestor can be answered once reading ends.
    xcb_selection_request_event_t request;
    // The CLIPBOARD owner when the hand-over began; finishHandOver compares it with the owner at
    // the end.
    xcb_window_t owner;
    QList<QByteArray> listed; // empty: all the owner offers
    qsizetype otherLimit;
    qsizetype imageLimit;
    Formats read;
    std::unique_ptr<QThread> thread;

    // Runs on the hand-over thread and writes only this HandOver's read list. The manager looks at
    // it only after the thread has finished.
    void readFormats()
    {
        QList<QByteArray> names = listed;
        // If the targets cannot be read, names stays empty and nothing is read. An empty read
        // means finishHandOver keeps nothing.
        if (names.isEmpty())
            names = readSelectionTargets("CLIPBOARD", transferIdleTimeoutMs).value_or(QList<QByteArray>());
        QStringList types;
        for (const QByteArray &name : std::as_const(names))
            types.append(QString::fromLatin1(name));
        // Each pair gives the target to read and the type the bytes are kept under.
        for (const auto &[offered, keptAs] : clipboardFormatsToRead(types)) {
            const qsizetype limit = offered.startsWith(QLatin1String("image/")) ? imageLimit : otherLimit;
            const std::optional<QByteArray> bytes = readSelectionTarget("CLIPBOARD", offered.toLatin1(), limit, transferIdleTimeoutMs);
            // A format that fails to arrive is skipped; the rest are still read.
            if (!bytes)
                continue;
            // One format marked secret discards everything read so far and stops, so the whole
            // clip is refused.
            if (marksSecret(keptAs, *bytes)) {
                read.clear();
                return;
            }
            read.append({keptAs, *bytes});
        }
    }
};

X11ClipboardManager::X11ClipboardManager(std::function<bool()> mayRead, std::function<void(const Formats &)> keep, QObject *parent)
    : QObject(parent)
    , m_mayRead(std::move(mayRead))
    , m_keep(std::move(keep))
    , m_connection(nullptr, xcb_disconnect)
    , m_otherLimit(defaultLimit)
    , m_imageLimit(defaultLimit)
{
    int screenNumber = 0;
    // A null display name means the DISPLAY environment variable; screenNumber receives that
    // display's default screen.
    m_connection.reset(xcb_connect(nullptr, &screenNumber));
    xcb_connection_t *connection = m_connection.get();
    // Each early return leaves the manager without a window, selection or notifier.
    if (xcb_connection_has_error(connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return;
    const xcb_window_t root = screens.data->root;
    m_manager = atom("CLIPBOARD_MANAGER");
    m_clipboard = atom("CLIPBOARD");
    m_saveTargets = atom("SAVE_TARGETS");
    m_targets = atom("TARGETS");
    m_timestamp = atom("TIMESTAMP");
    m_null = atom("NULL");
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_manager), nullptr));
    // A failed owner query also gives up, as well as an existing manager.
    if (!owner || owner->owner != XCB_WINDOW_NONE)
        return; // another manager runs

    m_window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // A 1×1 input-only window that reports property changes to this connection, so the server's
    // time can be learned.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screens.data->root_visual, XCB_CW_EVENT_MASK, &events);
    // A selection is taken with a real time stamp: the server's, from a property change of ours.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, m_window, m_timestamp, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
    // Blocks until that notify arrives and drops any other event before it; & 0x7f clears the bit
    // that marks sent events.
    while (const Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection)}) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            m_since = reinterpret_cast<const xcb_property_notify_event_t *>(event.get())->time;
            break;
        }
    }
    // Setting an owner has no reply, so the owner is read back: a client that took it first, or a
    // newer time stamp, leaves another owner.
    xcb_set_selection_owner(connection, m_window, m_manager, m_since);
    const Reply<xcb_get_selection_owner_reply_t> taken(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_manager), nullptr));
    m_managing = taken && taken->owner == m_window;
    if (!m_managing)
        return;
    // Told to whoever waits for a manager to appear.
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = root;
    // The MANAGER message's data words are the time, the selection and the owning window.
    announce.type = atom("MANAGER");
    announce.data.data32[0] = m_since;
    announce.data.data32[1] = m_manager;
    announce.data.data32[2] = m_window;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&announce));
    xcb_flush(connection);
    // The Qt event loop calls readEvents whenever the connection's descriptor becomes readable.
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11ClipboardManager::readEvents);
}

X11ClipboardManager::~X11ClipboardManager()
{
    // Waiting keeps the thread from outliving its HandOver, and the NONE reply means the
    // requesting program does not go on waiting.
    if (m_handOver) {
        m_handOver->thread->wait();
        notify(m_handOver->request, XCB_ATOM_NONE);
    }
    // The connection closes with the object: the selection is free for the next manager.
}

void X11ClipboardManager::setReadLimits(qsizetype otherBytes, qsizetype imageBytes)
{
    m_otherLimit = otherBytes;
    m_imageLimit = imageBytes;
}

xcb_atom_t X11ClipboardManager::atom(const char *name) const
{
    xcb_connection_t *connection = m_connection.get();
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    // A failed intern gives XCB_ATOM_NONE.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void X11ClipboardManager::readEvents()
{
    xcb_connection_t *connection = m_connection.get();
    // Events are drained until none are queued, since xcb may already hold events read from the
    // socket, and the notifier fires only for new bytes.
    while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<const xcb_selection_request_event_t *>(event.get()));
            break;
        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<const xcb_selection_clear_event_t *>(event.get())->selection == m_manager)
                m_managing = false; // another manager took over
            break;
        default:
            break;
        }
    }
    // A broken connection would leave its descriptor readable for good, so the notifier is turned
    // off.
    if (xcb_connection_has_error(connection)) {
        m_managing = false;
        m_notifier->setEnabled(false);
    }
}

void X11ClipboardManager::answer(const xcb_selection_request_event_t &asked)
{
    xcb_selection_request_event_t request = asked;
    if (request.property == XCB_ATOM_NONE)
        request.property = request.target; // as older programs ask
    xcb_connection_t *connection = m_connection.get();
    // Requests for another selection, or after the role was lost, are refused.
    if (request.selection != m_manager || !m_managing)
        return notify(request, XCB_ATOM_NONE);
    if (request.target == m_targets) {
        // Three targets are offered: TARGETS, SAVE_TARGETS and TIMESTAMP.
        const xcb_atom_t targets[] = {m_targets, m_saveTargets, m_timestamp};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32, 3,
                            targets);
        return notify(request, request.property);
    }
    if (request.target == m_timestamp) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_INTEGER, 32, 1,
                            &m_since);
        return notify(request, request.property);
    }
    // No notify is sent here: finishHandOver, or the destructor, answers the SAVE_TARGETS request
    // later.
    if (request.target == m_saveTargets)
        return startHandOver(request);
    notify(request, XCB_ATOM_NONE);
}

// A client's resource ids share the bits outside resource_id_mask. For example, with mask
// 0x001fffff, windows 0x04a00003 and 0x04a0001c share the base 0x04a00000, so a requestor window
// other than the owner still counts as the same program.
bool X11ClipboardManager::sameClient(xcb_window_t first, xcb_window_t second) const
{
    const uint32_t mask = xcb_get_setup(m_connection.get())->resource_id_mask;
    return (first & ~mask) == (second & ~mask);
}

void X11ClipboardManager::startHandOver(const xcb_selection_request_event_t &request)
{
    xcb_connection_t *connection = m_connection.get();
    // Only the program that owns the clipboard hands it over, and one at a time.
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_clipboard), nullptr));
    // Refused when a hand-over already runs, nobody owns CLIPBOARD, the requestor is another
    // program, or the read gate says no.
    if (m_handOver || !owner || owner->owner == XCB_WINDOW_NONE || !sameClient(owner->owner, request.requestor)
        || (m_mayRead && !m_mayRead()))
        return notify(request, XCB_ATOM_NONE);

    m_handOver.reset(new HandOver{request, owner->owner, {}, m_otherLimit, m_imageLimit, {}, nullptr});
    // The targets it wants kept, when it lists them in the property it named.
    const Reply<xcb_get_property_reply_t> listed(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, request.requestor, request.property, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (listed && listed->type == XCB_ATOM_ATOM && listed->format == 32) {
        m_handOver->listed = atomNames(connection, QByteArray(static_cast<const char *>(xcb_get_property_value(listed.get())),
                                                              xcb_get_property_value_length(listed.get())));
    }
    HandOver *handOver = m_handOver.get();
    // The lambda holds a raw pointer; the HandOver outlives the thread because finishHandOver and
    // the destructor both wait for it before it is freed.
    handOver->thread.reset(QThread::create([handOver] { handOver->readFormats(); }));
    // finished is emitted on the worker thread, so Qt's automatic connection queues finishHandOver
    // onto this object's thread.
    connect(handOver->thread.get(), &QThread::finished, this, &X11ClipboardManager::finishHandOver);
    handOver->thread->start();
}

void X11ClipboardManager::finishHandOver()
{
    // Moving it out clears m_handOver, so a new hand-over may start; the wait makes sure the
    // thread is done before the HandOver is deleted.
    const std::unique_ptr<HandOver> handOver = std::move(m_handOver);
    handOver->thread->wait();
    const xcb_selection_request_event_t &request = handOver->request;
    xcb_connection_t *connection = m_connection.get();
    // Taken over only from the program that asked: not when another one copied meanwhile.
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_clipboard), nullptr));
    // Kept only when something was read and the same window still owns CLIPBOARD.
    const bool kept = !handOver->read.isEmpty() && owner && owner->owner == handOver->owner;
    if (kept) {
        m_keep(handOver->read);
        // A zero-length property of type NULL tells the requestor that its targets were saved.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, m_null, 32, 0, nullptr);
    }
    notify(request, kept ? request.property : xcb_atom_t(XCB_ATOM_NONE));
    readEvents(); // events read along with the replies above
}

void X11ClipboardManager::notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
{
    // The server sends 32 bytes of whatever event it is given.
    union {
        xcb_selection_notify_event_t notify;
        char bytes[32];
    } event{};
    event.notify.response_type = XCB_SELECTION_NOTIFY;
    event.notify.time = request.time;
    event.notify.requestor = request.requestor;
    event.notify.selection = request.selection;
    event.notify.target = request.target;
    event.notify.property = property;
    // An empty event mask sends the event to the client that created the requestor window,
    // whatever events it selected.
    xcb_send_event(m_connection.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
    xcb_flush(m_connection.get());
}

} // namespace tesmor
