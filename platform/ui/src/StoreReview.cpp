#include "ui/StoreReview.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <map>
#include <mutex>

#include "foundation/DateFormatter.h"

namespace ui {

namespace {

constexpr int kMaxPromptsPerWindow = 3;
constexpr qint64 kWindowDays = 365;
constexpr const char* kPromptsKey = "promptDates";

std::mutex gMutex;
QString gStoreFilePath;
int gRequestCount = 0;
std::map<int, std::shared_ptr<const std::function<void()>>> gObservers;
int gNextToken = 1;

QString storeFilePath() {
    if (!gStoreFilePath.isEmpty()) return gStoreFilePath;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           "/Quorvelstrand/review-prompts.ini";
}

// Records a prompt at `now` unless three already fall within the last 365 days. The file is read at
// every request, so the count holds across launches and against other processes' prompts.
bool takePromptSlot(const QDateTime& now) {
    QSettings store(storeFilePath(), QSettings::IniFormat);
    const QDateTime windowStart = now.addDays(-kWindowDays);
    QStringList kept;
    for (const QString& text : store.value(kPromptsKey).toStringList()) {
        const QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
        // Dates after `now` (a clock set back) still count, so the limit cannot be dodged that way.
        if (when.isValid() && when > windowStart) kept.append(text);
    }
    if (kept.size() >= kMaxPromptsPerWindow) return false;
    kept.append(now.toUTC().toString(Qt::ISODateWithMs));
    store.setValue(kPromptsKey, kept);
    store.sync();
    return store.status() == QSettings::NoError;
}

}  // namespace

void StoreReview::requestReview(const std::shared_ptr<Scene>& scene) {
    std::vector<std::shared_ptr<const std::function<void()>>> observers;
    {
        std::lock_guard lock(gMutex);
        ++gRequestCount;
        if (!scene || !scene->isWindowScene ||
            scene->activationState != ActivationState::foregroundActive) {
            return;
        }
        if (!takePromptSlot(foundation::currentDate())) return;
        for (const auto& [token, observer] : gObservers) observers.push_back(observer);
    }
    for (const auto& observer : observers) (*observer)();
}

int StoreReview::addPromptObserver(std::function<void()> observer) {
    std::lock_guard lock(gMutex);
    const int token = gNextToken++;
    gObservers.emplace(token, std::make_shared<const std::function<void()>>(std::move(observer)));
    return token;
}

void StoreReview::removePromptObserver(int token) {
    std::lock_guard lock(gMutex);
    gObservers.erase(token);
}

void StoreReview::setStoreFilePath(const QString& path) {
    std::lock_guard lock(gMutex);
    gStoreFilePath = path;
}

int StoreReview::requestCount() {
    std::lock_guard lock(gMutex);
    return gRequestCount;
}

}  // namespace ui
