/*
 * Mirrors the QML shell in the application model: one scene with one window and a root controller,
 * registered with the application at construction. The Qt window's exposure and visibility,
 * together with the application state, drive the scene's activation state. Presentations live in a
 * map from id to controller and popup. Shell popups create controllers through willPresent. C++
 * presentations seen by the presentation observer get an id and go to the shell through
 * presentationRequested. Closing either side removes the entry and dismisses or closes the other.
 * StoreReview prompts become queued reviewPromptRequested signals.
 */
#include "UiBridge.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QJSEngine>
#include <QStandardPaths>

#include "foundation/LocalizedStrings.h"
#include "ui/StoreReview.h"

namespace ui {

namespace {

QVariantMap itemMap(const ShareItem& item) {
    // The shell's share sheet passes this map back through performShareAction.
    return {{"kind", item.kind == ShareItem::Kind::file ? "file" : "text"}, {"value", item.value}};
}

}  // namespace

UiBridge* UiBridge::instance() {
    // Never destroyed: the model and the observers it registered live as long as the process.
    static UiBridge* bridge = new UiBridge;
    return bridge;
}

UiBridge* UiBridge::create(QQmlEngine*, QJSEngine*) {
    UiBridge* bridge = instance();
    // Keeps the QML engine from deleting the singleton when the engine is torn down.
    QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
    return bridge;
}

UiBridge::UiBridge()
    : scene_(std::make_shared<Scene>()),
      window_(std::make_shared<Window>()),
      root_(std::make_shared<ViewController>()) {
    root_->name = kRootName;
    window_->rootViewController = root_;
    scene_->isWindowScene = true;
    scene_->windows = {window_};
    Application::shared().connectedScenes.push_back(scene_);

    presentationObserver_ =
        addPresentationObserver([this](const std::shared_ptr<ViewController>& vc, bool presented) {
            controllerPresented(vc, presented);
        });
    reviewObserver_ = StoreReview::addPromptObserver([this] {
        // Queued, so the signal reaches QML after the review request has returned, on the bridge's
        // thread.
        QMetaObject::invokeMethod(this, &UiBridge::reviewPromptRequested, Qt::QueuedConnection);
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &UiBridge::updateActivationState);
}

UiBridge::~UiBridge() {
    removePresentationObserver(presentationObserver_);
    StoreReview::removePromptObserver(reviewObserver_);
}

void UiBridge::setUpIconTheme() {
    QStringList paths;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // Follows the XDG base directory defaults when the variables are unset or empty.
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + "/.local/share";
    paths << dataHome + "/icons";
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = "/usr/local/share:/usr/share";
    for (const QString& dir : dataDirs.split(':', Qt::SkipEmptyParts)) paths << dir + "/icons";
    paths << ":/icons";
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName("Adwaita");
}

ActivationState UiBridge::activationStateFor(Qt::ApplicationState state,
                                             QWindow::Visibility visibility) {
    // The desktop never reports the application hidden; a minimised or hidden window is.
    if (visibility == QWindow::Minimized || visibility == QWindow::Hidden)
        return ActivationState::background;
    // For example, an active application with a maximised window is foregroundActive; any other
    // application state, such as suspended, counts as background.
    switch (state) {
        case Qt::ApplicationActive:
            return ActivationState::foregroundActive;
        case Qt::ApplicationInactive:
            return ActivationState::foregroundInactive;
        default:
            return ActivationState::background;
    }
}

void UiBridge::attachWindow(QWindow* window) {
    // Attaching the same window again does nothing; a different one first removes the old window's
    // filter and connections.
    if (qtWindow_ == window) return;
    if (qtWindow_) {
        qtWindow_->removeEventFilter(this);
        disconnect(qtWindow_, nullptr, this, nullptr);
    }
    qtWindow_ = window;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QWindow::visibilityChanged, this, &UiBridge::updateActivationState);
        // A destroyed window makes the scene re-evaluate; once the QPointer is null its visibility
        // counts as hidden.
        connect(window, &QObject::destroyed, this, &UiBridge::updateActivationState);
        // Covers a window that is already on screen when it is attached.
        if (window->isExposed()) markShown();
    }
    updateActivationState();
}

bool UiBridge::eventFilter(QObject* watched, QEvent* event) {
    // Only an Expose that leaves the attached window actually exposed counts as the first show.
    if (event->type() == QEvent::Expose && watched == qtWindow_ && qtWindow_->isExposed())
        markShown();
    return QObject::eventFilter(watched, event);
}

void UiBridge::markShown() {
    if (shown_) return;
    shown_ = true;
    // Key from the first show on; later state changes move the scene, never the key flag.
    window_->isKeyWindow = true;
    updateActivationState();
}

void UiBridge::updateActivationState() {
    // Before the first show the scene stays unattached, whatever Qt reports.
    if (!shown_) {
        scene_->activationState = ActivationState::unattached;
        return;
    }
    const auto visibility = qtWindow_ ? qtWindow_->visibility() : QWindow::Hidden;
    scene_->activationState = activationStateFor(QGuiApplication::applicationState(), visibility);
}

std::map<int, UiBridge::Presentation>::iterator UiBridge::findByPopup(QObject* popup) {
    for (auto it = presentations_.begin(); it != presentations_.end(); ++it) {
        if (it->second.popup == popup) return it;
    }
    return presentations_.end();
}

