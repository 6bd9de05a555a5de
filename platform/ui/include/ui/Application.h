// The application's scenes, windows and view controllers as a plain model that the screens keep in
// step with what is shown; C++ finds here where to present from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

enum class ActivationState {
    unattached = -1,
    foregroundActive = 0,
    foregroundInactive = 1,
    background = 2
};

struct ViewController {
    enum class Kind { plain, navigation, tabBar };
    Kind kind = Kind::plain;
    std::string name;
    std::vector<std::shared_ptr<ViewController>>
        viewControllers;                        // navigation stack bottom→top, or tabs
    int selectedIndex = 0;                      // tab bars; may be out of range
    std::shared_ptr<ViewController> presented;  // presentedViewController
    std::weak_ptr<ViewController> presenting;

    // Forgets this controller in what it presents, so that `presenting` never names a dead one.
    ~ViewController();
};

struct Window {
    bool isKeyWindow = false;
    std::shared_ptr<ViewController> rootViewController;
};

struct Scene {
    bool isWindowScene = true;
    ActivationState activationState = ActivationState::unattached;
    std::vector<std::shared_ptr<Window>> windows;
};

class Application {
  public:
    std::vector<std::shared_ptr<Scene>> connectedScenes;  // iteration order = vector order
    static Application& shared();                         // main thread only

    // The key window of the first foreground-active window scene, and the top view controller
    // reached from its root; each looks afresh, on shared() or on a given model.
    static std::shared_ptr<Window> currentKeyWindow();
    static std::shared_ptr<ViewController> topViewController();
    static std::shared_ptr<Window> currentKeyWindow(const Application& app);
    static std::shared_ptr<ViewController> topViewController(const Application& app);
};

// Presents `vc` from `from`; false (nothing changes) when `from` already presents something, when
// `vc` is missing, is `from` itself or is already presented elsewhere.
bool present(ViewController& from, std::shared_ptr<ViewController> vc);
// Dismisses `vc` and whatever it presents, clearing its presenter's `presented`.
void dismiss(ViewController& vc);

// The screens (a later task) show and hide presented controllers; they subscribe here. Observers
// hear of each presentation (true) and of each dismissed controller (false), the topmost first.
// Main thread.
int addPresentationObserver(
    std::function<void(const std::shared_ptr<ViewController>& vc, bool presented)>);
void removePresentationObserver(int token);

}  // namespace ui
