<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>face</source>
        <translation>Face</translation>
    </message>
    <message>
        <source>eyes</source>
        <translation>Eyes</translation>
    </message>
    <message>
        <source>mouth</source>
        <translation>Mouth</translation>
    </message>
    <message>
        <source>bodyAll</source>
        <translation>Whole body</translation>
    </message>
    <message>
        <source>textFast</source>
        <translation>Text (fast)</translation>
    </message>
    <message>
        <source>textAccurate</source>
        <translation>Text (accurate)</translation>
    </message>
    <message>
        <source>all</source>
        <translation>All</translation>
    </message>
    <message>
        <source>CIPixellate</source>
        <translation>Pixellate</translation>
    </message>
    <message>
        <source>CICrystallize</source>
        <translation>Crystallize</translation>
    </message>
    <message>
        <source>CIHexagonalPixellate</source>
        <translation>Hexagon</translation>
    </message>
    <message>
        <source>CIPointillize</source>
        <translation>Pointillize</translation>
    </message>
    <message>
        <source>TriangleFilter</source>
        <translation>Triangle</translation>
    </message>
    <message>
        <source>CIGaussianBlur</source>
        <translation>Blur</translation>
    </message>
    <message>
        <source>CIMotionBlur</source>
        <translation>Motion</translation>
    </message>
    <message>
        <source>CIMotionBlurVertical</source>
        <translation>Motion (vertical)</translation>
    </message>
    <message>
        <source>CIMotionBlurDiagonal</source>
        <translation>Motion (diagonal)</translation>
    </message>
    <message>
        <source>CIMorphologyMaximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>CIBloom</source>
        <translation>Bloom</translation>
    </message>
    <message>
        <source>CIGloom</source>
        <translation>Gloom</translation>
    </message>
    <message>
        <source>CIZoomBlur</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>CILineOverlay</source>
        <translation>Line overlay</translation>
    </message>
    <message>
        <source>CIUnsharpMask</source>
        <translation>Unsharp mask</translation>
    </message>
    <message>
        <source>CIEdges</source>
        <translation>Edges</translation>
    </message>
    <message>
        <source>CIEdgeWork</source>
        <translation>Edge work</translation>
    </message>
    <message>
        <source>CIColorPosterize</source>
        <translation>Posterize</translation>
    </message>
    <message>
        <source>CIColorControls</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>MonoFilter</source>
        <translation>Mono</translation>
    </message>
    <message>
        <source>CIColorControls_brightnes</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>CIColorControls_contrast</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>CISepiaTone</source>
        <translation>Sepia</translation>
    </message>
    <message>
        <source>AppName</source>
        <translation>Quorvelstrand</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Processing</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>InvertArea</source>
        <translation>Invert area</translation>
    </message>
    <message>
        <source>FileType</source>
        <translation>File type</translation>
    </message>
    <message>
        <source>MOV</source>
        <translation>MOV</translation>
    </message>
    <message>
        <source>MP4</source>
        <translation>MP4</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>SelectFromLibrary</source>
        <translation>Select from library</translation>
    </message>
    <message>
        <source>SelectFromFiles</source>
        <translation>Select from files</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>ShareToFriends</source>
        <translation>Share this app</translation>
    </message>
    <message>
        <source>Contact</source>
        <translation>Contact us</translation>
    </message>
    <message>
        <source>MoreApps</source>
        <translation>More apps</translation>
    </message>
    <message>
        <source>WriteReview</source>
        <translation>Write a review</translation>
    </message>
    <message>
        <source>FailedToOpenMail</source>
        <translation>Mail is not set up on this computer.</translation>
    </message>
    <message>
        <source>CompletedToSave</source>
        <translation>Saved to your video library.</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>ExportSessionError</source>
        <translation>The video could not be prepared for export.</translation>
    </message>
    <message>
        <source>ExportError</source>
        <translation>The video could not be exported.</translation>
    </message>
    <message>
        <source>PhotoAccessDeniedMessage</source>
        <translation>Access to the video library was denied. Allow access and try again.</translation>
    </message>
    <message>
        <source>SaveToPhotoLibraryError</source>
        <translation>The video could not be saved to the video library.</translation>
    </message>
    <message>
        <source>ShareOpen</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>ShareShowInFolder</source>
        <translation>Show in Folder</translation>
    </message>
    <message>
        <source>ShareCopy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>ShareCopyPath</source>
        <translation>Copy Path</translation>
    </message>
    <message>
        <source>ShareEmail</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>ShareOpenLink</source>
        <translation>Open Link</translation>
    </message>
    <message>
        <source>TestAd</source>
        <translation>Test Ad</translation>
    </message>
    <message>
        <source>TestAdMessage</source>
        <translation>This is a test advertisement.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>ReviewPromptTitle</source>
        <translation>Enjoying %1?</translation>
    </message>
    <message>
        <source>ReviewPromptMessage</source>
        <translation>Tap a star to rate it.</translation>
    </message>
    <message>
        <source>NotNow</source>
        <translation>Not Now</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Submit</translation>
    </message>
    <message>
        <source>ConsentTitle</source>
        <translation>Your privacy and advertisements</translation>
    </message>
    <message>
        <source>ConsentMessage</source>
        <translation>%1 shows advertisements to stay free. May they be chosen by your interests? Ads are shown either way.</translation>
    </message>
    <message>
        <source>ConsentPersonalized</source>
        <translation>Allow personalised ads</translation>
    </message>
    <message>
        <source>ConsentNonPersonalized</source>
        <translation>Non-personalised ads only</translation>
    </message>
    <message>
        <source>NoVideos</source>
        <translation>No Videos</translation>
    </message>
    <message>
        <source>NoPhotos</source>
        <translation>No Photos</translation>
    </message>
    <message>
        <source>MoreAppLanternwick</source>
        <translation>Lanternwick: a gentle reading light for the evening</translation>
    </message>
    <message>
        <source>MoreAppPebblecount</source>
        <translation>Pebblecount: tally anything with one tap</translation>
    </message>
    <message>
        <source>MoreAppMosaicroft</source>
        <translation>Mosaicroft: turn photos into pixel-art collages</translation>
    </message>
    <message>
        <source>MoreAppTidewhistle</source>
        <translation>Tidewhistle: a calm sleep timer with sea sounds</translation>
    </message>
    <message>
        <source>MoreAppQuillbeam</source>
        <translation>Quillbeam: scan and sign documents</translation>
    </message>
    <message>
        <source>MoreAppFarrowmap</source>
        <translation>Farrowmap: keep and share the places you love</translation>
    </message>
    <message>
        <source>MailTo</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>MailSubject</source>
        <translation>Subject:</translation>
    </message>
    <message>
        <source>MailCancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>MailOpenInMailApp</source>
        <translation>Open in mail app</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
</context>
</TS>
