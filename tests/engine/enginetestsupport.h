#pragma once

#include "framesource.h"
#include "workthread.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QStringList>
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

/** Records the worker's signals in the test's thread, in the order they arrive. */
class Recorder : public QObject
{
public:
    explicit Recorder(WorkThread& worker)
    {
        connect(&worker, &WorkThread::motion, this, [this] { events << QStringLiteral("motion"); });
        connect(&worker, &WorkThread::renderedImage, this, [this](const QImage& image) {
            events << QStringLiteral("renderedImage");
            images << image;
        });
        connect(&worker, &WorkThread::renderedImageM, this,
            [this] { events << QStringLiteral("renderedImageM"); });
        connect(&worker, &WorkThread::webcamStarted, this,
            [this] { events << QStringLiteral("webcamStarted"); });
        connect(&worker, &WorkThread::webcamStopped, this,
            [this] { events << QStringLiteral("webcamStopped"); });
        connect(&worker, &WorkThread::webcamError, this,
            [this] { events << QStringLiteral("webcamError"); });
        connect(&worker, &WorkThread::sourceFinished, this,
            [this] { events << QStringLiteral("sourceFinished"); });
    }

    int count(const char* name) const { return events.count(QLatin1String(name)); }
    /** The events without the pictures, which come at the worker's pace. */
    QStringList milestones() const
    {
        QStringList result;
        for (const QString& event : events)
            if (!event.startsWith(QLatin1String("rendered")))
                result << event;
        return result;
    }

    QStringList events;
    QList<QImage> images;
};
