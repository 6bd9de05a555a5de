// Keeps the application model (scene, key window, presented controllers) in step with what the QML
// shell shows, and carries presentations that C++ starts (share sheets, advertisements, review
// prompts) to the shell. Exposed to QML as the singleton `Ui`. Main thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>
#include <map>
#include <memory>

#include "ShareActions.h"
#include "ui/Application.h"

class QQmlEngine;
class QJSEngine;

namespace ui {

class UiBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Ui)
    QML_SINGLETON
    Q_PROPERTY(
        QUrl reviewPageUrl READ reviewPageUrl WRITE setReviewPageUrl NOTIFY reviewPageUrlChanged)

  public:
    static constexpr const char* kRootName = "ContentView";
    static constexpr const char* kShareSheetName = "ShareSheet";

    // The one bridge; made on first use, after the application object, and never destroyed.
    static UiBridge* instance();
    static UiBridge* create(QQmlEngine*, QJSEngine*);
    // Freedesktop icons by name on every platform plugin (offscreen searches only ":/icons").
    static void setUpIconTheme();
    static ActivationState activationStateFor(Qt::ApplicationState state,
                                              QWindow::Visibility visibility);

    // The window of the one scene; it becomes key once shown, and the scene follows its state.
    Q_INVOKABLE void attachWindow(QWindow* window);
    // A popup standing for a presentation: from its aboutToShow and closed. A popup opened for a
    // presentation that C++ started passes that presentation's id.
    Q_INVOKABLE void willPresent(QObject* popup, const QString& name, int presentationId = 0);
    Q_INVOKABLE void didDismiss(QObject* popup);
    Q_INVOKABLE QString topViewControllerName() const;
    Q_INVOKABLE QString localized(const QString& key) const;

    // The share sheet for a file or a text, presented from the top view controller; false (and
    // nothing shown) when there is none or it already presents something.
    Q_INVOKABLE bool shareFile(const QString& path);
    Q_INVOKABLE bool shareText(const QString& text);
    // The share sheet for `item`, presented from `from`; false when `from` already presents.
    bool presentShareSheet(const ShareItem& item, ViewController& from);
    // `item` as the share sheet's presentation carries it: {kind: "file"|"text", value}.
    Q_INVOKABLE bool performShareAction(const QString& action, const QVariantMap& item);

    QUrl reviewPageUrl() const { return reviewPageUrl_; }
    void setReviewPageUrl(const QUrl& url);
    // The review prompt's Submit; false when no page is configured or the desktop refused.
    Q_INVOKABLE bool openReviewPage();

    const std::shared_ptr<ViewController>& rootViewController() const { return root_; }

  signals:
    // {id, name} and, for share sheets, {item, actions}. The shell opens the matching popup,
    // which passes `id` to willPresent; closing it dismisses the controller.
    void presentationRequested(const QVariantMap& presentation);
    void reviewPromptRequested();
    void reviewPageUrlChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Presentation {
        std::weak_ptr<ViewController> controller;
        QObject* popup = nullptr;  // the key; `guard` tells whether it still lives
        QPointer<QObject> guard;
    };

    UiBridge();
    ~UiBridge() override;
    void popupDestroyed(QObject* popup);
    void controllerPresented(const std::shared_ptr<ViewController>& vc, bool presented);
    void markShown();
    void updateActivationState();
    std::map<int, Presentation>::iterator findByPopup(QObject* popup);

    std::shared_ptr<Scene> scene_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_;
    QPointer<QWindow> qtWindow_;
    bool shown_ = false;
    std::map<int, Presentation> presentations_;
    int nextId_ = 1;
    bool presentingFromShell_ = false;
    // What the next C++ presentation carries to the shell (set around ui::present).
    ViewController* pendingController_ = nullptr;
    QVariantMap pendingPresentation_;
    int presentationObserver_ = 0;
    int reviewObserver_ = 0;
    QUrl reviewPageUrl_;
};

}  // namespace ui
