#pragma once

#include "framesource.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <atomic>
#include <memory>

/**
 * Points the settings store at @p folder. Call in initTestCase(), before
 * anything opens the store.
 */
void useTemporarySettingsStore(const QString& folder);
/** Removes every key from the store. */
void clearSettingsStore();

/** One picture per colour, each filled with it. */
QList<QImage> solidFrames(const QList<QColor>& colours, const QSize& size);

/** A factory handing out image sequences made by @p make. */
FrameSourceFactory sequenceFactory(std::function<std::unique_ptr<ImageSequenceSource>()> make);

/** A live source whose reads succeed @p goodReads times and then fail, counting every read. */
class CountingSource : public FrameSource
{
public:
    CountingSource(std::shared_ptr<std::atomic_int> reads, int goodReads, const QSize& size);

    bool open(const QSize& requestedSize, int fps) override;
    bool isOpened() const override { return opened; }
    bool read(cv::Mat& frame) override;
    void release() override { opened = false; }
    bool isLive() const override { return true; }

private:
    std::shared_ptr<std::atomic_int> reads;
    int goodReads;
    QSize size;
    bool opened = false;
};
