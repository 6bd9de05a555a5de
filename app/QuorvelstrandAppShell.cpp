/*
 * Shows a ready app-open advertisement whenever the scene phase turns active and ignores every
 * other phase.
 */
#include "QuorvelstrandAppShell.h"

#include "AppOpenAdManager.h"

namespace qv {

void QuorvelstrandApp::handleScenePhaseChange(ScenePhase::Phase newPhase) {
    if (newPhase == ScenePhase::Phase::active) AppOpenAdManager::shared().presentAppOpenAdIfReady();
}

}  // namespace qv
