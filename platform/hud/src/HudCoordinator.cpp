/*
 * Tracks at most one presented HudOverlay per coordinator. show builds an overlay only when none
 * is presented or the callback agrees to replace it. The coordinator parents the overlay and
 * listens to its dismissRequested signal, so overlay.dismiss() and coordinator.dismiss() both end
 * in dismissOverlay, which clears presented_, notifies, and deletes the overlay later.
 * followProgress drives all of this from a job's state.
 */
#include "hud/HudCoordinator.h"

#include <algorithm>
#include <cmath>

namespace hud {

HudOverlay::HudOverlay(QObject* parent) : QObject(parent) {}

void HudOverlay::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
}

void HudOverlay::setIndicator(Indicator indicator) {
    if (indicator_ == indicator) return;
    indicator_ = indicator;
    emit indicatorChanged();
}

void HudOverlay::setProgress(float progress) {
    // Examples: NaN and -0.2 give 0, 1.5 gives 1. An unchanged value emits nothing.
    const float clamped = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    if (progress_ == clamped) return;
    progress_ = clamped;
    emit progressChanged();
}

void HudOverlay::dismiss() {
    emit dismissRequested(this);
}

HudCoordinator::HudCoordinator(QObject* parent) : QObject(parent) {}

HudCoordinator::~HudCoordinator() = default;

HudOverlay* HudCoordinator::show(const Constructor& make,
                                 const AlreadyPresented& alreadyPresented) {
    if (presented_) {
        if (!alreadyPresented || !alreadyPresented(*presented_)) return presented_;
        dismissOverlay(presented_);
    }
    if (!make) return nullptr;
    std::unique_ptr<HudOverlay> overlay = make();
    if (!overlay) return nullptr;
    // Owned here from now on; QML may still read it until the event loop deletes it.
    overlay->setParent(this);
    presented_ = overlay.release();
    connect(presented_, &HudOverlay::dismissRequested, this, &HudCoordinator::dismissOverlay);
    emit presentedChanged();
    return presented_;
}

void HudCoordinator::dismiss() {
    if (presented_) dismissOverlay(presented_);
}

void HudCoordinator::dismissOverlay(HudOverlay* overlay) {
    // A request from an overlay that is no longer the presented one is ignored.
    if (!overlay || overlay != presented_) return;
    // Disconnecting first stops any further dismiss request from this overlay before it is
    // deleted.
    disconnect(overlay, nullptr, this, nullptr);
    presented_ = nullptr;
    emit presentedChanged();
    overlay->deleteLater();
}

void followProgress(HudCoordinator& coordinator, bool processing, float progress,
                    const HudCoordinator::Constructor& make) {
    if (!processing) {
        coordinator.dismiss();
        return;
    }
    if (HudOverlay* presented = coordinator.presented()) {
        presented->setProgress(progress);
        return;
    }
    // No overlay is presented at this point, so show builds one with make; an empty make, or one
    // that returns null, leaves none shown.
    coordinator.show(make, [](HudOverlay&) { return false; });
}

}  // namespace hud
