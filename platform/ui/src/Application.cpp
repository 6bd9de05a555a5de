#include "ui/Application.h"

#include <map>
#include <mutex>

namespace ui {

namespace {

using PresentationObserver = std::function<void(const std::shared_ptr<ViewController>&, bool)>;

std::mutex gObserversMutex;
std::map<int, std::shared_ptr<const PresentationObserver>> gObservers;
int gNextToken = 1;

void notifyPresentation(const std::shared_ptr<ViewController>& vc, bool presented) {
    std::vector<std::shared_ptr<const PresentationObserver>> observers;
    {
        std::lock_guard lock(gObserversMutex);
        for (const auto& [token, observer] : gObservers) observers.push_back(observer);
    }
    // From a copy: an observer may add or remove observers while it runs.
    for (const auto& observer : observers) (*observer)(vc, presented);
}

// The first element of a navigation controller's stack, or nothing for an empty stack.
std::shared_ptr<ViewController> navigationRoot(const ViewController& nav) {
    return nav.viewControllers.empty() ? nullptr : nav.viewControllers.front();
}

}  // namespace

ViewController::~ViewController() {
    if (!presented) return;
    const auto presenter = presented->presenting.lock();
    if (!presenter || presenter.get() == this) presented->presenting.reset();
}

Application& Application::shared() {
    static Application app;
    return app;
}

std::shared_ptr<Window> Application::currentKeyWindow() {
    return currentKeyWindow(shared());
}

std::shared_ptr<ViewController> Application::topViewController() {
    return topViewController(shared());
}

std::shared_ptr<Window> Application::currentKeyWindow(const Application& app) {
    for (const auto& scene : app.connectedScenes) {
        if (!scene || scene->activationState != ActivationState::foregroundActive) continue;
        if (!scene->isWindowScene) continue;
        // Only the first foreground-active window scene is looked at, key window or not.
        for (const auto& window : scene->windows) {
            if (window && window->isKeyWindow) return window;
        }
        return nullptr;
    }
    return nullptr;
}

std::shared_ptr<ViewController> Application::topViewController(const Application& app) {
    const auto window = currentKeyWindow(app);
    if (!window) return nullptr;
    auto top = window->rootViewController;
    if (!top) return nullptr;
    while (top->presented) top = top->presented;

    // Classified once: nested navigation or tab bar controllers are not unwrapped further.
    switch (top->kind) {
        case ViewController::Kind::navigation:
            return navigationRoot(*top);
        case ViewController::Kind::tabBar: {
            const auto& tabs = top->viewControllers;
            if (top->selectedIndex < 0 || size_t(top->selectedIndex) >= tabs.size()) return nullptr;
            const auto& selected = tabs[size_t(top->selectedIndex)];
            if (selected && selected->kind == ViewController::Kind::navigation)
                return navigationRoot(*selected);
            return selected;
        }
        case ViewController::Kind::plain:
            break;
    }
    return top;
}

bool present(ViewController& from, std::shared_ptr<ViewController> vc) {
    if (!vc || vc.get() == &from || from.presented || !vc->presenting.expired()) return false;
    from.presented = vc;
    // `from` is not known as a shared_ptr here; the link shares vc's ownership and points at
    // `from`, and ~ViewController clears it when `from` goes first.
    vc->presenting = std::shared_ptr<ViewController>(vc, &from);
    notifyPresentation(vc, true);
    return true;
}

void dismiss(ViewController& vc) {
    if (vc.presented) dismiss(*vc.presented);
    const auto presenter = vc.presenting.lock();
    vc.presenting.reset();
    if (!presenter || presenter->presented.get() != &vc) return;
    // Held until the observers have heard of it: the presenter may have been its last owner.
    const auto dismissed = std::move(presenter->presented);
    presenter->presented.reset();
    notifyPresentation(dismissed, false);
}

int addPresentationObserver(
    std::function<void(const std::shared_ptr<ViewController>& vc, bool presented)> observer) {
    std::lock_guard lock(gObserversMutex);
    const int token = gNextToken++;
    gObservers.emplace(token, std::make_shared<const PresentationObserver>(std::move(observer)));
    return token;
}

void removePresentationObserver(int token) {
    std::lock_guard lock(gObserversMutex);
    gObservers.erase(token);
}

}  // namespace ui
