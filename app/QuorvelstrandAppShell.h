// What the application entry does besides making its window: the scene-phase handler.
#pragma once

#include "ScenePhase.h"

namespace qv {

struct QuorvelstrandApp {
    // On every change to active: asks the app-open advertisement manager to show one if ready.
    // Other phases: nothing. Main thread.
    static void handleScenePhaseChange(ScenePhase::Phase newPhase);
};

}  // namespace qv
