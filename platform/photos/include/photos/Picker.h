// The photo picker and the document picker as the screens' code sees them: what a picker offers,
// the item a pick hands over, and the controllers whose delegates hear of the end of a pick.
#pragma once

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace photos {

// Content types by identifier; a file conforms by its MIME type (video/* or image/*).
inline constexpr const char* kTypeMovie = "public.movie";
inline constexpr const char* kTypeImage = "public.image";
bool fileConformsToType(const QString& path, const QString& typeIdentifier);
// Whether the file's MIME type, or one it derives from, starts with `prefix` ("video/"); by its
// name alone when `byNameOnly`, else by its contents too. Any thread.
bool fileHasMimePrefix(const QString& path, const QString& prefix, bool byNameOnly);
// File-dialog name filters for a content type, e.g. "Movies (*.mov *.mp4 ...)".
QStringList nameFiltersForType(const QString& typeIdentifier);

struct PickerConfiguration {
    enum class Filter { any, videos, images };
    // How a library item is handed over: `current` is the file as the library holds it (no
    // transcode); this library holds only files, so every mode hands over the original.
    enum class AssetRepresentationMode { automatic, current, compatible };
    Filter filter = Filter::any;
    int selectionLimit = 1;  // 0 would mean no limit
    AssetRepresentationMode preferredAssetRepresentationMode = AssetRepresentationMode::automatic;
};

struct ItemError {
    QString localizedDescription;
};

// One picked item of the library: a file on disk. Loads run on a worker thread and hand over the
// ORIGINAL file, which stays valid until the completion returns.
class ItemProvider : public std::enable_shared_from_this<ItemProvider> {
  public:
    using FileCompletion =
        std::function<void(std::optional<QString> path, std::optional<ItemError> error)>;
    using ImageCompletion =
        std::function<void(std::optional<QImage> image, std::optional<ItemError> error)>;

    static std::shared_ptr<ItemProvider> forFile(QString path);
    virtual ~ItemProvider() = default;

    const QString& path() const { return path_; }
    virtual bool hasItemConformingToTypeIdentifier(const QString& typeIdentifier) const;
    // The completion gets the file's path, or no path and an error (the file is gone or does not
    // conform). The provider lives until the completion has run.
    virtual void loadFileRepresentation(const QString& typeIdentifier, FileCompletion completion);
    virtual bool canLoadImage() const;
    // The image turned upright, or no image and an error.
    virtual void loadImage(ImageCompletion completion);

  protected:
    explicit ItemProvider(QString path) : path_(std::move(path)) {}

  private:
    QString path_;
};

// What the picker hands back for each chosen item.
struct PickerResult {
    Q_GADGET
    Q_PROPERTY(QString path READ path CONSTANT)
  public:
    std::shared_ptr<ItemProvider> itemProvider;
    QString path() const { return itemProvider ? itemProvider->path() : QString(); }
};

// The results as QML passes them (a list of PickerResult values); anything else is skipped.
std::vector<PickerResult> pickerResultsFromVariant(const QVariantList& list);

class PickerViewController;

class PickerViewControllerDelegate {
  public:
    virtual ~PickerViewControllerDelegate() = default;
    // The end of the pick, on the main thread: the chosen items, or none when cancelled.
    virtual void picker(PickerViewController& picker, std::vector<PickerResult> results) = 0;
};

// The photo picker while it is presented. The presenter (the sheet's owner) sets how it closes.
class PickerViewController {
  public:
    explicit PickerViewController(PickerConfiguration configuration)
        : configuration_(configuration) {}
    const PickerConfiguration& configuration() const { return configuration_; }

    // Kept for as long as the picker, as the screen keeps the coordinator of what it presents.
    std::shared_ptr<PickerViewControllerDelegate> delegate;
    std::function<void()> dismissHandler;

    // Closes the picker (animated, no completion); once.
    void dismiss();
    bool isDismissed() const { return dismissed_; }
    // The sheet's end: the results go to the delegate. Main thread.
    void finishPicking(std::vector<PickerResult> results);

  private:
    PickerConfiguration configuration_;
    bool dismissed_ = false;
};

class DocumentPickerViewController;

class DocumentPickerDelegate {
  public:
    virtual ~DocumentPickerDelegate() = default;
    // The picked files, on the main thread. A cancellation calls nothing.
    virtual void documentPicker(DocumentPickerViewController& picker, const QStringList& urls) = 0;
};

// The document picker: opens files of the given content types, handing over copies that belong to
// the application when `asCopy` (the inbox, outside the work folder).
class DocumentPickerViewController {
  public:
    DocumentPickerViewController(QStringList contentTypes, bool asCopy)
        : contentTypes_(std::move(contentTypes)), asCopy_(asCopy) {}
    const QStringList& contentTypes() const { return contentTypes_; }
    bool asCopy() const { return asCopy_; }
    bool allowsMultipleSelection = false;
    std::shared_ptr<DocumentPickerDelegate> delegate;

    // The dialog's pick (already copied into the inbox). Main thread.
    void pickDocuments(const QStringList& urls);

  private:
    QStringList contentTypes_;
    bool asCopy_;
};

}  // namespace photos

Q_DECLARE_METATYPE(photos::PickerResult)
