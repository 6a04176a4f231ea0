// Asks the window titled argv[1] to close, as a window manager's close button does
// (WM_DELETE_WINDOW). Waits up to argv[2] seconds for the window to appear. Exit 0 when sent.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Depth-first search from `window` for the first window whose name equals `title` exactly. A
// window is checked before its children, and the search stops at the first match. Returns 0 when
// nothing matches or when the tree query fails.
Window findNamed(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name;
        // The fetched name is freed before any return, so a match does not leak it.
        XFree(name);
        if (match) {
            return window;
        }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return 0;
    }
    Window found = 0;
    // The `!found` guard stops the scan of later siblings once an earlier subtree has produced a
    // match.
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = findNamed(display, children[i], title);
    }
    if (children) {
        XFree(children);
    }
    return found;
}

// A window can be found before it is mapped, so the wait loop also requires it to be viewable
// before sending the close request.
bool isViewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: close_window TITLE SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "close_window: no X display\n");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    Window window = 0;
    // The tree is searched again every 100 ms until a viewable match appears or the deadline
    // passes. Exit code 1 means a timeout; 2 means a usage or display error.
    while (!window || !isViewable(display, window)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "close_window: no window titled %s\n", argv[1]);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = findNamed(display, DefaultRootWindow(display), argv[1]);
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // Follows the WM_PROTOCOLS convention. Format 32 makes the data longs, and data.l[0] names the
    // WM_DELETE_WINDOW protocol, so the client handles it like a close button.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. XFlush sends
    // it before the display is closed.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
