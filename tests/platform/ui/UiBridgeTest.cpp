// The bridge's pure parts: the scene state a window shows, and the texts the share sheet hands on.
#include <gtest/gtest.h>

#include "ShareActions.h"
#include "UiBridge.h"

namespace {

using ui::ActivationState;
using ui::ShareActions;
using ui::UiBridge;

// activationStateFor combines Qt's application state with the window's visibility: an active
// application with a shown, non-minimised window is foregroundActive, an inactive one
// foregroundInactive, and a minimised or hidden window, a hidden application or a suspended one
// gives background.
TEST(UiBridge, SceneStateFollowsTheApplicationAndTheWindow) {
    struct Case {
        Qt::ApplicationState application;
        QWindow::Visibility window;
        ActivationState expected;
    };
    const Case cases[] = {
        {Qt::ApplicationActive, QWindow::Windowed, ActivationState::foregroundActive},
        {Qt::ApplicationActive, QWindow::FullScreen, ActivationState::foregroundActive},
        {Qt::ApplicationInactive, QWindow::Maximized, ActivationState::foregroundInactive},
        // The desktop reports no hidden application; a minimised or hidden window stands for it.
        {Qt::ApplicationActive, QWindow::Minimized, ActivationState::background},
        {Qt::ApplicationInactive, QWindow::Hidden, ActivationState::background},
        {Qt::ApplicationHidden, QWindow::Windowed, ActivationState::background},
        {Qt::ApplicationSuspended, QWindow::Windowed, ActivationState::background},
    };
    for (const Case& c : cases) {
        // Streaming both enums names the failing row.
        EXPECT_EQ(UiBridge::activationStateFor(c.application, c.window), c.expected)
            << c.application << " " << c.window;
    }
}

// The rows fix the rules: the first http or https link wins, the scheme is matched in any case and
// comes back lowercased with the host, the link ends at whitespace with its query kept, and other
// schemes or a scheme without a host give an empty URL.
TEST(ShareActions, FirstLinkFindsAWebLinkOrNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"Quorvelstrand https://example.com/app?id=1&x=2", "https://example.com/app?id=1&x=2"},
        {"see http://example.org/a and https://example.com/b", "http://example.org/a"},
        {"HTTPS://Example.com/x y", "https://example.com/x"},
        {"no link here", ""},
        {"ftp://example.com/file", ""},
        {"https:// broken", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ShareActions::firstLink(text).toString(), QString(expected)) << text;
    }
}

// Every reserved character is percent-encoded, '+' as %2B and a space as %20; a lone \n and \r\n
// both become %0D%0A, and non-ASCII text is encoded as its UTF-8 bytes.
TEST(ShareActions, MailtoBodyIsPercentEncodedWithCrlfBreaks) {
    const std::pair<const char*, const char*> cases[] = {
        {"A+B & C=D?", "mailto:?body=A%2BB%20%26%20C%3DD%3F"},
        {"one\ntwo\r\nthree", "mailto:?body=one%0D%0Atwo%0D%0Athree"},
        {"\xe5\x87\xa6\xe7\x90\x86", "mailto:?body=%E5%87%A6%E7%90%86"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(
            ShareActions::mailtoWithBody(QString::fromUtf8(body)).toString(QUrl::FullyEncoded),
            QString(expected))
            << body;
    }
}

}  // namespace