void UiBridge::willPresent(QObject* popup, const QString& name, int presentationId) {
    // A null popup, or one already tracked, is ignored, so a repeated aboutToShow registers
    // nothing twice.
    if (!popup || findByPopup(popup) != presentations_.end()) return;
    if (presentationId != 0) {
        const auto it = presentations_.find(presentationId);
        if (it == presentations_.end() || it->second.popup || it->second.controller.expired()) {
            // Dismissed (or taken) before the shell got to it: the popup has nothing to show.
            QMetaObject::invokeMethod(popup, "close", Qt::QueuedConnection);
            return;
        }
        it->second.popup = popup;
        it->second.guard = popup;
    } else {
        auto vc = std::make_shared<ViewController>();
        vc->name = name.toStdString();
        // A shell popup is presented from the topmost controller, found by following the presented
        // chain from the root.
        ViewController* from = root_.get();
        while (from->presented) from = from->presented.get();
        // The flag tells controllerPresented that this presentation came from the shell, so no
        // presentationRequested is sent back for it.
        presentingFromShell_ = true;
        const bool presented = present(*from, vc);
        presentingFromShell_ = false;
        // When present refuses, the popup stays untracked, and closing it later dismisses nothing.
        if (!presented) return;
        presentations_[nextId_++] = {vc, popup, popup};
    }
    // UniqueConnection gives one destroyed connection per popup, even if the popup is registered
    // again after a dismissal.
    connect(popup, &QObject::destroyed, this, &UiBridge::popupDestroyed, Qt::UniqueConnection);
}

void UiBridge::popupDestroyed(QObject* popup) {
    didDismiss(popup);
}

void UiBridge::didDismiss(QObject* popup) {
    const auto it = findByPopup(popup);
    if (it == presentations_.end()) return;
    // The controller is locked before the erase so it outlives the entry; erasing first keeps the
    // dismissal's own notification from finding and closing this popup.
    const auto vc = it->second.controller.lock();
    presentations_.erase(it);
    // Also dismisses what it presents; their popups close through controllerPresented.
    if (vc) dismiss(*vc);
}

void UiBridge::controllerPresented(const std::shared_ptr<ViewController>& vc, bool presented) {
    if (presented) {
        // Presentations started by willPresent already have their entry.
        if (presentingFromShell_) return;
        QVariantMap presentation;
        // Only the share sheet being presented right now gets its item and actions; other C++
        // presentations carry just id and name.
        if (vc.get() == pendingController_) presentation = pendingPresentation_;
        const int id = nextId_++;
        presentation["id"] = id;
        presentation["name"] = QString::fromStdString(vc->name);
        // No popup yet: willPresent fills it in when the shell's popup reports this id.
        presentations_[id] = {vc, nullptr, nullptr};
        // Queued: the presenter (an advertisement, say) finishes its own bookkeeping first.
        QMetaObject::invokeMethod(
            this, [this, presentation] { emit presentationRequested(presentation); },
            Qt::QueuedConnection);
        return;
    }
    for (auto it = presentations_.begin(); it != presentations_.end(); ++it) {
        if (it->second.controller.lock() != vc) continue;
        // The guard is copied before the erase and the close is queued, so a later didDismiss from
        // that popup finds no entry and does nothing.
        const QPointer<QObject> popup = it->second.guard;
        presentations_.erase(it);
        if (popup) QMetaObject::invokeMethod(popup, "close", Qt::QueuedConnection);
        return;
    }
}

QString UiBridge::topViewControllerName() const {
    const auto top = Application::topViewController();
    return top ? QString::fromStdString(top->name) : QString();
}

QString UiBridge::localized(const QString& key) const {
    return foundation::localizedString(key);
}

bool UiBridge::presentShareSheet(const ShareItem& item, ViewController& from) {
    auto vc = std::make_shared<ViewController>();
    vc->name = kShareSheetName;
    QVariantList actions;
    for (const QString& action : ShareActions::actionsFor(item)) actions << action;
    // Set only for the span of present, so controllerPresented can tell this controller apart from
    // other C++ presentations.
    pendingController_ = vc.get();
    pendingPresentation_ = {{"item", itemMap(item)}, {"actions", actions}};
    // present fails when from already presents something; the pending fields are cleared either
    // way.
    const bool presented = present(from, vc);
    pendingController_ = nullptr;
    pendingPresentation_.clear();
    return presented;
}

bool UiBridge::shareFile(const QString& path) {
    const auto top = Application::topViewController();
    return top && presentShareSheet({ShareItem::Kind::file, path}, *top);
}

bool UiBridge::shareText(const QString& text) {
    const auto top = Application::topViewController();
    return top && presentShareSheet({ShareItem::Kind::text, text}, *top);
}

bool UiBridge::performShareAction(const QString& action, const QVariantMap& item) {
    const QString kind = item.value("kind").toString();
    // Any other kind, including a missing one, is refused before ShareActions is called.
    if (kind != "file" && kind != "text") return false;
    return ShareActions::perform(action,
                                 {kind == "file" ? ShareItem::Kind::file : ShareItem::Kind::text,
                                  item.value("value").toString()});
}

void UiBridge::setReviewPageUrl(const QUrl& url) {
    if (reviewPageUrl_ == url) return;
    reviewPageUrl_ = url;
    emit reviewPageUrlChanged();
}

bool UiBridge::openReviewPage() {
    // An empty or invalid URL returns false without asking the desktop.
    return reviewPageUrl_.isValid() && !reviewPageUrl_.isEmpty() &&
           QDesktopServices::openUrl(reviewPageUrl_);
}

}  // namespace ui
