// The platform's store review request, with its own limit on how often it prompts.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "ui/Application.h"

namespace ui {

// The platform's review request: may show a small in-app prompt in the scene, or nothing; the
// caller learns nothing. At most three prompts in any 365 days, counted in a small stored file (a
// QSettings file in the user's config folder; tests point it elsewhere). A prompt is a notification
// to the prompt observers, which the screens (a later task) show as a small card. Only a
// foreground-active window scene can show one. Main thread.
class StoreReview {
  public:
    static void requestReview(const std::shared_ptr<Scene>& scene);
    // For screens and tests:
    static int addPromptObserver(std::function<void()> observer);
    static void removePromptObserver(int token);
    static void setStoreFilePath(const QString& path);  // tests; empty = default
    static int requestCount();                          // requests since start (tests)
};

}  // namespace ui
