/*
 * Derives a scene phase from the application state and an optional window's visibility. It
 * recomputes the phase on either's change signal and emits phaseChanged only when the phase
 * differs.
 */
#include "ScenePhase.h"

#include <QGuiApplication>

namespace qv {

namespace {

QWindow::Visibility visibilityOf(const QWindow* window) {
    // Without a window only the application's state counts.
    return window ? window->visibility() : QWindow::Windowed;
}

}  // namespace

ScenePhase::ScenePhase(QObject* parent)
    : QObject(parent),
      phase_(phaseFor(qGuiApp ? QGuiApplication::applicationState() : Qt::ApplicationInactive,
                      QWindow::Windowed)) {
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ScenePhase::refresh);
    }
}

ScenePhase::Phase ScenePhase::phaseFor(Qt::ApplicationState state, QWindow::Visibility visibility) {
    // The same rule as the scene the presentation model keeps, so that an active phase always
    // finds the key window there.
    if (visibility == QWindow::Minimized || visibility == QWindow::Hidden) return Phase::background;
    switch (state) {
        case Qt::ApplicationActive:
            return Phase::active;
        case Qt::ApplicationInactive:
            return Phase::inactive;
        case Qt::ApplicationHidden:
        case Qt::ApplicationSuspended:
            break;
    }
    return Phase::background;
}

void ScenePhase::attachWindow(QWindow* window) {
    if (window_ == window) return;
    // Cuts every connection from the old window to this object, so its visibility no longer
    // triggers refresh.
    if (window_) disconnect(window_, nullptr, this, nullptr);
    window_ = window;
    if (window) connect(window, &QWindow::visibilityChanged, this, &ScenePhase::refresh);
    refresh();
}

void ScenePhase::refresh() {
    update(qGuiApp ? QGuiApplication::applicationState() : Qt::ApplicationInactive,
           visibilityOf(window_));
}

void ScenePhase::update(Qt::ApplicationState state, QWindow::Visibility visibility) {
    const Phase phase = phaseFor(state, visibility);
    // Equal phases return early, so repeated state signals emit nothing.
    if (phase == phase_) return;
    phase_ = phase;
    emit phaseChanged(phase);
}

}  // namespace qv
