/*
 * Maps each of the six cases to its entry in the configuration's moreApps list, by index. Every
 * text property is one lookup in that entry. image() and appDescription() are built on top of
 * those texts.
 */
#include "MoreApp.h"

#include <QJsonArray>
#include <QJsonObject>

#include "AppConfiguration.h"
#include "foundation/LocalizedStrings.h"

namespace qv {

const std::array<MoreApp, MoreApp::kCount>& MoreApp::allCases() {
    // The cases are built once, through the private constructor, so no value outside 0 to 5
    // exists.
    static const std::array<MoreApp, kCount> cases{MoreApp(0), MoreApp(1), MoreApp(2),
                                                   MoreApp(3), MoreApp(4), MoreApp(5)};
    return cases;
}

std::optional<MoreApp> MoreApp::fromRawValue(int rawValue) {
    // For example, -1 and 6 both fall outside the range and give no case.
    if (rawValue < 0 || rawValue >= kCount) return std::nullopt;
    return allCases()[std::size_t(rawValue)];
}

QString MoreApp::configured(const char* field) const {
    // If the list is absent, or has no entry at this index, the entry is undefined and every field
    // reads as empty text.
    return configurationEntry("moreApps")
        .toArray()
        .at(rawValue_)
        .toObject()
        .value(field)
        .toString();
}

QString MoreApp::name() const {
    return configured("name");
}
QString MoreApp::imageResource() const {
    return configured("image");
}
QImage MoreApp::image() const {
    return QImage(imageResource());
}
QString MoreApp::descriptionKey() const {
    return configured("descriptionKey");
}
QString MoreApp::appDescription() const {
    return foundation::localizedString(descriptionKey());
}
QString MoreApp::storeId() const {
    return configured("storeId");
}

}  // namespace qv
