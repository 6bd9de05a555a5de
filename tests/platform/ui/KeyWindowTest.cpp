/*
 * Table-driven tests of Application::currentKeyWindow and Application::topViewController over
 * models of scenes, windows and view controllers built by hand. The builders plain, container,
 * nav, tabs, window and scene assemble each model inside a lambda, and presenting links a
 * presentation chain directly. Each row names the expected key window by its root's name through
 * describe, and the expected top controller by its name. The rows fix the rules: only the first
 * window scene that is foreground active is searched, presented links are followed to the end of
 * the chain, and a navigation or tab-bar container is unwrapped one level only. A second test
 * checks that the overloads without arguments read Application::shared().
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/Application.h"

using namespace ui;

namespace {

using VC = std::shared_ptr<ViewController>;
using State = ActivationState;

// Only the name is set; every other field keeps its default.
VC plain(const std::string& name) {
    auto vc = std::make_shared<ViewController>();
    vc->name = name;
    return vc;
}

// `selected` defaults to 0 and matters only for tab bars in these rows.
VC container(ViewController::Kind kind, const std::string& name, std::vector<VC> children,
             int selected = 0) {
    auto vc = plain(name);
    vc->kind = kind;
    vc->viewControllers = std::move(children);
    vc->selectedIndex = selected;
    return vc;
}

// The rows expect a navigation controller to give index 0 of its stack, the bottom, not the last
// entry.
VC nav(const std::string& name, std::vector<VC> stack) {
    return container(ViewController::Kind::navigation, name, std::move(stack));
}

VC tabs(const std::string& name, std::vector<VC> children, int selected) {
    return container(ViewController::Kind::tabBar, name, std::move(children), selected);
}

// `root` may be null, as the last row uses.
std::shared_ptr<Window> window(bool key, VC root) {
    auto w = std::make_shared<Window>();
    w->isKeyWindow = key;
    w->rootViewController = std::move(root);
    return w;
}

// `isWindowScene` false models a scene of another kind, which the search passes over.
std::shared_ptr<Scene> scene(State state, std::vector<std::shared_ptr<Window>> windows,
                             bool isWindowScene = true) {
    auto s = std::make_shared<Scene>();
    s->activationState = state;
    s->isWindowScene = isWindowScene;
    s->windows = std::move(windows);
    return s;
}

// A presentation chain without going through present(), as a model the screens keep.
VC presenting(VC from, VC to) {
    // Writes both links directly, so no presentation observer hears of it and present()'s refusals
    // don't apply; `from` owns `to` through presented, while the back link is weak.
    from->presented = to;
    to->presenting = from;
    return from;
}

struct Expected {
    std::string
        keyWindow;    // the name of the key window's root, "-" for a window without root, "" none
    std::string top;  // the name of the top view controller, "" for none
};

struct Case {
    const char* name;
    // A function, so each case builds its objects only when the loop runs it.
    std::function<Application()> model;
    Expected expected;
};

// Names windows by their root so that a row can say which one it expects.
std::string describe(const std::shared_ptr<Window>& w) {
    // "" means no window and "-" a window without a root, as Expected documents.
    if (!w) return "";
    return w->rootViewController ? w->rootViewController->name : "-";
}

TEST(KeyWindowAndTopViewController, Table) {
    // Builds a standalone Application value, separate from Application::shared().
    const auto app = [](std::vector<std::shared_ptr<Scene>> scenes) {
        Application a;
        a.connectedScenes = std::move(scenes);
        return a;
    };
    // Tab example: tabs("tabs", {nav("n", {r, x}), p}, 0) selects index 0, the navigation
    // controller, which is unwrapped to its bottom r; selections of 5 or -1 fall outside the
    // children and give no top at all.
    const Case cases[] = {
        {"the second window is key",
         [&] {
             return app({scene(State::foregroundActive,
                               {window(false, plain("w1")), window(true, plain("w2"))})});
         },
         {"w2", "w2"}},
        {"no foreground-active scene",
         [&] {
             return app({scene(State::foregroundInactive, {window(true, plain("fi"))}),
                         scene(State::background, {window(true, plain("bg"))}),
                         scene(State::unattached, {window(true, plain("un"))})});
         },
         {"", ""}},
        {"an active scene after inactive ones",
         [&] {
             return app({scene(State::foregroundInactive, {window(true, plain("fi"))}),
                         scene(State::foregroundActive, {window(true, plain("fa"))})});
         },
         {"fa", "fa"}},
        {"a scene of another kind first",
         [&] {
             return app({scene(State::foregroundActive, {window(true, plain("other"))}, false),
                         scene(State::foregroundActive, {window(true, plain("w"))})});
         },
         {"w", "w"}},
        {"only the first window scene is looked at",
         [&] {
             // The first scene is a foreground-active window scene with no key window, so the
             // search stops there and the key window of the second scene is never reached.
             return app({scene(State::foregroundActive, {window(false, plain("notKey"))}),
                         scene(State::foregroundActive, {window(true, plain("w"))})});
         },
         {"", ""}},
        {"no scenes", [&] { return app({}); }, {"", ""}},
        {"a presented chain",
         [&] {
             // root presents A and A presents B: the key window is still named by root, while the
             // top follows the presented links to B.
             auto root = plain("root");
             auto a = plain("A");
             presenting(root, a);
             presenting(a, plain("B"));
             return app({scene(State::foregroundActive, {window(true, root)})});
         },
         {"root", "B"}},
        {"a navigation root gives the bottom of its stack",
         [&] {
             return app(
                 {scene(State::foregroundActive,
                        {window(true, nav("nav", {plain("v1"), plain("v2"), plain("v3")}))})});
         },
         {"nav", "v1"}},
        {"an empty navigation stack",
         [&] { return app({scene(State::foregroundActive, {window(true, nav("nav", {}))})}); },
         {"nav", ""}},
        {"a tab whose selection is a navigation controller",
         [&] {
             return app(
                 {scene(State::foregroundActive,
                        {window(true, tabs("tabs", {nav("n", {plain("r"), plain("x")}), plain("p")},
                                           0))})});
         },
         {"tabs", "r"}},
        {"a tab whose selection is plain",
         [&] {
             return app(
                 {scene(State::foregroundActive,
                        {window(true, tabs("tabs", {nav("n", {plain("r")}), plain("p")}, 1))})});
         },
         {"tabs", "p"}},
        {"a tab whose selection is an empty navigation controller",
         [&] {
             return app(
                 {scene(State::foregroundActive, {window(true, tabs("tabs", {nav("n", {})}, 0))})});
         },
         {"tabs", ""}},
        {"a tab selection out of range",
         [&] {
             return app({scene(State::foregroundActive,
                               {window(true, tabs("tabs", {plain("a"), plain("b")}, 5))})});
         },
         {"tabs", ""}},
        {"a negative tab selection",
         [&] {
             return app(
                 {scene(State::foregroundActive, {window(true, tabs("tabs", {plain("a")}, -1))})});
         },
         {"tabs", ""}},
        {"a tab bar without tabs",
         [&] { return app({scene(State::foregroundActive, {window(true, tabs("tabs", {}, 0))})}); },
         {"tabs", ""}},
        {"a navigation controller in a navigation controller is not unwrapped",
         [&] {
             // Unwrapping stops after one level: outer's bottom entry is inner, returned as it is
             // rather than as a.
             return app(
                 {scene(State::foregroundActive,
                        {window(true, nav("outer", {nav("inner", {plain("a")}), plain("b")}))})});
         },
         {"outer", "inner"}},
        {"a tab bar in a tab bar is not unwrapped",
         [&] {
             return app(
                 {scene(State::foregroundActive,
                        {window(true, tabs("outer", {tabs("inner", {plain("a")}, 0)}, 0))})});
         },
         {"outer", "inner"}},
        {"a chain ending at a navigation controller",
         [&] {
             auto root = plain("root");
             presenting(root, nav("sheet", {plain("n1"), plain("n2")}));
             return app({scene(State::foregroundActive, {window(true, root)})});
         },
         {"root", "n1"}},
        {"what the chosen child presents is not followed",
         [&] {
             // The chain is followed before unwrapping, not after: nav unwraps to child, and
             // child's presented sheet is ignored, unlike the root's chain in the row before.
             auto child = plain("child");
             presenting(child, plain("childSheet"));
             return app({scene(State::foregroundActive, {window(true, nav("nav", {child}))})});
         },
         {"nav", "child"}},
        {"a key window without a root",
         [&] { return app({scene(State::foregroundActive, {window(true, nullptr)})}); },
         {"-", ""}},
    };
    // SCOPED_TRACE adds the row's name to any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Application model = c.model();
        EXPECT_EQ(describe(Application::currentKeyWindow(model)), c.expected.keyWindow);
        const auto top = Application::topViewController(model);
        // A null top is compared as "".
        EXPECT_EQ(top ? top->name : "", c.expected.top);
    }
}

// Works on the process-wide shared application, so it empties its scenes at the end to leave no
// state for other tests in the binary.
TEST(KeyWindowAndTopViewController, SharedApplicationIsTheDefault) {
    auto root = plain("ContentView");
    Application::shared().connectedScenes = {scene(State::foregroundActive, {window(true, root)})};
    // Both overloads must return the same window pointer.
    EXPECT_EQ(Application::currentKeyWindow(),
              Application::currentKeyWindow(Application::shared()));
    EXPECT_EQ(Application::topViewController(), root);
    // Changing the scene's state in place is seen at the next call, so the results come from the
    // current state each time.
    Application::shared().connectedScenes.front()->activationState = State::background;
    EXPECT_EQ(Application::currentKeyWindow(), nullptr);
    EXPECT_EQ(Application::topViewController(), nullptr);
    Application::shared().connectedScenes.clear();
}

}  // namespace
