// Windows, frames and waiting for the video view's tests.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <functional>
#include <memory>

#include "EventLoopWait.h"
#include "foundation/MainQueue.h"
#include "imaging/Bitmap.h"
#include "media/Player.h"

namespace videotest {

using qvtest::waitUntil;

// The application's main queue, as the player's end notifications need it.
inline media::Executor mainExecutor() {
    return foundation::mainQueueExecutor();
}

// A frame of one colour, upright RGBA as the player hands them over.
inline std::shared_ptr<imaging::Bitmap> solidFrame(int width, int height, QColor colour) {
    auto b = std::make_shared<imaging::Bitmap>(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b->at(x, y);
            p[0] = std::uint8_t(colour.red());
            p[1] = std::uint8_t(colour.green());
            p[2] = std::uint8_t(colour.blue());
            p[3] = 255;
        }
    }
    return b;
}

// A window of `width` x `height` whose content is `item`, shown (offscreen).
inline std::unique_ptr<QQuickWindow> showInWindow(QQuickItem* item, int width, int height) {
    auto window = std::make_unique<QQuickWindow>();
    window->resize(width, height);
    item->setParentItem(window->contentItem());
    item->setSize(QSizeF(width, height));
    window->show();
    return window;
}

// Whether `actual` is within `tolerance` of `expected` in each channel (video is lossy).
inline bool near(QColor actual, QColor expected, int tolerance = 40) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

inline std::string describe(QColor c) {
    return "rgb(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," +
           std::to_string(c.blue()) + ")";
}

}  // namespace videotest
