// The scene phase (active, inactive, background) of the application's one window, from the
// application state and the window: a minimised or hidden window counts as background, as the
// desktop never reports the application hidden. phaseChanged is emitted only when the phase changes, never for
// the first value. Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace qv {

class ScenePhase : public QObject {
    Q_OBJECT

  public:
    enum class Phase { active, inactive, background };
    Q_ENUM(Phase)

    // Follows QGuiApplication's state when there is a QGuiApplication.
    explicit ScenePhase(QObject* parent = nullptr);

    static Phase phaseFor(Qt::ApplicationState state, QWindow::Visibility visibility);

    // Follows the window's visibility too (the main window, after its first show).
    void attachWindow(QWindow* window);
    Phase phase() const { return phase_; }

    // What the application and window signals feed in.
    void update(Qt::ApplicationState state, QWindow::Visibility visibility);

  signals:
    void phaseChanged(qv::ScenePhase::Phase phase);

  private:
    void refresh();

    QPointer<QWindow> window_;
    Phase phase_;
};

}  // namespace qv
