// The progress-overlay component: a coordinator that knows the one overlay on screen (or none)
// and presents new ones; HudPresenter.qml draws it over the whole window. Main thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace hud {

class HudOverlay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Overlays are made by the code that shows them.")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(Indicator indicator READ indicator WRITE setIndicator NOTIFY indicatorChanged)
    Q_PROPERTY(float progress READ progress WRITE setProgress NOTIFY progressChanged)

  public:
    // The default style spins without a value; the pie shows `progress`.
    enum class Indicator { Activity, Pie };
    Q_ENUM(Indicator)

    explicit HudOverlay(QObject* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    Indicator indicator() const { return indicator_; }
    void setIndicator(Indicator indicator);
    float progress() const { return progress_; }
    // Clamped to 0..1; a NaN counts as 0.
    void setProgress(float progress);

    // Takes the overlay off the screen when it is the presented one; otherwise nothing.
    Q_INVOKABLE void dismiss();

  signals:
    void textChanged();
    void indicatorChanged();
    void progressChanged();
    void dismissRequested(hud::HudOverlay* overlay);

  private:
    QString text_;
    Indicator indicator_ = Indicator::Activity;
    float progress_ = 0;
};

class HudCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(hud::HudOverlay* presented READ presented NOTIFY presentedChanged)

  public:
    using Constructor = std::function<std::unique_ptr<HudOverlay>()>;
    // Answers whether the presented overlay should give way to a new one.
    using AlreadyPresented = std::function<bool(HudOverlay& presented)>;

    explicit HudCoordinator(QObject* parent = nullptr);
    ~HudCoordinator() override;

    HudOverlay* presented() const { return presented_; }

    // None presented: builds one with `make` and presents it. One presented: asks
    // `alreadyPresented`; false (or no callback) leaves it as it is and builds nothing, true
    // dismisses it and presents a new one. Returns the presented overlay afterwards.
    HudOverlay* show(const Constructor& make, const AlreadyPresented& alreadyPresented);
    // Dismisses the presented overlay, if any.
    void dismiss();

  signals:
    void presentedChanged();

  private:
    void dismissOverlay(HudOverlay* overlay);

    QPointer<HudOverlay> presented_;
};

// Keeps the coordinator's overlay in step with a running job, on every change of its progress:
// processing with an overlay updates its progress; processing without one shows one made by `make`
// (an overlay already presented by then stays); not processing dismisses the presented one.
void followProgress(HudCoordinator& coordinator, bool processing, float progress,
                    const HudCoordinator::Constructor& make);

}  // namespace hud
