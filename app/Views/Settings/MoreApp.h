// The other applications that the settings screen promotes: six cases by raw value 0 to 5, each
// with a picture, a localised description and a page in the application store, all taken from
// the configuration.
#pragma once

#include <QImage>
#include <QString>
#include <array>
#include <optional>

namespace qv {

class MoreApp {
  public:
    static constexpr int kCount = 6;

    // The six cases in declaration order, that is by raw value.
    static const std::array<MoreApp, kCount>& allCases();
    // The case for 0 to 5; none for any other value.
    static std::optional<MoreApp> fromRawValue(int rawValue);

    int rawValue() const { return rawValue_; }
    int id() const { return rawValue_; }
    QString name() const;
    // The picture's resource path; image() is null when it is missing.
    QString imageResource() const;
    QImage image() const;
    QString descriptionKey() const;
    // The description's text in the current language.
    QString appDescription() const;
    QString storeId() const;

    friend bool operator==(const MoreApp&, const MoreApp&) = default;

  private:
    explicit constexpr MoreApp(int rawValue) : rawValue_(rawValue) {}
    QString configured(const char* field) const;
    int rawValue_;
};

}  // namespace qv
