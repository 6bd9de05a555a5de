/*
 * At launch, starts analytics and then registers the in-memory default subject index; always
 * reports success.
 */
#include "AppDelegate.h"

#include "analytics/Analytics.h"
#include "foundation/UserDefaults.h"

namespace qv {

bool AppDelegate::didFinishLaunching() {
    analytics::start();
    foundation::UserDefaults::standard().registerDefaults({{"targetTypeIndexKey", 6}});
    return true;
}

}  // namespace qv
