/*
 * Turns the QML form's boolean into a stored consent answer: true personalized ads, false
 * non-personalized.
 */
#include "ConsentBridge.h"

#include "consent/Consent.h"

namespace ui {

void ConsentBridge::answer(bool personalizedAds) {
    consent::ConsentInformation::shared().recordAnswer(
        personalizedAds ? consent::Answer::personalizedAds : consent::Answer::nonPersonalizedAds);
}

}  // namespace ui
